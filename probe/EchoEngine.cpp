#include "probe/EchoEngine.h"
#include "probe/EchoBackend.h"
#include "probe/EchoPacer.h"
#include "probe/IcmpPacket.h"
#include "probe/IcmpSocket.h"
#include "probe/Ipv4Text.h"
#include "probe/ProbeLog.h"
#include "probe/ProbeSystem.h"
#include "probe/ProbeTable.h"
#include "probe/ProberClient.h"
#include "probe/SequenceTable.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <utility>

namespace {

constexpr int64_t kMsNs = 1000000;
constexpr int64_t kReplyWaitNs = kReplyWaitMs * kMsNs;
// Once this many answered addresses wait for their next request, those go
// out before a new address starts. New addresses first keeps the silent
// ones' waits early, which sets how long a sweep takes; but on a long sweep
// of answering addresses they would pile up to kMaxInFlight, a few hundred
// bytes each, waiting for requests that cost no time to send.
constexpr size_t kMaxWaitingForNext = 16384;
constexpr int64_t kWarmUpGapNs = kWarmUpGapMs * kMsNs;
// What one queued reply costs the receive buffer (the kernel counts the
// whole buffer the datagram sits in, not its 84 bytes).
constexpr int kBufferPerReply = 1024;
// The longest pause of this thread (scheduling, a busy machine) the receive
// buffer must ride out at full rate without dropping a reply.
constexpr double kStallSeconds = 0.1;
constexpr size_t kReceiveBurst = 256;
constexpr size_t kDatagramCapacity = 576;

// What became of a request the engine tried to send.
enum class SendOutcome {
    Left,     // on its way: it took its place in the pace
    Refused,  // refused by the kernel at once (no route, a blackhole, a
              // firewall): it decided its address, or ended a warm-up,
              // without leaving, so it takes no place in the pace
    NoRoom,   // the kernel had no room: it waits its turn again
    Nothing,  // nothing was due
};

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

// Replies per second one socket's receive buffer holds through a stall.
double bufferRate(int granted)
{
    return granted / kBufferPerReply / kStallSeconds;
}

}  // namespace

// The engine: the socket and its lanes (SequenceTable), the probes
// (ProbeTable), the queues and the pace (EchoPacer); here the steps that move
// a probe from one to the next.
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
    double preferDatagramSockets(double rawRate);
    void decide(size_t index, int result, std::vector<EchoVerdict>* decided);
    SendOutcome startNext(int64_t now, std::vector<EchoVerdict>* decided);
    SendOutcome sendNext(int64_t now, std::vector<EchoVerdict>* decided);
    void sendDue(int64_t now, std::vector<EchoVerdict>* decided);
    SendOutcome sendRequest(size_t index, bool warmUp, int64_t now, std::vector<EchoVerdict>* decided);
    void warmUpEnded(size_t index, int64_t now);
    void expire(int64_t now, std::vector<EchoVerdict>* decided);
    void receiveAll(EchoLane& lane, int64_t now, std::vector<EchoVerdict>* decided);
    void drainErrorQueue(EchoLane& lane, std::vector<EchoVerdict>* decided);
    const EchoLane* laneOf(const uint8_t* data, size_t size, const EchoLane& receivedOn, uint16_t* sequence) const;
    void handleDatagram(const EchoLane& receivedOn, const uint8_t* data, size_t size, in_addr from, int ttl,
                        int64_t receivedNs, std::vector<EchoVerdict>* decided);
    void handleQueuedError(const EchoLane& lane, const ProbeSystem::QueuedError& error,
                           std::vector<EchoVerdict>* decided);
    void answered(size_t index, const EchoReply& reply, int64_t receivedNs, std::vector<EchoVerdict>* decided);
    void failEverything(const char* call, int error, std::vector<EchoVerdict>* decided);
    void closeLanes();
    void noteDrops();
    bool canStart() const;
    int64_t nextWake(int64_t now, int64_t end) const;

    EchoSettings m_settings;
    IcmpSocket m_socket;
    bool m_opened = false;
    SequenceTable m_lanes;
    ProbeTable m_probes;
    EchoQueues m_queues;
    EchoPace m_pace;
    std::vector<EchoVerdict> m_early;  // decided before run was called
};

