#include "EchoEngine.h"
#include "ProbeSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>

namespace {

constexpr int64_t kMsNs = 1000000;
constexpr int64_t kReplyWaitNs = 5000 * kMsNs;
constexpr int64_t kSlowestReplyMs = 1000;
// A sequence number stays taken this long after its request went out, so a
// reply that comes late, even after its attempt was given up, can only ever
// be matched to the request it answers.
constexpr int64_t kSequenceReservedNs = 2 * kReplyWaitNs;
constexpr double kMinEchoRate = 1;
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
constexpr size_t kDatagramCapacity = 576;

constexpr uint8_t kEchoReplyType = 0;
constexpr uint8_t kEchoRequestType = 8;
constexpr size_t kIcmpHeaderSize = 8;

__attribute__((format(printf, 2, 3))) void appendLine(std::string* lines, const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    const int size = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (size > 0) {
        lines->append(line, std::min(static_cast<size_t>(size), sizeof line - 1));
    }
}

// One write for an address's lines, so another address's never land among
// them; flushed because the log is read live during a sweep.
void printBlock(const std::string& lines)
{
    if (lines.empty()) {
        return;
    }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
}

// The sequence number a datagram speaks of: an echo reply's own, or that of
// the request an ICMP error quotes. Whether it really answers that request is
// for classifyDatagram to judge.
bool sequenceOf(const uint8_t* data, size_t size, bool withIpHeader, uint16_t* sequence)
{
    if (withIpHeader) {
        const size_t headerSize = ipHeaderSize(data, size);
        if (headerSize == 0) {
            return false;
        }
        data += headerSize;
        size -= headerSize;
    }
    if (size < kIcmpHeaderSize) {
        return false;
    }
    if (data[0] == kEchoReplyType) {
        *sequence = readLe16(data + 6);
        return true;
    }
    const uint8_t* quoted = data + kIcmpHeaderSize;
    const size_t quotedSize = size - kIcmpHeaderSize;
    const size_t quotedHeader = ipHeaderSize(quoted, quotedSize);
    if (quotedHeader == 0 || quotedSize < quotedHeader + kIcmpHeaderSize) {
        return false;
    }
    *sequence = readLe16(quoted + quotedHeader + 6);
    return true;
}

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
    detail->errorType = type;
    detail->errorCode = code;
}

uint16_t randomIdentifier()
{
    std::random_device source;
    return static_cast<uint16_t>(source());
}

}  // namespace

struct EchoEngine::Probe {
    uint64_t key = 0;
    uint64_t serial = 0;  // tells a reused entry from the probe it held before
    bool live = false;
    bool started = false;
    in_addr address{};
    int answered = 0;  // attempts answered in time
    bool awaiting = false;
    uint16_t sequence = 0;
    uint32_t sentTick = 0;
    int64_t sentNs = 0;
    int64_t dropsAtSend = 0;
    int resends = 0;
    std::string lines;
    ProbeDetail detail;
};

struct EchoEngine::Slot {
    size_t probe = std::numeric_limits<size_t>::max();
    uint64_t serial = 0;
    int64_t reservedUntilNs = std::numeric_limits<int64_t>::min();
};

struct EchoEngine::Deadline {
    int64_t atNs = 0;
    size_t probe = 0;
    uint64_t serial = 0;
    uint16_t sequence = 0;
};

namespace {
uint64_t g_probeSerial = 0;
}

EchoEngine::EchoEngine(EchoSettings settings)
    : m_settings(settings), m_rate(std::clamp(settings.rate, kMinEchoRate, kMaxEchoRate)), m_slots(new Slot[65536])
{
    m_settings.window = std::max(1, m_settings.window);
    m_intervalNs = static_cast<int64_t>(1e9 / m_rate);
}

EchoEngine::~EchoEngine()
{
    closeIcmpSocket(&m_socket);
}

