/*
 * Talks to a separate prober process that holds the ICMP socket, over one shared channel
 * descriptor guarded by a mutex. checkThroughProber and pingThroughProber each do one request and
 * wait for its answer. RemoteEchoEngine batches adds, sends them before each Run or Cancel, and
 * reads Verdicts messages until one is marked final. That last one also sets its waiting count,
 * identifiers and rate. Keys handed over are tracked locally, so when the channel fails each
 * undecided key is decided kPingWaitFailed with a recvfrom error.
 */
#include "probe/ProberClient.h"

#include "probe/IcmpPacket.h"
#include "probe/IcmpSocket.h"
#include "probe/Ipv4Text.h"
#include "probe/ProbeLog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <poll.h>

using namespace prober;

namespace {

// How often a Ping that is waited for looks at the sweep's stop flag.
constexpr int kStopPollMs = 50;

struct Channel {
    // One exchange at a time: the dialog's thread may ask whether ICMP can
    // be sent while the worker's engine talks to the prober.
    std::mutex lock;
    // -1 until setProberChannel hands in the descriptor, which must happen before any exchange.
    int fd = -1;
};

Channel& channel()
{
    // A function-local static, built on first use.
    static Channel instance;
    return instance;
}

// Sends request and reads its one reply; false when the channel failed
// (errno says why) or the reply is not of a kind the request can have.
bool exchange(int fd, const std::vector<uint8_t>& request, std::vector<uint8_t>* reply, Kind* kind)
{
    bool truncated = false;
    if (!sendMessage(fd, request)) {
        return false;
    }
    const long size = receiveMessage(fd, reply, &truncated);
    if (size <= 0 || truncated || !decodeKind(reply->data(), reply->size(), kind)) {
        // A failed receive keeps its errno. A zero-size, truncated or undecodable reply is
        // reported as EBADMSG.
        errno = size < 0 ? errno : EBADMSG;
        return false;
    }
    return true;
}

bool exchangeStatus(int fd, const std::vector<uint8_t>& request, Status* status)
{
    std::vector<uint8_t> reply;
    Kind kind{};
    if (!exchange(fd, request, &reply, &kind)) {
        return false;
    }
    // A refusal is a valid answer: it returns true with ok false and the prober's reason, so
    // callers can tell it from a dead channel.
    if (kind == Kind::Refused) {
        status->ok = false;
        decodeReason(reply.data(), reply.size(), &status->reason);
        return true;
    }
    // Any other kind, or a Status that does not decode, counts as a broken channel.
    if (kind != Kind::Status || !decodeStatus(reply.data(), reply.size(), status)) {
        errno = EBADMSG;
        return false;
    }
    return true;
}

std::string lostLine(int error)
{
    // Every channel failure is logged and noted as a failed recvfrom with the given error, so
    // socketErrorText prints it.
    return logLine("recvfrom() error:%d\n", error);
}

void noteLost(ProbeDetail* detail, int error)
{
    detail->failedCall = "recvfrom";
    detail->socketError = error;
}

}  // namespace

int proberChannel()
{
    return channel().fd;
}

void setProberChannel(int fd)
{
    channel().fd = fd;
}

bool checkThroughProber(std::string* why)
{
    Channel& ch = channel();
    const std::lock_guard<std::mutex> hold(ch.lock);
    Status status;
    if (!exchangeStatus(ch.fd, encodeEmpty(Kind::Check), &status)) {
        // When the channel does not answer, the reason becomes the errno text.
        status.reason = std::string("the prober that holds the ICMP socket does not answer: ") + std::strerror(errno);
    }
    if (why) {
        *why = status.ok ? std::string() : status.reason;
    }
    return status.ok;
}

