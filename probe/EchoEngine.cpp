#include "probe/EchoEngine.h"
#include "probe/EchoBackend.h"
#include "probe/IcmpPacket.h"
#include "probe/ProbeLog.h"
#include "probe/ProbeSystem.h"
#include "probe/ProberClient.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <utility>

namespace {

constexpr int64_t kMsNs = 1000000;
constexpr int64_t kReplyWaitNs = kReplyWaitMs * kMsNs;
// A sequence number stays taken this long after its request went out, so a
// reply that comes late, even after its attempt was given up, can only ever
// be matched to the request it answers.
constexpr int64_t kSequenceReservedNs = 2 * kReplyWaitNs;
constexpr double kMinEchoRate = 1;
constexpr size_t kSequencesPerIdentifier = 65536;
// A sequence number is free again only after its reservation; a fifth more
// numbers than the rate strictly uses leave room for resends.
constexpr double kSequenceHeadroom = 1.25;
// Echo identifiers (raw socket) or sockets (datagram socket, one kernel
// identifier each) at most: enough sequence numbers for the highest rate
// twice over, and on a datagram socket enough receive buffers for it even at
// an unprivileged user's smallest.
constexpr size_t kMaxLanes = 32;
// Addresses in flight at once, whatever their route: what bounds memory
// (a few hundred bytes each) when many wait out their 5 s at a high rate.
constexpr size_t kMaxInFlight = 65536;
// Once this many answered addresses wait for their next request, those go
// out before a new address starts. New addresses first keeps the silent
// ones' waits early, which sets how long a sweep takes; but on a long sweep
// of answering addresses they would pile up to kMaxInFlight, a few hundred
// bytes each, waiting for requests that cost no time to send.
constexpr size_t kMaxWaitingForNext = 16384;
constexpr int64_t kWarmUpGapNs = kWarmUpGapMs * kMsNs;
// Wanted: room for the replies to a few seconds of requests. The kernel caps
// what it grants (rmem_max) unless we may force it.
constexpr int kWantedReceiveBuffer = 8 << 20;
// What one queued reply costs the receive buffer (the kernel counts the
// whole buffer the datagram sits in, not its 84 bytes).
constexpr int kBufferPerReply = 1024;
// The longest pause of this thread (scheduling, a busy machine) the receive
// buffer must ride out at full rate without dropping a reply.
constexpr double kStallSeconds = 0.1;
// An attempt whose reply our own socket may have dropped is sent again, not
// judged. The bound only keeps a flood of foreign ICMP from holding a sweep
// forever; the rate halves on every drop, so it is not reached in practice.
constexpr int kMaxResends = 5;
constexpr size_t kReceiveBurst = 256;
// How far behind its pace the sender may fall and still catch up at once. A
// wake-up comes tens of microseconds late (timer slack, a burst of replies to
// read), which at 50,000 requests a second is a request or two each time;
// a millisecond's worth keeps the pace, and is no burst any buffer notices.
constexpr int64_t kCatchUpNs = kMsNs;
constexpr size_t kDatagramCapacity = 576;

// The errors a pending ICMP error of an ICMP datagram socket turns into, once,
// on its next receive or send (see icmp_err_convert): news for one of our
// addresses, not a fault of the socket.
bool isIcmpErrorSignal(int error)
{
    switch (error) {
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENONET:
    case ECONNREFUSED:
    case EMSGSIZE:
    case EOPNOTSUPP:
    case EACCES:
    case EPROTO:
    case ENOPROTOOPT:
        return true;
    default:
        return false;
    }
}

bool isTransientSendFailure(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == EINTR;
}

void noteIcmpError(ProbeDetail* detail, in_addr from, int type, int code)
{
    detail->icmpError = true;
    detail->errorFrom = from.s_addr;
    detail->errorType = static_cast<uint8_t>(type);
    detail->errorCode = static_cast<uint8_t>(code);
}

uint16_t randomIdentifier()
{
    std::random_device source;
    return static_cast<uint16_t>(source());
}

}  // namespace

class EchoEngine::Private : public EchoBackend {
public:
    explicit Private(EchoSettings settings);
    ~Private() override;

    bool open(std::string* why) override;
    void add(uint64_t key, const std::string& text) override;
    size_t undecided() const override;
    size_t waiting() const override;
    size_t identifiers() const override;
    double rate() const override;
    void run(std::chrono::nanoseconds maxWait, std::vector<EchoVerdict>* decided) override;
    void cancel(std::vector<EchoVerdict>* decided) override;
    void trim() override;

private:
    struct Probe;
    struct Slot;
    struct Deadline;
    struct Lane;
    struct Due;