EchoEngine::Private::Private(EchoSettings settings)
    : m_settings(std::move(settings)), m_probes(m_settings.window), m_pace(m_settings.rate)
{}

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
    double perSocket = bufferRate(configureEchoSocket(m_socket.fd, m_socket.kind));
    if (m_socket.kind == IcmpSocketKind::Raw && perSocket < m_pace.rate()) {
        perSocket = preferDatagramSockets(perSocket);
    }
    size_t lanes;
    if (m_socket.kind == IcmpSocketKind::Raw) {
        // Every raw socket sees every reply, so only a bigger buffer helps.
        m_pace.limitTo(perSocket);
        lanes = lanesForSequences(m_pace.rate());
    } else {
        // A datagram socket sees only its own replies: spreading requests
        // over sockets spreads the replies over their buffers.
        lanes = std::max(lanesForSequences(m_pace.rate()), static_cast<size_t>(std::ceil(m_pace.rate() / perSocket)));
    }
    m_lanes.open(m_socket, std::clamp<size_t>(lanes, 1, kMaxLanes));
    if (m_socket.kind == IcmpSocketKind::Datagram) {
        m_pace.limitTo(perSocket * static_cast<double>(m_lanes.size()));
    }
    for (EchoLane& lane : m_lanes.lanes()) {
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
    const int fd = openEchoDatagramSocket(&granted);
    if (fd < 0) {
        return rawRate;
    }
    closeIcmpSocket(&m_socket);
    m_socket.fd = fd;
    m_socket.kind = IcmpSocketKind::Datagram;
    return bufferRate(granted);
}

void EchoEngine::Private::closeLanes()
{
    m_lanes.close();
    closeIcmpSocket(&m_socket);
}

size_t EchoEngine::Private::undecided() const
{
    return m_probes.undecided();
}

size_t EchoEngine::Private::waiting() const
{
    return m_queues.notStarted();
}

size_t EchoEngine::Private::identifiers() const
{
    return m_lanes.size();
}

double EchoEngine::Private::rate() const
{
    return m_pace.rate();
}

void EchoEngine::Private::add(uint64_t key, const std::string& text)
{
    const size_t index = m_probes.add(key);
    EchoProbe& probe = m_probes[index];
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
    m_queues.waiting.push_back(index);
}

void EchoEngine::Private::decide(size_t index, int result, std::vector<EchoVerdict>* decided)
{
    EchoProbe& probe = m_probes[index];
    // An address's lines go in one piece, so another address's never land
    // among them.
    if (m_settings.keyedLog) {
        m_settings.keyedLog(probe.key, probe.lines);
    } else {
        writeProbeLog(m_settings.log, probe.lines);
    }
    decided->push_back({probe.key, result, probe.detail});
    m_probes.release(index);
}

bool EchoEngine::Private::canStart() const
{
    return !m_probes.full() &&
           (!m_queues.waiting.empty() ||
            (!m_queues.onLinkWaiting.empty() && m_probes.mayStart(m_probes[m_queues.onLinkWaiting.front()])));
}

// Starts the next address that may start: its first request (the uncounted
// one, or the first counted one without warm-up) goes out now. An on-link
// address finding every on-link place taken steps aside, so the addresses
// behind gateways after it start meanwhile. Nothing when none may start.
SendOutcome EchoEngine::Private::startNext(int64_t now, std::vector<EchoVerdict>* decided)
{
    size_t index = 0;
    for (;;) {
        if (!m_queues.onLinkWaiting.empty() && m_probes.mayStart(m_probes[m_queues.onLinkWaiting.front()])) {
            index = m_queues.onLinkWaiting.front();
            m_queues.onLinkWaiting.pop_front();
            break;
        }
        if (m_queues.waiting.empty() || m_probes.full()) {
            return SendOutcome::Nothing;
        }
        index = m_queues.waiting.front();
        m_queues.waiting.pop_front();
        EchoProbe& probe = m_probes[index];
        probe.onLink = activeProbeSystem().resolvesOnLink(probe.address);
        if (m_probes.mayStart(probe)) {
            break;
        }
        m_queues.onLinkWaiting.push_back(index);
    }
    m_probes.start(index);
    EchoProbe& probe = m_probes[index];
    probe.lines += logLine("Pinging %s with %d bytes of data: \n", dottedQuad(probe.address).c_str(),
                           static_cast<int>(kEchoDataSize));
    probe.counting = !m_settings.warmUp;
    const DueRequest first{index, probe.serial, m_settings.warmUp, now};
    const SendOutcome outcome = sendRequest(index, m_settings.warmUp, now, decided);
    if (outcome == SendOutcome::NoRoom) {
        m_queues.urgent.push_front(first);
    }
    return outcome;
}

