/*
 * Probes one IPv4 address with echo requests and writes a log line for each step. PingHost resets
 * the caller's detail and hands the whole probe to the prober when a prober channel is open.
 * Otherwise it opens a socket, runs probeWithSocket and closes the socket again. probeWithSocket
 * parses the address, may send one uncounted warm-up request, then sends kEchoAttempts counted
 * requests one after another through attemptEcho, stopping at the first that is not reachable.
 * Waits are cut into slices of at most kCancelPollMs, so a set cancel flag ends the probe within
 * about that time.
 */
#include "probe/IcmpPacket.h"
#include "probe/IcmpSocket.h"
#include "probe/Ipv4Text.h"
#include "probe/ProbeLog.h"
#include "probe/ProbeSystem.h"
#include "probe/ProberClient.h"

#include <cerrno>

namespace {

// How often a waiting probe looks at its cancel flag.
constexpr uint64_t kCancelPollMs = 100;

bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load();
}

void noteFailedCall(ProbeDetail* detail, const char* call, int error)
{
    detail->failedCall = call;
    detail->socketError = error;
}

// One request and the wait for its reply: 0, or the code that ends the probe.
int attemptEcho(const IcmpSocket& socket, const sockaddr_in& destination, const std::atomic<bool>* cancel,
                ProbeDetail* detail, const ProbeLogSink& log)
{
    // A cancelled probe reports kPingTimedOut; there is no separate code for cancelling.
    if (cancelled(cancel)) {
        return kPingTimedOut;
    }
    ProbeSystem& system = activeProbeSystem();
    // A failed send is logged but does not end the attempt. The wait below still runs and, unless
    // a matching datagram arrives, ends in a time-out.
    if (SendEchoRequest(socket, destination) < 0) {
        noteFailedCall(detail, "sendto", errno);
        writeProbeLog(log, logLine("sendto() error:%d\n", detail->socketError));
    }
    // It reads EchoRequestPacket, so it must follow the send with no other request built in
    // between.
    const EchoExpectation expected = expectationForLastRequest(socket, destination);
    const uint64_t deadline = system.monotonicMs() + static_cast<uint64_t>(kReplyWaitMs);
    for (;;) {
        if (cancelled(cancel)) {
            return kPingTimedOut;
        }
        const uint64_t now = system.monotonicMs();
        if (now >= deadline) {
            writeProbeLog(log, logLine("Request time out\n"));
            return kPingTimedOut;
        }
        // With 250 ms left the wait is 100 ms; with 30 ms left it is 30. Neither the deadline nor
        // a cancel goes unnoticed for longer than one slice.
        const uint64_t slice = deadline - now < kCancelPollMs ? deadline - now : kCancelPollMs;
        const int ready = system.waitReadable(socket.fd, static_cast<int>(slice));
        // An interrupted wait is retried. A slice that ends with nothing readable goes back to the
        // cancel and deadline checks.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            noteFailedCall(detail, "poll", errno);
            // A poll failed; the line keeps the log's words for a failed wait.
            writeProbeLog(log, logLine("select() error: %d\n", detail->socketError));
            return kPingWaitFailed;
        }
        if (ready == 0) {
            continue;
        }
        EchoReply reply;
        const uint32_t sendTime = ReceiveEchoReply(socket, expected, &reply);
        switch (reply.verdict) {
        // A datagram that is not ours is consumed, and the wait goes on towards the same deadline.
        case ReplyVerdict::Unrelated:
            continue;
        case ReplyVerdict::ReceiveFailed:
            noteFailedCall(detail, "recvfrom", reply.error);
            writeProbeLog(log, logLine("recvfrom() error:%d\n", reply.error));
            return kPingWaitFailed;
        // An ICMP error about our request ends the probe as a time-out. The refusing host and the
        // error's type and code are kept in detail.
        case ReplyVerdict::RequestRefused:
            detail->icmpError = true;
            detail->errorFrom = reply.from.s_addr;
            detail->errorType = reply.icmpType;
            detail->errorCode = reply.icmpCode;
            writeProbeLog(log, logLine("Request time out\n"));
            return kPingTimedOut;
        case ReplyVerdict::Answer:
            break;
        }
        // The difference is taken in 32 bits and read as signed, so it stays right across the
        // tick's wrap: sent at 0xFFFFFFF0 and received at 0x00000010 gives 32 ms. addReply gets
        // that value times 1000.
        const uint32_t elapsed = tickCount() - sendTime;
        detail->addReply(int64_t{static_cast<int32_t>(elapsed)} * 1000);
        writeProbeLog(log, logLine("Reply from %s: bytes=%d time=%ldms TTL=%d\n", dottedQuad(reply.from).c_str(),
                                   static_cast<int>(kEchoDataSize), static_cast<long>(static_cast<int32_t>(elapsed)),
                                   reply.ttl));
        // A reply slower than kSlowestReplyMs returns kPingTooSlow. probeWithSocket stops on it
        // like any other result that is not kPingReachable.
        return elapsed > static_cast<uint32_t>(kSlowestReplyMs) ? kPingTooSlow : kPingReachable;
    }
}