    double preferDatagramSockets(double rawRate);
    void openLanes(size_t count);
    bool openDatagramLane();
    void decide(size_t index, int result, std::vector<EchoVerdict>* decided);
    bool mayStart(const Probe& probe) const;
    bool startNext(int64_t now, std::vector<EchoVerdict>* decided);
    bool sendNext(int64_t now, std::vector<EchoVerdict>* decided);
    void sendDue(int64_t now, std::vector<EchoVerdict>* decided);
    Lane* laneWithFreeSequence(int64_t now);
    bool sendRequest(size_t index, bool warmUp, int64_t now, std::vector<EchoVerdict>* decided);
    void warmUpEnded(size_t index, int64_t now);
    void expire(int64_t now, std::vector<EchoVerdict>* decided);
    void receiveAll(Lane& lane, int64_t now, std::vector<EchoVerdict>* decided);
    void drainErrorQueue(Lane& lane, std::vector<EchoVerdict>* decided);
    const Lane* laneOf(const uint8_t* data, size_t size, const Lane& receivedOn, uint16_t* sequence) const;
    void handleDatagram(const Lane& receivedOn, const uint8_t* data, size_t size, in_addr from, int ttl,
                        int64_t receivedNs, std::vector<EchoVerdict>* decided);
    void handleQueuedError(Lane& lane, const ProbeSystem::QueuedError& error, std::vector<EchoVerdict>* decided);
    void answered(size_t index, const EchoReply& reply, int64_t receivedNs, std::vector<EchoVerdict>* decided);
    void failEverything(const char* call, int error, std::vector<EchoVerdict>* decided);
    void closeLanes();
    void noteDrops();
    int64_t nextWake(int64_t now, int64_t end) const;
    Probe* probeForSlot(const Lane& lane, uint16_t sequence, bool* warmUp);

    EchoSettings m_settings;
    double m_rate;
    IcmpSocket m_socket;
    bool m_opened = false;
    int64_t m_intervalNs = 0;
    int64_t m_nextSendNs = 0;

    std::vector<Lane> m_lanes;
    size_t m_nextLane = 0;
    std::vector<pollfd> m_pollEntries;  // one per socket

    std::vector<Probe> m_probes;  // by index; freed entries are reused
    std::vector<size_t> m_freeProbes;
    std::deque<size_t> m_waiting;        // added, not started
    std::deque<size_t> m_onLinkWaiting;  // added, waiting for an on-link place
    std::deque<Due> m_firstDue;          // warmed up: first counted request, in due order
    std::deque<Due> m_urgent;            // due now: early first counted requests, resends
    std::deque<size_t> m_ready;          // answered: the next counted request
    std::deque<Deadline> m_deadlines;    // in the order requests went out
    std::vector<EchoVerdict> m_early;    // decided before run was called
    size_t m_undecided = 0;
    size_t m_inFlight = 0;
    size_t m_onLinkInFlight = 0;
};

struct EchoEngine::Private::Probe {
    uint64_t key = 0;
    uint64_t serial = 0;  // tells a reused entry from the probe it held before
    bool live = false;
    bool started = false;
    bool onLink = false;  // holds one of the window's on-link places while started
    in_addr address{};
    bool counting = false;  // the first counted request is queued or sent
    int answered = 0;       // attempts answered in time
    bool awaiting = false;
    uint16_t sequence = 0;
    size_t lane = 0;
    uint32_t sentTick = 0;
    int64_t sentNs = 0;
    int64_t dropsAtSend = 0;
    int resends = 0;
    bool warmUpAwaiting = false;
    uint16_t warmUpSequence = 0;
    size_t warmUpLane = 0;
    uint32_t warmUpTick = 0;
    std::string lines;
    ProbeDetail detail;
};

// 16 bytes, as every identifier keeps 65,536 of them: the probe's index and
// the low bits of its serial tell whether the slot's request is still the
// one its probe awaits.
struct EchoEngine::Private::Slot {
    int64_t reservedUntilNs = std::numeric_limits<int64_t>::min();
    uint32_t probe = std::numeric_limits<uint32_t>::max();
    uint32_t serial : 31;
    uint32_t warmUp : 1;
    Slot() : serial(0), warmUp(0) {}
    Slot(uint32_t probeIndex, uint64_t probeSerial, int64_t until, bool isWarmUp)
        : reservedUntilNs(until), probe(probeIndex), serial(probeSerial & kSerialMask), warmUp(isWarmUp ? 1 : 0)
    {}
    static constexpr uint32_t kSerialMask = 0x7FFFFFFF;
};

struct EchoEngine::Private::Deadline {
    int64_t atNs = 0;
    size_t probe = 0;
    uint64_t serial = 0;
    uint16_t sequence = 0;
};

// A request queued to go out as soon as the pace allows.
struct EchoEngine::Private::Due {
    size_t probe = 0;
    uint64_t serial = 0;
    bool warmUp = false;
    int64_t atNs = 0;  // not before
};

// One echo identifier with its sequence numbers. On a raw socket every lane
// shares the socket and we choose the identifiers; on a datagram socket the
// kernel gives each socket one identifier, so each lane has its own socket.
struct EchoEngine::Private::Lane {
    int fd = -1;
    bool ownsSocket = false;
    uint16_t identifier = 0;  // as the packet carries it (little-endian)
    bool identifierKnown = false;
    uint16_t nextSequence = 0;
    int64_t drops = 0;
    std::unique_ptr<Slot[]> slots{new Slot[kSequencesPerIdentifier]};
};