bool EchoEngine::open(std::string* why)
{
    ProbeSystem& system = activeProbeSystem();
    m_socket = openIcmpSocket();
    if (m_socket.fd < 0) {
        if (why) {
            *why = describeSocketFailure(m_socket);
        }
        return false;
    }
    const int fd = m_socket.fd;
    if (m_socket.kind == IcmpSocketKind::Raw) {
        // A raw socket is handed a copy of every ICMP datagram the machine
        // receives; the kernel drops those we never look at before they take
        // room in our buffer.
        icmp_filter filter{};
        filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED) |
                        (1u << ICMP_PARAMETERPROB));
        system.setOptionBytes(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        m_identifier = randomIdentifier();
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
    const double bufferRate = granted / kBufferPerReply / kStallSeconds;
    m_rate = std::max(kMinEchoRate, std::min(m_rate, bufferRate));
    m_intervalNs = static_cast<int64_t>(1e9 / m_rate);
    const int64_t drops = system.droppedDatagrams(fd);
    m_drops = drops > 0 ? drops : 0;
    m_opened = true;
    return true;
}

size_t EchoEngine::undecided() const
{
    return m_undecided;
}

size_t EchoEngine::waiting() const
{
    return m_waiting.size();
}

double EchoEngine::rate() const
{
    return m_rate;
}

void EchoEngine::add(uint64_t key, const std::string& text)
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
    probe.serial = ++g_probeSerial;
    probe.live = true;
    ++m_undecided;
    if (!m_opened) {
        probe.detail.failedCall = "socket";
        probe.detail.socketError = m_socket.rawError;
        decide(index, kPingNoSocket, &m_early);
        return;
    }
    if (!parseDottedQuad(text.c_str(), &probe.address)) {
        appendLine(&probe.lines, "Host not found: %s\n", text.c_str());
        decide(index, kPingHostNotFound, &m_early);
        return;
    }
    m_waiting.push_back(index);
}

void EchoEngine::decide(size_t index, int result, std::vector<EchoVerdict>* decided)
{
    Probe& probe = m_probes[index];
    printBlock(probe.lines);
    decided->push_back({probe.key, result, probe.detail});
    if (probe.started) {
        --m_inFlight;
    }
    --m_undecided;
    probe.live = false;
    probe.awaiting = false;
    std::string().swap(probe.lines);
    m_freeProbes.push_back(index);
}

void EchoEngine::startWaiting()
{
    while (m_inFlight < static_cast<size_t>(m_settings.window) && !m_waiting.empty()) {
        const size_t index = m_waiting.front();
        m_waiting.pop_front();
        Probe& probe = m_probes[index];
        probe.started = true;
        ++m_inFlight;
        appendLine(&probe.lines, "Pinging %s with %d bytes of data: \n", dottedQuad(probe.address).c_str(),
                   static_cast<int>(kEchoDataSize));
        m_ready.push_back(index);
    }
}

void EchoEngine::sendDue(int64_t now, std::vector<EchoVerdict>* decided)
{
    while (!m_ready.empty() && now >= m_nextSendNs && m_slots[m_nextSequence].reservedUntilNs <= now) {
        const size_t index = m_ready.front();
        m_ready.pop_front();
        if (!sendRequest(index, now, decided)) {
            m_ready.push_front(index);
            m_nextSendNs = now + m_intervalNs;
            return;
        }
        // Evenly spaced: a late wake-up catches up by half an interval at
        // most, so two requests never go out closer than that.
        m_nextSendNs = std::max(m_nextSendNs, now - m_intervalNs / 2) + m_intervalNs;
    }
}

// False when the kernel had no room for the request: it is sent again later
// and decides nothing.
bool EchoEngine::sendRequest(size_t index, int64_t now, std::vector<EchoVerdict>* decided)
{
    ProbeSystem& system = activeProbeSystem();
    Probe& probe = m_probes[index];
    const uint16_t sequence = m_nextSequence;
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr = probe.address;
    uint8_t packet[kEchoRequestSize];
    const uint32_t sendTick = tickCount();
    buildEchoRequest(packet, m_identifier, sequence, sendTick);
    const int64_t sentNs = system.monotonicNs();
    ssize_t sent = system.sendTo(m_socket.fd, packet, sizeof packet, destination);
    if (sent < 0 && m_socket.kind == IcmpSocketKind::Datagram && isIcmpErrorSignal(errno)) {
        // Likely an ICMP error about another request, handed to this send
        // because it was pending on the socket; the error queue says whose.
        // Only a second refusal is this request's own.
        drainErrorQueue(decided);
        sent = system.sendTo(m_socket.fd, packet, sizeof packet, destination);
    }
    if (sent < 0) {
        const int error = errno;
        if (isTransientSendFailure(error)) {
            return false;
        }
        // No route, a firewall's refusal: nothing will come back, so the
        // attempt ends now rather than after its wait.
        appendLine(&probe.lines, "sendto() error:%d\n", error);
        probe.detail.failedCall = "sendto";
        probe.detail.socketError = error;
        appendLine(&probe.lines, "Request time out\n");
        decide(index, kPingTimedOut, decided);
        return true;
    }
    // Known once the kernel has bound the socket, at its first send.
    if (!m_identifierKnown) {
        m_identifierKnown = kernelEchoIdentifier(m_socket, &m_identifier);
    }
    ++m_nextSequence;
    m_slots[sequence] = Slot{index, probe.serial, now + kSequenceReservedNs};
    probe.awaiting = true;
    probe.sequence = sequence;
    probe.sentTick = sendTick;
    probe.sentNs = sentNs;
    probe.dropsAtSend = m_drops;
    m_deadlines.push_back({sentNs + kReplyWaitNs, index, probe.serial, sequence});
    return true;
}

