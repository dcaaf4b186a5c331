// The echo engine's face (probe/EchoEngine.h) on Windows, over the system's
// ICMP service: IcmpSendEcho2 needs no privilege, so there is no prober
// process; each request completes by an APC on the thread that runs the
// engine, so any number are in flight on one thread without a wait on 64
// handles at a time. The rule is the Linux engine's: one uncounted request,
// then three counted ones, each answered within 5 s and in at most 1000 ms,
// the first failure deciding.

#include "probe/EchoEngine.h"

#include "platform/windows/IcmpStatus.h"
#include "probe/EchoBackend.h"
#include "probe/IcmpPacket.h"
#include "probe/ProbeLog.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winternl.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <list>

namespace {

using Clock = std::chrono::steady_clock;

// Time for the system to deliver the completions of requests that are
// abandoned, once the handle closes, before their buffers are given back.
constexpr auto kDrainLimit = std::chrono::milliseconds(kReplyWaitMs + 1000);

struct Probe;

std::string dottedText(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &address, text, sizeof text) ? text : "?";
}

// One request under way: the system writes its reply into buffer and then
// calls back with this as context, so it lives until that call.
struct Request {
    Probe* probe = nullptr;  // null once its probe was cancelled
    bool warmUp = false;
    Clock::time_point sentAt;
    uint8_t data[kEchoDataSize] = {};
    // What IcmpSendEcho2 asks of an asynchronous reply buffer: a reply, the
    // data, 8 bytes for an ICMP error and the status block.
    alignas(8) uint8_t buffer[sizeof(ICMP_ECHO_REPLY) + kEchoDataSize + 8 + sizeof(IO_STATUS_BLOCK)] = {};
};

struct Probe {
    uint64_t key = 0;
    in_addr address{};
    ProbeDetail detail;
    std::string lines;
    int answered = 0;
    bool started = false;
    bool decided = false;
};

class IcmpEchoBackend;

struct Completion {
    IcmpEchoBackend* engine;
    Request* request;
};

class IcmpEchoBackend : public EchoBackend {
public:
    explicit IcmpEchoBackend(EchoSettings settings) : m_settings(std::move(settings)) {}
    ~IcmpEchoBackend() override;

    bool open(std::string* why) override;
    void add(uint64_t key, const std::string& text) override;
    size_t undecided() const override { return m_probes.size() - m_decidedCount; }
    size_t waiting() const override { return m_waiting.size(); }
    size_t identifiers() const override { return 1; }
    double rate() const override { return m_settings.rate; }
    void run(std::chrono::nanoseconds maxWait, std::vector<EchoVerdict>* decided) override;
    void cancel(std::vector<EchoVerdict>* decided) override;
    void trim() override;

    void completed(Request* request);

private:
    void send(Probe* probe, bool warmUp, Clock::time_point now);
    void judgeReply(Probe* probe, Request* request);
    void judgeStatus(Probe* probe, unsigned long status, uint32_t from, bool warmUp);
    void decide(Probe* probe, int result);
    void startDue(Clock::time_point now);
    Clock::duration pace() const;

    EchoSettings m_settings;
    HANDLE m_icmp = INVALID_HANDLE_VALUE;
    unsigned long m_openError = 0;
    std::deque<Probe> m_probes;  // stable addresses: requests point at them
    size_t m_decidedCount = 0;
    std::deque<Probe*> m_waiting;  // added, not started
    std::deque<std::pair<Probe*, bool>> m_due;  // answered, next request (warm-up or not)
    std::list<Request> m_requests;  // under way, or abandoned and still awaited
    size_t m_inFlight = 0;  // probes with a request under way
    Clock::time_point m_nextSend{};
    std::vector<EchoVerdict> m_decided;
    uint32_t m_serial = 0;
};

void NTAPI onCompletion(void* context, IO_STATUS_BLOCK*, ULONG)
{
    auto* completion = static_cast<Completion*>(context);
    completion->engine->completed(completion->request);
    delete completion;
}

// MinGW declares the routine as FARPROC unless the NT headers came first;
// the system calls it as PIO_APC_ROUTINE either way.
FARPROC apcRoutine()
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&onCompletion));
}

IcmpEchoBackend::~IcmpEchoBackend()
{
    if (m_icmp == INVALID_HANDLE_VALUE) {
        return;
    }
    IcmpCloseHandle(m_icmp);
    // The system still holds the buffers of requests under way: wait for
    // their completions before they go.
    const auto until = Clock::now() + kDrainLimit;
    while (!m_requests.empty() && Clock::now() < until) {
        SleepEx(10, TRUE);
    }
}