namespace {
uint64_t lastProbeSerial = 0;

// What the socket is asked for, the same for every socket of the engine;
// returns the receive buffer the kernel granted.
int configureSocket(int fd, IcmpSocketKind kind)
{
    ProbeSystem& system = activeProbeSystem();
    if (kind == IcmpSocketKind::Raw) {
        // A raw socket is handed a copy of every ICMP datagram the machine
        // receives; the kernel drops those we never look at before they take
        // room in our buffer.
        icmp_filter filter{};
        filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED) |
                        (1u << ICMP_PARAMETERPROB));
        system.setOptionBytes(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    } else {
        // Without it an ICMP error about one request is only a bare errno on
        // the next call; with it the error queue says which request it was.
        system.setOption(fd, IPPROTO_IP, IP_RECVERR, 1);
    }
    system.setOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
    system.setOption(fd, SOL_SOCKET, SO_RXQ_OVFL, 1);
    if (system.setOption(fd, SOL_SOCKET, SO_RCVBUFFORCE, kWantedReceiveBuffer) != 0) {
        system.setOption(fd, SOL_SOCKET, SO_RCVBUF, kWantedReceiveBuffer);
    }
    int granted = 0;
    if (system.getOption(fd, SOL_SOCKET, SO_RCVBUF, &granted) != 0 || granted <= 0) {
        granted = 212992;
    }
    return granted;
}

// A further ICMP datagram socket, configured like the first (its TTLs come as
// ancillary data); -1 when refused. granted: its receive buffer.
int openDatagramSocket(int* granted)
{
    ProbeSystem& system = activeProbeSystem();
    const int fd = system.openSocket(SOCK_DGRAM);
    if (fd >= 0) {
        system.setOption(fd, IPPROTO_IP, IP_RECVTTL, 1);
        *granted = configureSocket(fd, IcmpSocketKind::Datagram);
    }
    return fd;
}

// Replies per second one socket's receive buffer holds through a stall.
double bufferRate(int granted)
{
    return granted / kBufferPerReply / kStallSeconds;
}

size_t lanesForSequences(double rate)
{
    const double numbers = rate * (kSequenceReservedNs / 1e9) * kSequenceHeadroom;
    return static_cast<size_t>(std::ceil(numbers / kSequencesPerIdentifier));
}

}  // namespace

EchoEngine::Private::Private(EchoSettings settings)
    : m_settings(settings), m_rate(std::clamp(settings.rate, kMinEchoRate, kMaxEchoRate))
{
    m_settings.window = std::max(1, m_settings.window);
    m_intervalNs = static_cast<int64_t>(1e9 / m_rate);
}

EchoEngine::Private::~Private()
{
    closeLanes();
}

bool EchoEngine::Private::open(std::string* why)
{
    ProbeSystem& system = activeProbeSystem();
    m_socket = openIcmpSocket();
    if (m_socket.fd < 0) {
        if (why) {
            *why = describeSocketFailure(m_socket);
        }
        return false;
    }
    double perSocket = bufferRate(configureSocket(m_socket.fd, m_socket.kind));
    if (m_socket.kind == IcmpSocketKind::Raw && perSocket < m_rate) {
        perSocket = preferDatagramSockets(perSocket);
    }
    size_t lanes;
    if (m_socket.kind == IcmpSocketKind::Raw) {
        // Every raw socket sees every reply, so only a bigger buffer helps.
        m_rate = std::max(kMinEchoRate, std::min(m_rate, perSocket));
        lanes = lanesForSequences(m_rate);
    } else {
        // A datagram socket sees only its own replies: spreading requests
        // over sockets spreads the replies over their buffers.
        lanes = std::max(lanesForSequences(m_rate), static_cast<size_t>(std::ceil(m_rate / perSocket)));
    }
    openLanes(std::clamp<size_t>(lanes, 1, kMaxLanes));
    if (m_socket.kind == IcmpSocketKind::Datagram) {
        m_rate = std::max(kMinEchoRate, std::min(m_rate, perSocket * static_cast<double>(m_lanes.size())));
    }
    m_intervalNs = static_cast<int64_t>(1e9 / m_rate);
    for (Lane& lane : m_lanes) {
        lane.drops = std::max<int64_t>(0, system.droppedDatagrams(lane.fd));
    }
    m_opened = true;
    return true;
}

// A raw socket takes every reply into one buffer, which the kernel caps
// (rmem_max) unless the process may force it; each datagram socket has a
// buffer of its own. So for a rate one raw buffer cannot hold, datagram
// sockets serve better where this user's group may have them. Returns what
// one socket of the kind now in use holds.
double EchoEngine::Private::preferDatagramSockets(double rawRate)
{
    int granted = 0;
    const int fd = openDatagramSocket(&granted);
    if (fd < 0) {
        return rawRate;
    }
    closeIcmpSocket(&m_socket);
    m_socket.fd = fd;
    m_socket.kind = IcmpSocketKind::Datagram;
    return bufferRate(granted);
}