// Raises the known count of datagrams the socket dropped; each rise halves
// the rate, since our own pace is what overran the buffer.
void EchoEngine::noteDrops()
{
    const int64_t drops = activeProbeSystem().droppedDatagrams(m_socket.fd);
    if (drops <= m_drops) {
        return;
    }
    m_drops = drops;
    m_rate = std::max(kMinEchoRate, m_rate / 2);
    m_intervalNs = static_cast<int64_t>(1e9 / m_rate);
}

void EchoEngine::expire(int64_t now, std::vector<EchoVerdict>* decided)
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
        if (m_drops > probe.dropsAtSend && probe.resends < kMaxResends) {
            ++probe.resends;
            m_ready.push_front(deadline.probe);
            continue;
        }
        appendLine(&probe.lines, "Request time out\n");
        decide(deadline.probe, kPingTimedOut, decided);
    }
}

EchoEngine::Probe* EchoEngine::probeForSequence(uint16_t sequence)
{
    const Slot& slot = m_slots[sequence];
    if (slot.probe >= m_probes.size()) {
        return nullptr;
    }
    Probe& probe = m_probes[slot.probe];
    if (!probe.live || probe.serial != slot.serial || !probe.awaiting || probe.sequence != sequence) {
        return nullptr;
    }
    return &probe;
}

void EchoEngine::handleDatagram(const uint8_t* data, size_t size, in_addr from, int ttl, int64_t receivedNs,
                                std::vector<EchoVerdict>* decided)
{
    const bool raw = m_socket.kind == IcmpSocketKind::Raw;
    uint16_t sequence = 0;
    if (!sequenceOf(data, size, raw, &sequence)) {
        return;
    }
    Probe* probe = probeForSequence(sequence);
    if (!probe) {
        return;
    }
    EchoExpectation expected;
    expected.identifier = m_identifier;
    expected.sequence = sequence;
    expected.sendTime = probe->sentTick;
    expected.destination = probe->address;
    const EchoReply reply = classifyDatagram(data, size, raw, from, ttl, expected);
    const auto index = static_cast<size_t>(probe - m_probes.data());
    if (reply.verdict == ReplyVerdict::Answer) {
        answered(index, reply, receivedNs, decided);
    } else if (reply.verdict == ReplyVerdict::RequestRefused) {
        noteIcmpError(&probe->detail, reply.from, reply.icmpType, reply.icmpCode);
        appendLine(&probe->lines, "Request time out\n");
        decide(index, kPingTimedOut, decided);
    }
}