bool IcmpEchoBackend::open(std::string* why)
{
    m_icmp = IcmpCreateFile();
    if (m_icmp != INVALID_HANDLE_VALUE) {
        return true;
    }
    m_openError = GetLastError();
    if (why) {
        *why = "IcmpCreateFile failed with Windows error " + std::to_string(m_openError);
    }
    return false;
}

void IcmpEchoBackend::add(uint64_t key, const std::string& text)
{
    m_probes.emplace_back();
    Probe& probe = m_probes.back();
    probe.key = key;
    if (m_icmp == INVALID_HANDLE_VALUE) {
        probe.detail.failedCall = "IcmpCreateFile";
        probe.detail.socketError = ENOSYS;
        decide(&probe, kPingNoSocket);
        return;
    }
    if (!parseDottedQuad(text.c_str(), &probe.address)) {
        probe.lines += logLine("Host not found: %s\n", text.c_str());
        decide(&probe, kPingHostNotFound);
        return;
    }
    m_waiting.push_back(&probe);
}

Clock::duration IcmpEchoBackend::pace() const
{
    const double rate = std::clamp(m_settings.rate, 1.0, kMaxEchoRate);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
}

// Each request carries data of its own (the probe's key and a serial
// number), and only a reply that brings it back counts.
void IcmpEchoBackend::send(Probe* probe, bool warmUp, Clock::time_point now)
{
    Request& request = m_requests.emplace_back();
    request.probe = probe;
    request.warmUp = warmUp;
    const uint32_t serial = ++m_serial;
    std::memcpy(request.data, &probe->key, sizeof probe->key);
    std::memcpy(request.data + sizeof probe->key, &serial, sizeof serial);
    for (size_t i = sizeof probe->key + sizeof serial; i < kEchoDataSize; ++i) {
        request.data[i] = static_cast<uint8_t>('a' + i % 23);
    }
    request.sentAt = now;
    const DWORD timeout = static_cast<DWORD>(warmUp ? kWarmUpGapMs : kReplyWaitMs);
    auto* completion = new Completion{this, &request};
    const DWORD result =
        IcmpSendEcho2(m_icmp, nullptr, apcRoutine(), completion,
                      probe->address.s_addr, request.data, static_cast<WORD>(kEchoDataSize), nullptr,
                      request.buffer, sizeof request.buffer, timeout);
    const DWORD error = result == 0 ? GetLastError() : ERROR_IO_PENDING;
    if (error == ERROR_IO_PENDING) {
        return;
    }
    // Refused at once: no completion will come.
    delete completion;
    m_requests.pop_back();
    judgeStatus(probe, error, 0, warmUp);
}

void IcmpEchoBackend::completed(Request* request)
{
    Probe* probe = request->probe;
    if (probe && !probe->decided) {
        judgeReply(probe, request);
    }
    m_requests.remove_if([request](const Request& r) { return &r == request; });
}

void IcmpEchoBackend::judgeReply(Probe* probe, Request* request)
{
    const auto elapsed = Clock::now() - request->sentAt;
    const DWORD count = IcmpParseReplies(request->buffer, sizeof request->buffer);
    if (count == 0) {
        judgeStatus(probe, GetLastError(), 0, request->warmUp);
        return;
    }
    const auto* reply = reinterpret_cast<const ICMP_ECHO_REPLY*>(request->buffer);
    if (reply->Status != IP_SUCCESS) {
        judgeStatus(probe, reply->Status, reply->Address, request->warmUp);
        return;
    }
    // A reply that names another host or brings back other data answers
    // some other request: as on Linux, it is no answer to this one.
    const bool ours = reply->Address == probe->address.s_addr && reply->DataSize == kEchoDataSize &&
                      std::memcmp(reply->Data, request->data, kEchoDataSize) == 0;
    if (!ours) {
        judgeStatus(probe, IP_REQ_TIMED_OUT, 0, request->warmUp);
        return;
    }
    if (request->warmUp) {
        probe->detail.warmUp = kWarmUpAnswered;
        m_due.emplace_back(probe, false);
        return;
    }
    const int64_t micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    if (micros > kReplyWaitMs * 1000) {
        judgeStatus(probe, IP_REQ_TIMED_OUT, 0, false);
        return;
    }
    probe->detail.addReply(micros);
    probe->lines += logLine("Reply from %s: bytes=%d time=%ldms TTL=%d\n", dottedText(probe->address).c_str(),
                            static_cast<int>(kEchoDataSize), static_cast<long>(micros / 1000),
                            static_cast<int>(reply->Options.Ttl));
    if (micros / 1000 > kSlowestReplyMs) {
        decide(probe, kPingTooSlow);
    } else if (++probe->answered == kEchoAttempts) {
        decide(probe, kPingReachable);
    } else {
        m_due.emplace_back(probe, false);
    }
}