// The first lane is the socket openIcmpSocket gave. Raw lanes take
// consecutive identifiers from a random start, so two sweeps on one machine
// rarely share one (and matching never relies on it alone). A datagram
// socket that cannot be had only lowers how fast the sweep may go. One poll
// entry per socket, in lane order: on a raw socket lane 0's, else lane i's.
void EchoEngine::Private::openLanes(size_t count)
{
    Lane first;
    first.fd = m_socket.fd;
    if (m_socket.kind == IcmpSocketKind::Raw) {
        first.identifier = randomIdentifier();
        first.identifierKnown = true;
    }
    m_lanes.push_back(std::move(first));
    while (m_lanes.size() < count) {
        if (m_socket.kind == IcmpSocketKind::Raw) {
            Lane lane;
            lane.fd = m_socket.fd;
            lane.identifier = static_cast<uint16_t>(m_lanes.front().identifier + m_lanes.size());
            lane.identifierKnown = true;
            m_lanes.push_back(std::move(lane));
        } else if (!openDatagramLane()) {
            break;
        }
    }
    m_pollEntries.clear();
    for (const Lane& lane : m_lanes) {
        if (m_pollEntries.empty() || lane.ownsSocket) {
            m_pollEntries.push_back(pollfd{lane.fd, POLLIN, 0});
        }
    }
}

bool EchoEngine::Private::openDatagramLane()
{
    int granted = 0;
    const int fd = openDatagramSocket(&granted);
    if (fd < 0) {
        return false;
    }
    Lane lane;
    lane.fd = fd;
    lane.ownsSocket = true;
    m_lanes.push_back(std::move(lane));
    return true;
}

void EchoEngine::Private::closeLanes()
{
    for (Lane& lane : m_lanes) {
        if (lane.ownsSocket) {
            activeProbeSystem().closeSocket(lane.fd);
        }
    }
    m_lanes.clear();
    m_pollEntries.clear();
    closeIcmpSocket(&m_socket);
}

size_t EchoEngine::Private::undecided() const
{
    return m_undecided;
}

size_t EchoEngine::Private::waiting() const
{
    return m_waiting.size() + m_onLinkWaiting.size();
}

size_t EchoEngine::Private::identifiers() const
{
    return m_lanes.size();
}

double EchoEngine::Private::rate() const
{
    return m_rate;
}

void EchoEngine::Private::add(uint64_t key, const std::string& text)
{
    size_t index;
    if (m_freeProbes.empty()) {
        index = m_probes.size();
        m_probes.emplace_back();
    } else {
        index = m_freeProbes.back();
        m_freeProbes.pop_back();
    }
    Probe& probe = m_probes[index];
    probe = Probe();
    probe.key = key;
    probe.serial = ++lastProbeSerial;
    probe.live = true;
    ++m_undecided;
    if (!m_opened) {
        probe.detail.failedCall = "socket";
        probe.detail.socketError = m_socket.rawError;
        decide(index, kPingNoSocket, &m_early);
        return;
    }
    if (!parseDottedQuad(text.c_str(), &probe.address)) {
        probe.lines += logLine("Host not found: %s\n", text.c_str());
        decide(index, kPingHostNotFound, &m_early);
        return;
    }
    m_waiting.push_back(index);
}

void EchoEngine::Private::decide(size_t index, int result, std::vector<EchoVerdict>* decided)
{
    Probe& probe = m_probes[index];
    // An address's lines go in one piece, so another address's never land
    // among them.
    if (m_settings.keyedLog) {
        m_settings.keyedLog(probe.key, probe.lines);
    } else {
        writeProbeLog(m_settings.log, probe.lines);
    }
    decided->push_back({probe.key, result, probe.detail});
    if (probe.started) {
        --m_inFlight;
        if (probe.onLink) {
            --m_onLinkInFlight;
        }
    }
    --m_undecided;
    probe.live = false;
    probe.awaiting = false;
    probe.warmUpAwaiting = false;
    std::string().swap(probe.lines);
    m_freeProbes.push_back(index);
}

bool EchoEngine::Private::mayStart(const Probe& probe) const
{
    return m_inFlight < kMaxInFlight && (!probe.onLink || m_onLinkInFlight < static_cast<size_t>(m_settings.window));
}

// Starts the next address that may start: its first request (the uncounted
// one, or the first counted one without warm-up) goes out now. An on-link
// address finding every on-link place taken steps aside, so the addresses
// behind gateways after it start meanwhile. False when none may start.
bool EchoEngine::Private::startNext(int64_t now, std::vector<EchoVerdict>* decided)
{
    size_t index = 0;
    for (;;) {
        if (!m_onLinkWaiting.empty() && mayStart(m_probes[m_onLinkWaiting.front()])) {
            index = m_onLinkWaiting.front();
            m_onLinkWaiting.pop_front();
            break;
        }
        if (m_waiting.empty() || m_inFlight >= kMaxInFlight) {
            return false;
        }
        index = m_waiting.front();
        m_waiting.pop_front();
        Probe& probe = m_probes[index];
        probe.onLink = activeProbeSystem().resolvesOnLink(probe.address);
        if (mayStart(probe)) {
            break;
        }
        m_onLinkWaiting.push_back(index);
    }
    Probe& probe = m_probes[index];
    probe.started = true;
    ++m_inFlight;
    if (probe.onLink) {
        ++m_onLinkInFlight;
    }
    probe.lines += logLine("Pinging %s with %d bytes of data: \n", dottedQuad(probe.address).c_str(),
                           static_cast<int>(kEchoDataSize));
    probe.counting = !m_settings.warmUp;
    if (!sendRequest(index, m_settings.warmUp, now, decided)) {
        m_urgent.push_front({index, probe.serial, m_settings.warmUp, now});
        return false;
    }
    return true;
}