// The next request to go out, in this order: first counted requests that are
// due (each starts an address's 5 s wait, which sets how long a sweep of
// silent addresses takes), then a new address unless kMaxWaitingForNext
// answered ones wait, then the next counted request of an address that
// answered, then a new address after all.
SendOutcome EchoEngine::Private::sendNext(int64_t now, std::vector<EchoVerdict>* decided)
{
    const auto sendQueued = [&](const DueRequest& due) {
        const SendOutcome outcome = sendRequest(due.probe, due.warmUp, now, decided);
        if (outcome == SendOutcome::NoRoom) {
            m_queues.urgent.push_front(due);
        }
        return outcome;
    };
    if (!m_queues.urgent.empty()) {
        const DueRequest due = m_queues.urgent.front();
        m_queues.urgent.pop_front();
        return sendQueued(due);
    }
    while (!m_queues.firstDue.empty() && m_queues.firstDue.front().atNs <= now) {
        const DueRequest due = m_queues.firstDue.front();
        m_queues.firstDue.pop_front();
        EchoProbe* probe = m_probes.current(due.probe, due.serial);
        // Already under way when the uncounted request was answered early.
        if (!probe || probe->counting) {
            continue;
        }
        probe->counting = true;
        return sendQueued(due);
    }
    const bool followUpFirst = m_queues.ready.size() >= kMaxWaitingForNext;
    if (!followUpFirst) {
        const SendOutcome started = startNext(now, decided);
        if (started != SendOutcome::Nothing) {
            return started;
        }
    }
    if (!m_queues.ready.empty()) {
        const size_t index = m_queues.ready.front();
        m_queues.ready.pop_front();
        return sendQueued({index, m_probes[index].serial, false, now});
    }
    return SendOutcome::Nothing;
}

// Only a request that left takes its place in the pace: one the kernel
// refused at once (an uplink down, a blackhole route) costs a system call,
// so a sweep of unroutable addresses ends as fast as they are refused.
void EchoEngine::Private::sendDue(int64_t now, std::vector<EchoVerdict>* decided)
{
    while (m_pace.isDue(now) && m_lanes.laneWithFreeSequence(now)) {
        const SendOutcome outcome = sendNext(now, decided);
        if (outcome == SendOutcome::Left) {
            m_pace.sent(now);
        } else if (outcome != SendOutcome::Refused) {
            if (!m_queues.urgent.empty()) {
                m_pace.holdOff(now);
            }
            return;
        }
    }
}

// NoRoom when the kernel had no room for the request: it is sent again later
// and decides nothing.
SendOutcome EchoEngine::Private::sendRequest(size_t index, bool warmUp, int64_t now, std::vector<EchoVerdict>* decided)
{
    ProbeSystem& system = activeProbeSystem();
    EchoLane& lane = *m_lanes.laneWithFreeSequence(now);
    const size_t laneIndex = m_lanes.indexOf(lane);
    EchoProbe& probe = m_probes[index];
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
            return SendOutcome::NoRoom;
        }
        if (warmUp) {
            // It decides nothing, its failure included; the counted request
            // meets the same refusal and is judged by it.
            warmUpEnded(index, now);
            return SendOutcome::Refused;
        }
        // No route, a firewall's refusal: nothing will come back, so the
        // attempt ends now rather than after its wait.
        probe.lines += logLine("sendto() error:%d\n", error);
        probe.detail.failedCall = "sendto";
        probe.detail.socketError = error;
        probe.lines += logLine("Request time out\n");
        decide(index, kPingTimedOut, decided);
        return SendOutcome::Refused;
    }
    // Known once the kernel has bound the socket, at its first send.
    if (!lane.identifierKnown) {
        lane.identifierKnown = kernelEchoIdentifier(IcmpSocket{lane.fd, IcmpSocketKind::Datagram, 0, 0},
                                                    &lane.identifier);
    }
    m_lanes.take(lane, SequenceSlot(static_cast<uint32_t>(index), probe.serial, now + kSequenceReservedNs, warmUp));
    if (warmUp) {
        probe.warmUpAwaiting = true;
        probe.warmUpSequence = sequence;
        probe.warmUpLane = laneIndex;
        probe.warmUpTick = sendTick;
        probe.detail.warmUp = kWarmUpUnanswered;
        m_queues.firstDue.push_back({index, probe.serial, false, now + kWarmUpGapNs});
    } else {
        probe.awaiting = true;
        probe.sequence = sequence;
        probe.lane = laneIndex;
        probe.sentTick = sendTick;
        probe.sentNs = sentNs;
        probe.dropsAtSend = lane.drops;
        m_queues.deadlines.push_back({sentNs + kReplyWaitNs, index, probe.serial, sequence});
    }
    checkProbeRules(probe);
    return SendOutcome::Left;
}