// The uncounted request: sent, and its answer awaited for the gap at most.
// Whatever becomes of it decides nothing and prints nothing.
void warmUpEcho(const IcmpSocket& socket, const sockaddr_in& destination, const std::atomic<bool>* cancel,
                ProbeDetail* detail)
{
    // It builds its own packet rather than using EchoRequestPacket, but it takes its identifier
    // and sequence from the shared counters. The counted requests that follow therefore get fresh
    // numbers.
    ProbeSystem& system = activeProbeSystem();
    uint8_t packet[kEchoRequestSize];
    EchoExpectation expected;
    expected.identifier = static_cast<uint16_t>(echoIdentifierCounter++);
    expected.sequence = static_cast<uint16_t>(echoSequenceCounter++);
    expected.sendTime = tickCount();
    expected.destination = destination.sin_addr;
    buildEchoRequest(packet, expected.identifier, expected.sequence, expected.sendTime);
    // A failed send returns before detail->warmUp is set, so the field keeps the value PingHost
    // reset it to.
    if (system.sendTo(socket.fd, packet, sizeof packet, destination) < 0) {
        return;
    }
    kernelEchoIdentifier(socket, &expected.identifier);
    detail->warmUp = kWarmUpUnanswered;
    const uint64_t deadline = system.monotonicMs() + kWarmUpGapMs;
    uint8_t buffer[kReceiveBufferSize];
    // Unlike attemptEcho, this loop ignores failed receives and stops quietly on a cancel or a
    // failed wait. Each wait covers the whole remaining gap. Every datagram read here, matching or
    // not, is gone from the socket's queue.
    while (!cancelled(cancel)) {
        const uint64_t now = system.monotonicMs();
        if (now >= deadline) {
            return;
        }
        const int ready = system.waitReadable(socket.fd, static_cast<int>(deadline - now));
        if (ready < 0 && errno != EINTR) {
            return;
        }
        if (ready <= 0) {
            continue;
        }
        ProbeSystem::Datagram datagram;
        datagram.data = buffer;
        datagram.capacity = sizeof buffer;
        const ssize_t size = system.receive(socket.fd, &datagram);
        if (size < 0) {
            continue;
        }
        const EchoReply reply = classifyDatagram(buffer, static_cast<size_t>(size), socket.kind == IcmpSocketKind::Raw,
                                                 datagram.from.sin_addr, datagram.ttl, expected);
        // Only an Answer marks the warm-up answered; an ICMP error about it leaves
        // kWarmUpUnanswered.
        if (reply.verdict == ReplyVerdict::Answer) {
            detail->warmUp = kWarmUpAnswered;
            return;
        }
    }
}

int probeWithSocket(const IcmpSocket& socket, const char* text, const std::atomic<bool>* cancel, bool warmUp,
                    ProbeDetail* detail, const ProbeLogSink& log)
{
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    // An address that does not parse is reported before anything is sent; a null text prints as
    // empty.
    if (!parseDottedQuad(text, &destination.sin_addr)) {
        writeProbeLog(log, logLine("Host not found: %s\n", text ? text : ""));
        return kPingHostNotFound;
    }
    writeProbeLog(log, logLine("Pinging %s with %d bytes of data: \n", dottedQuad(destination.sin_addr).c_str(),
                               static_cast<int>(kEchoDataSize)));
    if (warmUp) {
        warmUpEcho(socket, destination, cancel, detail);
    }
    // Every attempt must come back reachable; the first other result becomes the probe's result.
    for (int attempt = 0; attempt < kEchoAttempts; ++attempt) {
        const int result = attemptEcho(socket, destination, cancel, detail, log);
        if (result != kPingReachable) {
            return result;
        }
    }
    return kPingReachable;
}

}  // namespace

int PingHost(const char* text, const std::atomic<bool>* cancel, ProbeDetail* detail, bool warmUp,
             const ProbeLogSink& log)
{
    // A null detail is replaced by a local one, so the code below can always write to it. The
    // reset keeps nothing from an earlier probe.
    ProbeDetail unused;
    if (!detail) {
        detail = &unused;
    }
    *detail = ProbeDetail();
    // With a prober channel open, the probe runs there and no socket is opened here.
    if (proberChannel() >= 0) {
        return pingThroughProber(text, cancel, detail, warmUp, log);
    }
    IcmpSocket socket = openIcmpSocket();
    if (socket.fd < 0) {
        noteFailedCall(detail, "socket", socket.rawError);
        return kPingNoSocket;
    }
    const int result = probeWithSocket(socket, text, cancel, warmUp, detail, log);
    // closeIcmpSocket hands a borrowed reserved socket back, draining its queue, rather than
    // closing it.
    closeIcmpSocket(&socket);
    return result;
}