// The next request to go out, in this order: first counted requests that are
// due (each starts an address's 5 s wait, which sets how long a sweep of
// silent addresses takes), then a new address unless kMaxWaitingForNext
// answered ones wait, then the next counted request of an address that
// answered, then a new address after all. False when nothing
// went out: nothing is due, or the kernel had no room and the request waits
// its turn again.
bool EchoEngine::Private::sendNext(int64_t now, std::vector<EchoVerdict>* decided)
{
    const auto sendQueued = [&](const Due& due) {
        if (sendRequest(due.probe, due.warmUp, now, decided)) {
            return true;
        }
        m_urgent.push_front(due);
        return false;
    };
    if (!m_urgent.empty()) {
        const Due due = m_urgent.front();
        m_urgent.pop_front();
        return sendQueued(due);
    }
    while (!m_firstDue.empty() && m_firstDue.front().atNs <= now) {
        const Due due = m_firstDue.front();
        m_firstDue.pop_front();
        Probe& probe = m_probes[due.probe];
        // Already under way when the uncounted request was answered early.
        if (!probe.live || probe.serial != due.serial || probe.counting) {
            continue;
        }
        probe.counting = true;
        return sendQueued(due);
    }
    const bool followUpFirst = m_ready.size() >= kMaxWaitingForNext;
    if (!followUpFirst && startNext(now, decided)) {
        return true;
    }
    if (!m_urgent.empty()) {
        return false;  // the new address's request found no room
    }
    if (!m_ready.empty()) {
        const size_t index = m_ready.front();
        m_ready.pop_front();
        return sendQueued({index, m_probes[index].serial, false, now});
    }
    return false;
}

EchoEngine::Private::Lane* EchoEngine::Private::laneWithFreeSequence(int64_t now)
{
    for (size_t k = 0; k < m_lanes.size(); ++k) {
        Lane& lane = m_lanes[(m_nextLane + k) % m_lanes.size()];
        if (lane.slots[lane.nextSequence].reservedUntilNs <= now) {
            return &lane;
        }
    }
    return nullptr;
}

void EchoEngine::Private::sendDue(int64_t now, std::vector<EchoVerdict>* decided)
{
    while (now >= m_nextSendNs && laneWithFreeSequence(now)) {
        if (!sendNext(now, decided)) {
            if (!m_urgent.empty()) {
                m_nextSendNs = now + m_intervalNs;
            }
            return;
        }
        // Evenly spaced; a late wake-up catches up what it missed, but never
        // more than a burst of kCatchUpNs (or half an interval, at slow
        // rates), so the pace holds over time without ever flooding.
        m_nextSendNs = std::max(m_nextSendNs, now - std::max(kCatchUpNs, m_intervalNs / 2)) + m_intervalNs;
    }
}

// False when the kernel had no room for the request: it is sent again later
// and decides nothing.
bool EchoEngine::Private::sendRequest(size_t index, bool warmUp, int64_t now, std::vector<EchoVerdict>* decided)
{
    ProbeSystem& system = activeProbeSystem();
    Lane& lane = *laneWithFreeSequence(now);
    const size_t laneIndex = static_cast<size_t>(&lane - m_lanes.data());
    Probe& probe = m_probes[index];
    const uint16_t sequence = lane.nextSequence;
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr = probe.address;
    uint8_t packet[kEchoRequestSize];
    const uint32_t sendTick = tickCount();
    buildEchoRequest(packet, lane.identifier, sequence, sendTick);
    const int64_t sentNs = system.monotonicNs();
    ssize_t sent = system.sendTo(lane.fd, packet, sizeof packet, destination);
    if (sent < 0 && m_socket.kind == IcmpSocketKind::Datagram && isIcmpErrorSignal(errno)) {
        // Likely an ICMP error about another request, handed to this send
        // because it was pending on the socket; the error queue says whose.
        // Only a second refusal is this request's own.
        drainErrorQueue(lane, decided);
        sent = system.sendTo(lane.fd, packet, sizeof packet, destination);
    }
    if (sent < 0) {
        const int error = errno;
        if (isTransientSendFailure(error)) {
            return false;
        }
        if (warmUp) {
            // It decides nothing, its failure included; the counted request
            // meets the same refusal and is judged by it.
            warmUpEnded(index, now);
            return true;
        }
        // No route, a firewall's refusal: nothing will come back, so the
        // attempt ends now rather than after its wait.
        probe.lines += logLine("sendto() error:%d\n", error);
        probe.detail.failedCall = "sendto";
        probe.detail.socketError = error;
        probe.lines += logLine("Request time out\n");
        decide(index, kPingTimedOut, decided);
        return true;
    }
    // Known once the kernel has bound the socket, at its first send.
    if (!lane.identifierKnown) {
        lane.identifierKnown = kernelEchoIdentifier(IcmpSocket{lane.fd, IcmpSocketKind::Datagram, 0, 0},
                                                    &lane.identifier);
    }
    ++lane.nextSequence;
    m_nextLane = (laneIndex + 1) % m_lanes.size();
    lane.slots[sequence] = Slot(static_cast<uint32_t>(index), probe.serial, now + kSequenceReservedNs, warmUp);
    if (warmUp) {
        probe.warmUpAwaiting = true;
        probe.warmUpSequence = sequence;
        probe.warmUpLane = laneIndex;
        probe.warmUpTick = sendTick;
        probe.detail.warmUp = kWarmUpUnanswered;
        m_firstDue.push_back({index, probe.serial, false, now + kWarmUpGapNs});
        return true;
    }
    probe.awaiting = true;
    probe.sequence = sequence;
    probe.lane = laneIndex;
    probe.sentTick = sendTick;
    probe.sentNs = sentNs;
    probe.dropsAtSend = lane.drops;
    m_deadlines.push_back({sentNs + kReplyWaitNs, index, probe.serial, sequence});
    return true;
}

