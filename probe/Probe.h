#pragma once

// The probe's public face: the address check (Ipv4Text.h), PingHost and its
// result codes, where the probe's log lines go, and whether this process may
// send ICMP at all.

#include "probe/Ipv4Text.h"

#include "probe/Address.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>

// Result codes of PingHost.
enum PingResult : int {
    kPingReachable = 0,
    kPingNoSocket = -1,      // neither a raw nor a datagram ICMP socket could be had
    kPingHostNotFound = -2,  // the text is no usable dotted quad
    kPingWaitFailed = -3,    // waiting for or receiving a reply failed
    kPingTimedOut = -4,      // no matching reply within 5 seconds
    kPingTooSlow = -5,       // a reply took more than 1000 ms
};

// The echo rule, the same for every address however it is probed: three
// requests one after another, each answered within kReplyWaitMs and in at
// most kSlowestReplyMs; the first failure decides.
constexpr int kEchoAttempts = 3;
constexpr int64_t kReplyWaitMs = 5000;
constexpr int64_t kSlowestReplyMs = 1000;

// The ICMP errors that can end a probe, by type, in words ("destination
// unreachable"); nullptr for any other type.
const char* icmpErrorName(int type);

// The uncounted request an address gets before its three counted ones.
enum WarmUpOutcome : int {
    kWarmUpNotSent = 0,
    kWarmUpUnanswered = 1,
    kWarmUpAnswered = 2,
};

// How one address's probe went, attempt by attempt, for reports: the result
// code alone cannot tell a silent host from a router's refusal, nor say how
// late a slow reply was. The verdict is the result code's, never this.
struct ProbeDetail {
    // A system call of the probe failed: its name and errno.
    const char* failedCall = nullptr;
    // Round-trip time of each reply, in microseconds; a reply is awaited 5 s
    // at most, so 32 bits hold it (and a sweep keeps one of these for every
    // distinct address, so its size counts).
    int32_t rttUs[kEchoAttempts] = {};
    uint32_t errorFrom = 0;  // the ICMP error's sender, network byte order (errorSender())
    int socketError = 0;
    uint8_t replies = 0;  // echo replies received, a too-slow one included
    // An ICMP error quoting one of the requests ended the probe.
    bool icmpError = false;
    uint8_t errorType = 0;
    uint8_t errorCode = 0;
    // What became of the uncounted request; it never changes the verdict.
    uint8_t warmUp = kWarmUpNotSent;

    Address errorSender() const { return Address::ipv4(errorFrom); }

    bool operator==(const ProbeDetail& other) const
    {
        return failedCall == other.failedCall && std::equal(rttUs, rttUs + kEchoAttempts, other.rttUs) &&
               errorFrom == other.errorFrom && socketError == other.socketError && replies == other.replies &&
               icmpError == other.icmpError && errorType == other.errorType && errorCode == other.errorCode &&
               warmUp == other.warmUp;
    }

    void addReply(int64_t microseconds)
    {
        if (replies < kEchoAttempts) {
            rttUs[replies++] = static_cast<int32_t>(std::clamp<int64_t>(microseconds, INT32_MIN, INT32_MAX));
        }
    }
};

// One address's verdict, under the key it was probed with.
struct EchoVerdict {
    uint64_t key = 0;
    int result = kPingTimedOut;  // a PingResult
    ProbeDetail detail;
};

// Where the probe's log goes ("Pinging ...", "Reply from ...", "Request time
// out", a failed call's "... error" line), always in whole lines. The echo
// engine hands over an address's whole block at once when it is decided, so
// another address's lines never land among them; PingHost, which probes one
// address at a time, hands over each line as it comes. No sink (an empty one)
// means standard output, flushed at once, since the log is read live while a
// sweep runs.
using ProbeLogSink = std::function<void(const std::string& lines)>;

// Three echo requests to the dotted quad in text; the first failure decides.
// When cancel is given and becomes true, the probe gives up within a fraction
// of a second and returns kPingTimedOut.
// detail, when given, is filled in as the probe goes.
// With warmUp, one uncounted request goes first and its answer is awaited
// for a short gap; whatever becomes of it, it decides nothing.
// log, when given, takes the probe's lines instead of standard output.
int PingHost(const char* text, const std::atomic<bool>* cancel = nullptr, ProbeDetail* detail = nullptr,
             bool warmUp = false, const ProbeLogSink& log = {});

// Whether this process may send ICMP echo at all; when not, why explains how
// to grant the right.
bool canSendIcmp(std::string* why = nullptr);