void EchoEngine::answered(size_t index, const EchoReply& reply, int64_t receivedNs, std::vector<EchoVerdict>* decided)
{
    Probe& probe = m_probes[index];
    const int64_t elapsedNs = std::max<int64_t>(0, receivedNs - probe.sentNs);
    // It came in after its wait was over; the deadline decides it.
    if (elapsedNs > kReplyWaitNs) {
        return;
    }
    const int64_t elapsedMs = elapsedNs / kMsNs;
    probe.detail.addReply(elapsedNs / 1000);
    appendLine(&probe.lines, "Reply from %s: bytes=%d time=%ldms TTL=%d\n", dottedQuad(reply.from).c_str(),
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

void EchoEngine::receiveAll(int64_t now, std::vector<EchoVerdict>* decided)
{
    ProbeSystem& system = activeProbeSystem();
    uint8_t buffer[kDatagramCapacity];
    for (size_t n = 0; n < kReceiveBurst; ++n) {
        ProbeSystem::Datagram datagram;
        datagram.data = buffer;
        datagram.capacity = sizeof buffer;
        const ssize_t size = system.receive(m_socket.fd, &datagram);
        if (size < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            if (error == EAGAIN || error == EWOULDBLOCK) {
                return;
            }
            if (m_socket.kind == IcmpSocketKind::Datagram && isIcmpErrorSignal(error)) {
                drainErrorQueue(decided);
                continue;
            }
            failEverything("recvfrom", error, decided);
            return;
        }
        const int64_t receivedNs = datagram.receivedNs >= 0 ? datagram.receivedNs : now;
        handleDatagram(buffer, static_cast<size_t>(size), datagram.from.sin_addr, datagram.ttl, receivedNs, decided);
    }
}

void EchoEngine::drainErrorQueue(std::vector<EchoVerdict>* decided)
{
    ProbeSystem& system = activeProbeSystem();
    uint8_t buffer[kDatagramCapacity];
    for (size_t n = 0; n < kReceiveBurst; ++n) {
        ProbeSystem::QueuedError error;
        error.data = buffer;
        error.capacity = sizeof buffer;
        if (system.receiveError(m_socket.fd, &error) < 0) {
            return;
        }
        handleQueuedError(error, decided);
    }
}

// The error queue hands back our own request as we sent it, with the
// kernel's identifier in it, and where it was going.
void EchoEngine::handleQueuedError(const ProbeSystem::QueuedError& error, std::vector<EchoVerdict>* decided)
{
    if (error.origin != SO_EE_ORIGIN_ICMP || error.size < kIcmpHeaderSize || error.data[0] != kEchoRequestType ||
        readLe16(error.data + 4) != m_identifier) {
        return;
    }
    const uint16_t sequence = readLe16(error.data + 6);
    Probe* probe = probeForSequence(sequence);
    if (!probe || probe->address.s_addr != error.destination.sin_addr.s_addr) {
        return;
    }
    noteIcmpError(&probe->detail, error.offender, error.type, error.code);
    appendLine(&probe->lines, "Request time out\n");
    decide(static_cast<size_t>(probe - m_probes.data()), kPingTimedOut, decided);
}

// The shared socket failed: no address can get an answer any more.
void EchoEngine::failEverything(const char* call, int error, std::vector<EchoVerdict>* decided)
{
    char line[64];
    if (std::strcmp(call, "poll") == 0) {
        std::snprintf(line, sizeof line, "select() error: %d\n", error);
    } else {
        std::snprintf(line, sizeof line, "%s() error:%d\n", call, error);
    }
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
    m_ready.clear();
    m_deadlines.clear();
    closeIcmpSocket(&m_socket);
    m_opened = false;
}

int64_t EchoEngine::nextWake(int64_t now, int64_t end) const
{
    int64_t wake = end;
    if (!m_ready.empty()) {
        wake = std::min(wake, std::max(m_nextSendNs, m_slots[m_nextSequence].reservedUntilNs));
    }
    if (!m_deadlines.empty()) {
        wake = std::min(wake, m_deadlines.front().atNs);
    }
    return std::max(wake, now);
}

void EchoEngine::run(std::chrono::nanoseconds maxWait, std::vector<EchoVerdict>* decided)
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
        startWaiting();
        sendDue(now, decided);
        expire(now, decided);
        if (decided->size() > decidedBefore || now >= end) {
            return;
        }
        short events = 0;
        const int ready = system.waitEvents(m_socket.fd, nextWake(now, end) - now, &events);
        if (ready < 0 && errno != EINTR) {
            failEverything("poll", errno, decided);
            return;
        }
        if (ready > 0 && (events & POLLERR)) {
            drainErrorQueue(decided);
        }
        if (ready > 0 && (events & POLLIN)) {
            receiveAll(system.monotonicNs(), decided);
        }
    }
}

void EchoEngine::cancel(std::vector<EchoVerdict>* decided)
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
    m_ready.clear();
    m_deadlines.clear();
}