// The counted requests need not wait out the rest of the gap.
void EchoEngine::Private::warmUpEnded(size_t index, int64_t now)
{
    Probe& probe = m_probes[index];
    if (!probe.counting) {
        probe.counting = true;
        m_urgent.push_back({index, probe.serial, false, now});
    }
}

// Raises the known count of datagrams the sockets dropped; a rise halves the
// rate, since our own pace is what overran a buffer.
void EchoEngine::Private::noteDrops()
{
    bool rose = false;
    for (Lane& lane : m_lanes) {
        const int64_t drops = activeProbeSystem().droppedDatagrams(lane.fd);
        if (drops > lane.drops) {
            lane.drops = drops;
            rose = true;
        }
    }
    if (rose) {
        m_rate = std::max(kMinEchoRate, m_rate / 2);
        m_intervalNs = static_cast<int64_t>(1e9 / m_rate);
    }
}

void EchoEngine::Private::expire(int64_t now, std::vector<EchoVerdict>* decided)
{
    bool dropsChecked = false;
    while (!m_deadlines.empty() && m_deadlines.front().atNs <= now) {
        const Deadline deadline = m_deadlines.front();
        m_deadlines.pop_front();
        Probe& probe = m_probes[deadline.probe];
        if (!probe.live || probe.serial != deadline.serial || !probe.awaiting || probe.sequence != deadline.sequence) {
            continue;
        }
        if (!dropsChecked) {
            noteDrops();
            dropsChecked = true;
        }
        probe.awaiting = false;
        if (m_lanes[probe.lane].drops > probe.dropsAtSend && probe.resends < kMaxResends) {
            ++probe.resends;
            m_urgent.push_back({deadline.probe, probe.serial, false, now});
            continue;
        }
        probe.lines += logLine("Request time out\n");
        decide(deadline.probe, kPingTimedOut, decided);
    }
}

EchoEngine::Private::Probe* EchoEngine::Private::probeForSlot(const Lane& lane, uint16_t sequence, bool* warmUp)
{
    const Slot& slot = lane.slots[sequence];
    if (slot.probe >= m_probes.size()) {
        return nullptr;
    }
    Probe& probe = m_probes[slot.probe];
    if (!probe.live || (probe.serial & Slot::kSerialMask) != slot.serial) {
        return nullptr;
    }
    const size_t laneIndex = static_cast<size_t>(&lane - m_lanes.data());
    *warmUp = slot.warmUp;
    const bool current = slot.warmUp
                             ? probe.warmUpAwaiting && probe.warmUpSequence == sequence && probe.warmUpLane == laneIndex
                             : probe.awaiting && probe.sequence == sequence && probe.lane == laneIndex;
    return current ? &probe : nullptr;
}

// On a raw socket the identifier names the lane; a datagram socket only ever
// receives its own lane's replies.
const EchoEngine::Private::Lane* EchoEngine::Private::laneOf(const uint8_t* data, size_t size, const Lane& receivedOn,
                                                             uint16_t* sequence) const
{
    const bool raw = m_socket.kind == IcmpSocketKind::Raw;
    uint16_t identifier = 0;
    if (!requestOf(data, size, raw, &identifier, sequence)) {
        return nullptr;
    }
    if (!raw) {
        return &receivedOn;
    }
    const auto offset = static_cast<uint16_t>(identifier - m_lanes.front().identifier);
    return offset < m_lanes.size() ? &m_lanes[offset] : nullptr;
}

void EchoEngine::Private::handleDatagram(const Lane& receivedOn, const uint8_t* data, size_t size, in_addr from,
                                         int ttl, int64_t receivedNs, std::vector<EchoVerdict>* decided)
{
    uint16_t sequence = 0;
    const Lane* lane = laneOf(data, size, receivedOn, &sequence);
    bool warmUp = false;
    Probe* probe = lane ? probeForSlot(*lane, sequence, &warmUp) : nullptr;
    if (!probe) {
        return;
    }
    EchoExpectation expected;
    expected.identifier = lane->identifier;
    expected.sequence = sequence;
    expected.sendTime = warmUp ? probe->warmUpTick : probe->sentTick;
    expected.destination = probe->address;
    const EchoReply reply = classifyDatagram(data, size, m_socket.kind == IcmpSocketKind::Raw, from, ttl, expected);
    const auto index = static_cast<size_t>(probe - m_probes.data());
    if (warmUp) {
        // Only noted; a refusal of it decides nothing either.
        if (reply.verdict == ReplyVerdict::Answer) {
            probe->warmUpAwaiting = false;
            probe->detail.warmUp = kWarmUpAnswered;
            warmUpEnded(index, receivedNs);
        }
        return;
    }
    if (reply.verdict == ReplyVerdict::Answer) {
        answered(index, reply, receivedNs, decided);
    } else if (reply.verdict == ReplyVerdict::RequestRefused) {
        noteIcmpError(&probe->detail, reply.from, reply.icmpType, reply.icmpCode);
        probe->lines += logLine("Request time out\n");
        decide(index, kPingTimedOut, decided);
    }
}