int pingThroughProber(const char* text, const std::atomic<bool>* cancel, ProbeDetail* detail, bool warmUp,
                      const ProbeLogSink& log)
{
    in_addr address{};
    // Parsed before the lock, so a bad text never reaches the prober.
    if (!parseDottedQuad(text, &address)) {
        writeProbeLog(log, logLine("Host not found: %s\n", text ? text : ""));
        return kPingHostNotFound;
    }
    Channel& ch = channel();
    // The lock is held for the whole ping, so other exchanges wait until its verdict arrives.
    const std::lock_guard<std::mutex> hold(ch.lock);
    if (!sendMessage(ch.fd, encodePing({0, address.s_addr, warmUp}))) {
        const int error = errno;
        writeProbeLog(log, lostLine(error));
        noteLost(detail, error);
        return kPingWaitFailed;
    }
    bool stopSent = false;
    std::vector<uint8_t> message;
    for (;;) {
        // StopPing goes once the cancel flag is seen, and again on later rounds only if sending it
        // failed. The loop still waits for the prober's verdict.
        if (cancel && cancel->load() && !stopSent) {
            stopSent = sendMessage(ch.fd, encodeEmpty(Kind::StopPing));
        }
        pollfd entry{ch.fd, POLLIN, 0};
        // Polling in 50 ms steps lets the cancel flag be seen while no message comes. A timeout or
        // EINTR just loops.
        const int ready = ::poll(&entry, 1, kStopPollMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            continue;
        }
        bool truncated = false;
        Kind kind{};
        // Any other poll failure becomes size -1, so poll's errno is the one reported.
        const long size = ready > 0 ? receiveMessage(ch.fd, &message, &truncated) : -1;
        if (size <= 0 || truncated || !decodeKind(message.data(), message.size(), &kind)) {
            const int error = size < 0 ? errno : EBADMSG;
            writeProbeLog(log, lostLine(error));
            noteLost(detail, error);
            return kPingWaitFailed;
        }
        std::string lines;
        // Lines messages carry log output while the ping runs, and the wait goes on after them.
        if (kind == Kind::Lines && decodeReason(message.data(), message.size(), &lines)) {
            writeProbeLog(log, lines);
            continue;
        }
        Verdicts verdicts;
        // Exactly one verdict is expected for the single address.
        if (kind == Kind::Verdicts && decodeVerdicts(message.data(), message.size(), &verdicts) &&
            verdicts.decided.size() == 1) {
            *detail = verdicts.decided.front().verdict.detail;
            return verdicts.decided.front().verdict.result;
        }
        // A refused Ping: the address was checked here first, so this is a
        // fault between the two, reported as a failed receive.
        writeProbeLog(log, lostLine(EBADMSG));
        noteLost(detail, EBADMSG);
        return kPingWaitFailed;
    }
}

// m_rate starts at the rate asked for and later takes the rate the prober reports.
RemoteEchoEngine::RemoteEchoEngine(EchoSettings settings) : m_settings(std::move(settings)), m_rate(m_settings.rate) {}

RemoteEchoEngine::~RemoteEchoEngine()
{
    // Close goes only to a session the prober holds, over a channel still alive, and its reply is
    // ignored.
    if (!m_opened || m_lost) {
        return;
    }
    Channel& ch = channel();
    const std::lock_guard<std::mutex> hold(ch.lock);
    Status status;
    exchangeStatus(ch.fd, encodeEmpty(Kind::Close), &status);
}

bool RemoteEchoEngine::open(std::string* why)
{
    Channel& ch = channel();
    const std::lock_guard<std::mutex> hold(ch.lock);
    OpenRequest request;
    request.rate = m_settings.rate;
    request.window = m_settings.window;
    request.warmUp = m_settings.warmUp;
    // The prober takes only what the programs offer; the local engine
    // clamps, so the same settings are clamped here before they go.
    request.rate = std::clamp(request.rate, 1.0, kMaxEchoRate);
    // Rate 0.5 goes as 1.0, and window 0 goes as 1.
    request.window = std::clamp(request.window, 1, kDefaultEchoWindow);
    Status status;
    if (!exchangeStatus(ch.fd, encodeOpen(request), &status)) {
        status.reason = std::string("the prober that holds the ICMP socket does not answer: ") + std::strerror(errno);
        // Marked lost so that later calls do not use the channel.
        m_lost = true;
    } else {
        // Refused or not, the prober now holds a session: its adds are
        // decided kPingNoSocket when no socket could be had.
        m_opened = true;
    }
    if (why && !status.ok) {
        *why = status.reason;
    }
    return status.ok;
}

void RemoteEchoEngine::add(uint64_t key, const std::string& text)
{
    in_addr address{};
    if (!parseDottedQuad(text.c_str(), &address)) {
        writeProbeLog(m_settings.log, logLine("Host not found: %s\n", text.c_str()));
        // Decided here, and returned by the next run or cancel.
        m_early.push_back({key, kPingHostNotFound, {}});
        return;
    }
    m_undecided.insert(key);
    m_pendingAdds.push_back({key, address.s_addr});
    // Counts adds the prober has not yet reported in its waiting count, so waiting() includes them
    // until a final Verdicts resets it.
    ++m_addedSinceReply;
    // A full batch goes at once. The rest go before the next run or cancel.
    if (m_pendingAdds.size() >= kMaxAddsPerMessage) {
        flushAdds();
    }
}

size_t RemoteEchoEngine::undecided() const
{
    return m_undecided.size();
}

size_t RemoteEchoEngine::waiting() const
{
    return m_waiting + m_addedSinceReply;
}

size_t RemoteEchoEngine::identifiers() const
{
    return m_identifiers;
}

double RemoteEchoEngine::rate() const
{
    return m_rate;
}

bool RemoteEchoEngine::flushAdds()
{
    if (m_pendingAdds.empty() || m_lost) {
        // With nothing to send, this only says whether the channel is still alive.
        return !m_lost;
    }
    Channel& ch = channel();
    const std::lock_guard<std::mutex> hold(ch.lock);
    Status status;
    const bool answered = exchangeStatus(ch.fd, encodeAdd(m_pendingAdds.data(), m_pendingAdds.size()), &status);
    // The batch is cleared either way. Its keys are already in m_undecided, so a loss decides them
    // through lostProber.
    m_pendingAdds.clear();
    if (!answered || !status.ok) {
        if (answered) {
            // A failed exchange leaves its own errno for lostProber, and a refusal sets EPROTO.
            errno = EPROTO;  // refused: a fault between the two ends
        }
        m_lost = true;
        return false;
    }
    return true;
}