// The counted requests need not wait out the rest of the gap.
void EchoEngine::Private::warmUpEnded(size_t index, int64_t now)
{
    EchoProbe& probe = m_probes[index];
    if (!probe.counting) {
        probe.counting = true;
        m_queues.urgent.push_back({index, probe.serial, false, now});
    }
}

// Raises the known count of datagrams the sockets dropped; a rise halves the
// rate, since our own pace is what overran a buffer.
void EchoEngine::Private::noteDrops()
{
    bool rose = false;
    for (EchoLane& lane : m_lanes.lanes()) {
        const int64_t drops = activeProbeSystem().droppedDatagrams(lane.fd);
        if (drops > lane.drops) {
            lane.drops = drops;
            rose = true;
        }
    }
    if (rose) {
        m_pace.halve();
    }
}

void EchoEngine::Private::expire(int64_t now, std::vector<EchoVerdict>* decided)
{
    bool dropsChecked = false;
    while (!m_queues.deadlines.empty() && m_queues.deadlines.front().atNs <= now) {
        const ReplyDeadline deadline = m_queues.deadlines.front();
        m_queues.deadlines.pop_front();
        EchoProbe* probe = m_probes.current(deadline.probe, deadline.serial);
        if (!probe || !probe->awaiting || probe->sequence != deadline.sequence) {
            continue;
        }
        if (!dropsChecked) {
            noteDrops();
            dropsChecked = true;
        }
        probe->awaiting = false;
        if (m_lanes[probe->lane].drops > probe->dropsAtSend && probe->resends < kMaxResends) {
            ++probe->resends;
            m_queues.urgent.push_back({deadline.probe, probe->serial, false, now});
            continue;
        }
        probe->lines += logLine("Request time out\n");
        decide(deadline.probe, kPingTimedOut, decided);
    }
}

// On a raw socket the identifier names the lane; a datagram socket only ever
// receives its own lane's replies.
const EchoLane* EchoEngine::Private::laneOf(const uint8_t* data, size_t size, const EchoLane& receivedOn,
                                            uint16_t* sequence) const
{
    const bool raw = m_socket.kind == IcmpSocketKind::Raw;
    uint16_t identifier = 0;
    if (!requestOf(data, size, raw, &identifier, sequence)) {
        return nullptr;
    }
    return raw ? m_lanes.laneOfIdentifier(identifier) : &receivedOn;
}