void EchoEngine::Private::answered(size_t index, const EchoReply& reply, int64_t receivedNs,
                                   std::vector<EchoVerdict>* decided)
{
    Probe& probe = m_probes[index];
    const int64_t elapsedNs = std::max<int64_t>(0, receivedNs - probe.sentNs);
    // It came in after its wait was over; the deadline decides it.
    if (elapsedNs > kReplyWaitNs) {
        return;
    }
    const int64_t elapsedMs = elapsedNs / kMsNs;
    probe.detail.addReply(elapsedNs / 1000);
    probe.lines += logLine("Reply from %s: bytes=%d time=%ldms TTL=%d\n", dottedQuad(reply.from).c_str(),
                           static_cast<int>(kEchoDataSize), static_cast<long>(elapsedMs), reply.ttl);
    probe.awaiting = false;
    if (elapsedMs > kSlowestReplyMs) {
        decide(index, kPingTooSlow, decided);
    } else if (++probe.answered == kEchoAttempts) {
        decide(index, kPingReachable, decided);
    } else {
        m_ready.push_back(index);
    }
}

void EchoEngine::Private::receiveAll(Lane& lane, int64_t now, std::vector<EchoVerdict>* decided)
{
    ProbeSystem& system = activeProbeSystem();
    const int fd = lane.fd;
    uint8_t buffer[kDatagramCapacity];
    for (size_t n = 0; n < kReceiveBurst && m_opened; ++n) {
        ProbeSystem::Datagram datagram;
        datagram.data = buffer;
        datagram.capacity = sizeof buffer;
        const ssize_t size = system.receive(fd, &datagram);
        if (size < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            if (error == EAGAIN || error == EWOULDBLOCK) {
                return;
            }
            if (m_socket.kind == IcmpSocketKind::Datagram && isIcmpErrorSignal(error)) {
                drainErrorQueue(lane, decided);
                continue;
            }
            failEverything("recvfrom", error, decided);
            return;
        }
        const int64_t receivedNs = datagram.receivedNs >= 0 ? datagram.receivedNs : now;
        handleDatagram(lane, buffer, static_cast<size_t>(size), datagram.from.sin_addr, datagram.ttl, receivedNs,
                       decided);
    }
}

void EchoEngine::Private::drainErrorQueue(Lane& lane, std::vector<EchoVerdict>* decided)
{
    ProbeSystem& system = activeProbeSystem();
    uint8_t buffer[kDatagramCapacity];
    for (size_t n = 0; n < kReceiveBurst; ++n) {
        ProbeSystem::QueuedError error;
        error.data = buffer;
        error.capacity = sizeof buffer;
        if (system.receiveError(lane.fd, &error) < 0) {
            return;
        }
        handleQueuedError(lane, error, decided);
    }
}

// The error queue hands back our own request as we sent it, with the
// kernel's identifier in it, and where it was going.
void EchoEngine::Private::handleQueuedError(Lane& lane, const ProbeSystem::QueuedError& error,
                                            std::vector<EchoVerdict>* decided)
{
    if (error.origin != SO_EE_ORIGIN_ICMP || error.size < kIcmpHeaderSize || error.data[0] != kEchoRequestType ||
        readLe16(error.data + 4) != lane.identifier) {
        return;
    }
    const uint16_t sequence = readLe16(error.data + 6);
    bool warmUp = false;
    Probe* probe = probeForSlot(lane, sequence, &warmUp);
    if (!probe || warmUp || probe->address.s_addr != error.destination.sin_addr.s_addr) {
        return;
    }
    noteIcmpError(&probe->detail, error.offender, error.type, error.code);
    probe->lines += logLine("Request time out\n");
    decide(static_cast<size_t>(probe - m_probes.data()), kPingTimedOut, decided);
}

// A socket failed: no address can get an answer any more.
void EchoEngine::Private::failEverything(const char* call, int error, std::vector<EchoVerdict>* decided)
{
    // The wait is a poll, but the log line keeps the words its readers know
    // ("select() error"), as every line of the log does.
    const std::string line = std::strcmp(call, "poll") == 0 ? logLine("select() error: %d\n", error)
                                                            : logLine("%s() error:%d\n", call, error);
    for (size_t index = 0; index < m_probes.size(); ++index) {
        if (!m_probes[index].live) {
            continue;
        }
        m_probes[index].lines += line;
        m_probes[index].detail.failedCall = call;
        m_probes[index].detail.socketError = error;
        decide(index, kPingWaitFailed, decided);
    }
    m_waiting.clear();
    m_onLinkWaiting.clear();
    m_firstDue.clear();
    m_urgent.clear();
    m_ready.clear();
    m_deadlines.clear();
    closeLanes();
    m_opened = false;
}