void IcmpEchoBackend::judgeStatus(Probe* probe, unsigned long status, uint32_t from, bool warmUp)
{
    if (warmUp) {
        // It decides nothing, whatever became of it.
        probe->detail.warmUp = status == IP_SUCCESS ? kWarmUpAnswered : kWarmUpUnanswered;
        m_due.emplace_back(probe, false);
        return;
    }
    const windows::EchoStatus meaning = windows::echoStatus(status);
    switch (meaning.kind) {
    case windows::EchoStatus::Kind::Reply:
    case windows::EchoStatus::Kind::NoReply:
        break;
    case windows::EchoStatus::Kind::IcmpError:
        probe->detail.icmpError = true;
        probe->detail.errorFrom = from;
        probe->detail.errorType = meaning.icmpType;
        probe->detail.errorCode = meaning.icmpCode;
        break;
    case windows::EchoStatus::Kind::Failure:
        probe->lines += logLine("IcmpSendEcho2() error:%lu\n", status);
        probe->detail.failedCall = "IcmpSendEcho2";
        probe->detail.socketError = meaning.error;
        break;
    }
    probe->lines += logLine("Request time out\n");
    decide(probe, kPingTimedOut);
}

void IcmpEchoBackend::decide(Probe* probe, int result)
{
    if (probe->decided) {
        return;
    }
    probe->decided = true;
    ++m_decidedCount;
    if (probe->started) {
        --m_inFlight;
    }
    m_decided.push_back({probe->key, result, probe->detail});
    if (m_settings.keyedLog) {
        m_settings.keyedLog(probe->key, probe->lines);
    } else {
        writeProbeLog(m_settings.log, probe->lines);
    }
    probe->lines.clear();
    probe->lines.shrink_to_fit();
}

// Answered addresses' next requests first: their waits are short; then new
// addresses while the window has room, all at the asked pace.
void IcmpEchoBackend::startDue(Clock::time_point now)
{
    const Clock::duration step = pace();
    // A late wake-up sends what fell due meanwhile, but no burst beyond it.
    m_nextSend = std::max(m_nextSend, now - std::chrono::milliseconds(1));
    while (m_nextSend <= now) {
        if (!m_due.empty()) {
            const auto [probe, warmUp] = m_due.front();
            m_due.pop_front();
            if (!probe->decided) {
                send(probe, warmUp, now);
                m_nextSend += step;
            }
            continue;
        }
        if (m_waiting.empty() || m_inFlight >= static_cast<size_t>(std::max(m_settings.window, 1))) {
            break;
        }
        Probe* probe = m_waiting.front();
        m_waiting.pop_front();
        probe->started = true;
        ++m_inFlight;
        probe->lines += logLine("Pinging %s with %d bytes of data: \n", dottedText(probe->address).c_str(),
                                static_cast<int>(kEchoDataSize));
        send(probe, m_settings.warmUp, now);
        m_nextSend += step;
    }
}

void IcmpEchoBackend::run(std::chrono::nanoseconds maxWait, std::vector<EchoVerdict>* decided)
{
    const auto until = Clock::now() + maxWait;
    for (;;) {
        const auto now = Clock::now();
        startDue(now);
        if (!m_decided.empty() || now >= until) {
            break;
        }
        const bool more = !m_due.empty() || !m_waiting.empty();
        const auto wakeAt = more ? std::min(until, m_nextSend) : until;
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wakeAt - now).count();
        // Alertable: the completions run inside this wait, on this thread.
        SleepEx(static_cast<DWORD>(std::clamp<int64_t>(waitMs, 0, 1000)), TRUE);
    }
    for (const EchoVerdict& verdict : m_decided) {
        decided->push_back(verdict);
    }
    m_decided.clear();
}

void IcmpEchoBackend::cancel(std::vector<EchoVerdict>* decided)
{
    for (Request& request : m_requests) {
        request.probe = nullptr;
    }
    for (Probe& probe : m_probes) {
        if (!probe.decided) {
            probe.decided = true;
            ++m_decidedCount;
            decided->push_back({probe.key, kPingTimedOut, probe.detail});
        }
    }
    for (const EchoVerdict& verdict : m_decided) {
        decided->push_back(verdict);
    }
    m_decided.clear();
    m_waiting.clear();
    m_due.clear();
    m_inFlight = 0;
}

void IcmpEchoBackend::trim()
{
    if (undecided() == 0 && m_requests.empty()) {
        m_probes.clear();
        m_decidedCount = 0;
    }
}

}  // namespace

std::unique_ptr<EchoBackend> EchoEngine::makeBackend(EchoSettings settings)
{
    return std::make_unique<IcmpEchoBackend>(std::move(settings));
}