void EchoEngine::Private::handleDatagram(const EchoLane& receivedOn, const uint8_t* data, size_t size, in_addr from,
                                         int ttl, int64_t receivedNs, std::vector<EchoVerdict>* decided)
{
    uint16_t sequence = 0;
    const EchoLane* lane = laneOf(data, size, receivedOn, &sequence);
    bool warmUp = false;
    EchoProbe* probe = lane ? m_probes.awaitingSlot(lane->slot(sequence), m_lanes.indexOf(*lane), sequence, &warmUp)
                            : nullptr;
    if (!probe) {
        return;
    }
    EchoExpectation expected;
    expected.identifier = lane->identifier;
    expected.sequence = sequence;
    expected.sendTime = warmUp ? probe->warmUpTick : probe->sentTick;
    expected.destination = probe->address;
    const EchoReply reply = classifyDatagram(data, size, m_socket.kind == IcmpSocketKind::Raw, from, ttl, expected);
    const size_t index = m_probes.indexOf(*probe);
    if (warmUp) {
        // Only noted; a refusal of it decides nothing either.
        if (reply.verdict == ReplyVerdict::Answer) {
            probe->warmUpAwaiting = false;
            probe->detail.warmUp = kWarmUpAnswered;
            warmUpEnded(index, receivedNs);
            checkProbeRules(*probe);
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
    EchoProbe& probe = m_probes[index];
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
        m_queues.ready.push_back(index);
        checkProbeRules(probe);
    }
}

void EchoEngine::Private::receiveAll(EchoLane& lane, int64_t now, std::vector<EchoVerdict>* decided)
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

void EchoEngine::Private::drainErrorQueue(EchoLane& lane, std::vector<EchoVerdict>* decided)
{
    takeQueuedIcmpErrors(lane.fd, kReceiveBurst,
                         [&](const ProbeSystem::QueuedError& error) { handleQueuedError(lane, error, decided); });
}

// The error queue hands back our own request as we sent it, with the
// kernel's identifier in it, and where it was going.
void EchoEngine::Private::handleQueuedError(const EchoLane& lane, const ProbeSystem::QueuedError& error,
                                            std::vector<EchoVerdict>* decided)
{
    uint16_t identifier = 0;
    uint16_t sequence = 0;
    if (!queuedRequestOf(error.data, error.size, &identifier, &sequence) || identifier != lane.identifier) {
        return;
    }
    bool warmUp = false;
    EchoProbe* probe = m_probes.awaitingSlot(lane.slot(sequence), m_lanes.indexOf(lane), sequence, &warmUp);
    if (!probe || warmUp || probe->address.s_addr != error.destination.sin_addr.s_addr) {
        return;
    }
    noteIcmpError(&probe->detail, error.offender, error.type, error.code);
    probe->lines += logLine("Request time out\n");
    decide(m_probes.indexOf(*probe), kPingTimedOut, decided);
}

// A socket failed: no address can get an answer any more.
void EchoEngine::Private::failEverything(const char* call, int error, std::vector<EchoVerdict>* decided)
{
    // The wait is a poll, but the log line keeps the words its readers know
    // ("select() error"), as every line of the log does.
    const std::string line = std::strcmp(call, "poll") == 0 ? logLine("select() error: %d\n", error)
                                                            : logLine("%s() error:%d\n", call, error);
    for (size_t index = 0; index < m_probes.size(); ++index) {
        EchoProbe& probe = m_probes[index];
        if (!probe.live) {
            continue;
        }
        probe.lines += line;
        probe.detail.failedCall = call;
        probe.detail.socketError = error;
        decide(index, kPingWaitFailed, decided);
    }
    m_queues.clear();
    closeLanes();
    m_opened = false;
}

int64_t EchoEngine::Private::nextWake(int64_t now, int64_t end) const
{
    return m_pace.nextWake(m_queues, now, end, canStart(), m_lanes.nextFreeAt());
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
        const int ready = system.waitEvents(m_lanes.pollEntries(), m_lanes.pollCount(), nextWake(now, end) - now);
        if (ready < 0 && errno != EINTR) {
            failEverything("poll", errno, decided);
            return;
        }
        for (size_t i = 0; ready > 0 && m_opened && i < m_lanes.pollCount(); ++i) {
            const pollfd entry = m_lanes.pollEntries()[i];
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
    m_queues.clear();
}

void EchoEngine::Private::trim()
{
    if (m_probes.undecided() > 0) {
        return;
    }
    m_probes.releaseMemory();
    m_queues.release();
    std::vector<EchoVerdict>().swap(m_early);
}

// In a program that started its prober the socket is there, not here: the
// engine then only speaks for it.
std::unique_ptr<EchoBackend> EchoEngine::makeBackend(EchoSettings settings)
{
    if (proberChannel() >= 0) {
        return std::make_unique<RemoteEchoEngine>(std::move(settings));
    }
    return std::make_unique<Private>(std::move(settings));
}