int64_t EchoEngine::Private::nextWake(int64_t now, int64_t end) const
{
    int64_t wake = end;
    const bool canStart = m_inFlight < kMaxInFlight &&
                          (!m_waiting.empty() ||
                           (!m_onLinkWaiting.empty() && mayStart(m_probes[m_onLinkWaiting.front()])));
    int64_t sendAt = std::numeric_limits<int64_t>::max();
    if (!m_urgent.empty() || !m_ready.empty() || canStart) {
        sendAt = m_nextSendNs;
    } else if (!m_firstDue.empty()) {
        sendAt = std::max(m_nextSendNs, m_firstDue.front().atNs);
    }
    if (sendAt != std::numeric_limits<int64_t>::max()) {
        int64_t sequenceFree = std::numeric_limits<int64_t>::max();
        for (const Lane& lane : m_lanes) {
            sequenceFree = std::min(sequenceFree, lane.slots[lane.nextSequence].reservedUntilNs);
        }
        wake = std::min(wake, std::max(sendAt, sequenceFree));
    }
    if (!m_deadlines.empty()) {
        wake = std::min(wake, m_deadlines.front().atNs);
    }
    return std::max(wake, now);
}

void EchoEngine::Private::run(std::chrono::nanoseconds maxWait, std::vector<EchoVerdict>* decided)
{
    ProbeSystem& system = activeProbeSystem();
    if (!m_early.empty()) {
        decided->insert(decided->end(), m_early.begin(), m_early.end());
        m_early.clear();
        return;
    }
    const int64_t end = system.monotonicNs() + maxWait.count();
    const size_t decidedBefore = decided->size();
    for (;;) {
        const int64_t now = system.monotonicNs();
        sendDue(now, decided);
        expire(now, decided);
        if (decided->size() > decidedBefore || now >= end || !m_opened) {
            return;
        }
        const int ready = system.waitEvents(m_pollEntries.data(), m_pollEntries.size(), nextWake(now, end) - now);
        if (ready < 0 && errno != EINTR) {
            failEverything("poll", errno, decided);
            return;
        }
        // Entry i polls lane i's socket (see openLanes).
        for (size_t i = 0; ready > 0 && m_opened && i < m_pollEntries.size(); ++i) {
            const pollfd entry = m_pollEntries[i];
            if (entry.revents & POLLERR) {
                drainErrorQueue(m_lanes[i], decided);
            }
            if (m_opened && (entry.revents & POLLIN)) {
                receiveAll(m_lanes[i], system.monotonicNs(), decided);
            }
        }
    }
}

void EchoEngine::Private::cancel(std::vector<EchoVerdict>* decided)
{
    decided->insert(decided->end(), m_early.begin(), m_early.end());
    m_early.clear();
    for (size_t index = 0; index < m_probes.size(); ++index) {
        if (!m_probes[index].live) {
            continue;
        }
        m_probes[index].lines.clear();
        decide(index, kPingTimedOut, decided);
    }
    m_waiting.clear();
    m_onLinkWaiting.clear();
    m_firstDue.clear();
    m_urgent.clear();
    m_ready.clear();
    m_deadlines.clear();
}

void EchoEngine::Private::trim()
{
    if (m_undecided > 0) {
        return;
    }
    std::vector<Probe>().swap(m_probes);
    std::vector<size_t>().swap(m_freeProbes);
    std::deque<size_t>().swap(m_waiting);
    std::deque<size_t>().swap(m_onLinkWaiting);
    std::deque<Due>().swap(m_firstDue);
    std::deque<Due>().swap(m_urgent);
    std::deque<size_t>().swap(m_ready);
    std::deque<Deadline>().swap(m_deadlines);
    std::vector<EchoVerdict>().swap(m_early);
}

// In a program that started its prober the socket is there, not here: the
// engine then only speaks for it.
EchoEngine::EchoEngine(EchoSettings settings)
{
    if (proberChannel() >= 0) {
        m_backend = std::make_unique<RemoteEchoEngine>(std::move(settings));
    } else {
        m_backend = std::make_unique<Private>(std::move(settings));
    }
}

EchoEngine::~EchoEngine() = default;

bool EchoEngine::open(std::string* why)
{
    return m_backend->open(why);
}

void EchoEngine::add(uint64_t key, const std::string& text)
{
    m_backend->add(key, text);
}

size_t EchoEngine::undecided() const
{
    return m_backend->undecided();
}

size_t EchoEngine::waiting() const
{
    return m_backend->waiting();
}

size_t EchoEngine::identifiers() const
{
    return m_backend->identifiers();
}

double EchoEngine::rate() const
{
    return m_backend->rate();
}

void EchoEngine::run(std::chrono::nanoseconds maxWait, std::vector<EchoVerdict>* decided)
{
    m_backend->run(maxWait, decided);
}

void EchoEngine::cancel(std::vector<EchoVerdict>* decided)
{
    m_backend->cancel(decided);
}

void EchoEngine::trim()
{
    m_backend->trim();
}