void RemoteEchoEngine::run(std::chrono::nanoseconds maxWait, std::vector<EchoVerdict>* decided)
{
    const bool sent = flushAdds();
    // Locally decided addresses come back alone and at once, without waiting on the prober. A
    // failed flush still left m_lost set, and the next call acts on it.
    if (!m_early.empty()) {
        decided->insert(decided->end(), m_early.begin(), m_early.end());
        m_early.clear();
        return;
    }
    if (!sent) {
        lostProber(errno, decided);
        return;
    }
    // The wait is clamped to [0, kMaxRunWaitNs], so a negative wait asks for none.
    const int64_t waitNs = std::clamp<int64_t>(maxWait.count(), 0, kMaxRunWaitNs);
    takeVerdicts(Kind::Run, waitNs, decided);
}

void RemoteEchoEngine::cancel(std::vector<EchoVerdict>* decided)
{
    // Early verdicts are returned alongside whatever the prober decides.
    decided->insert(decided->end(), m_early.begin(), m_early.end());
    m_early.clear();
    if (!flushAdds()) {
        lostProber(errno, decided);
        return;
    }
    takeVerdicts(Kind::Cancel, 0, decided);
}

void RemoteEchoEngine::trim()
{
    // Trims only when nothing is undecided and a live session exists.
    if (!m_undecided.empty() || m_lost || !m_opened) {
        return;
    }
    Channel& ch = channel();
    const std::lock_guard<std::mutex> hold(ch.lock);
    Status status;
    exchangeStatus(ch.fd, encodeEmpty(Kind::Trim), &status);
}

// A Run or a Cancel: its Verdicts come in as many messages as they fill.
void RemoteEchoEngine::takeVerdicts(Kind request, int64_t maxWaitNs, std::vector<EchoVerdict>* decided)
{
    // A Cancel with nothing undecided skips the exchange. A Run always goes, which refreshes the
    // counts from its final message.
    if (m_undecided.empty() && request == Kind::Cancel) {
        return;
    }
    Channel& ch = channel();
    std::unique_lock<std::mutex> hold(ch.lock);
    const std::vector<uint8_t> message = request == Kind::Run ? encodeRun(maxWaitNs) : encodeEmpty(Kind::Cancel);
    if (!sendMessage(ch.fd, message)) {
        const int error = errno;
        // Released before lostProber, which touches only this engine's own state.
        hold.unlock();
        lostProber(error, decided);
        return;
    }
    std::vector<uint8_t> reply;
    for (;;) {
        bool truncated = false;
        Kind kind{};
        Verdicts verdicts;
        const long size = receiveMessage(ch.fd, &reply, &truncated);
        if (size <= 0 || truncated || !decodeKind(reply.data(), reply.size(), &kind) || kind != Kind::Verdicts ||
            !decodeVerdicts(reply.data(), reply.size(), &verdicts)) {
            const int error = size < 0 ? errno : EBADMSG;
            hold.unlock();
            lostProber(error, decided);
            return;
        }
        for (const RemoteVerdict& remote : verdicts.decided) {
            deliver(remote, decided);
        }
        // Only the final message carries the counts. Adds were flushed before the request, so none
        // are unseen any more.
        if (verdicts.final) {
            m_waiting = static_cast<size_t>(verdicts.waiting);
            m_addedSinceReply = 0;
            m_identifiers = verdicts.identifiers;
            m_rate = verdicts.rate;
            return;
        }
    }
}

void RemoteEchoEngine::deliver(const RemoteVerdict& remote, std::vector<EchoVerdict>* decided)
{
    // Only keys handed over count: the prober cannot make up addresses.
    if (m_undecided.erase(remote.verdict.key) == 0) {
        return;
    }
    writeProbeLog(m_settings.log, remote.lines);
    decided->push_back(remote.verdict);
}

// The prober is gone (it cannot end before this program unless killed):
// no address can get an answer any more, as when the socket fails.
void RemoteEchoEngine::lostProber(int error, std::vector<EchoVerdict>* decided)
{
    m_lost = true;
    const std::string line = lostLine(error);
    // Each key gets its own log line and a kPingWaitFailed verdict with the same error.
    for (uint64_t key : m_undecided) {
        EchoVerdict verdict{key, kPingWaitFailed, {}};
        noteLost(&verdict.detail, error);
        writeProbeLog(m_settings.log, line);
        decided->push_back(verdict);
    }
    m_undecided.clear();
    // Unsent adds are dropped, since their keys have just been decided here.
    m_pendingAdds.clear();
    m_waiting = 0;
    m_addedSinceReply = 0;
}
