#pragma once

#include "probe/Probe.h"
#include "probe/TcpCheck.h"

#include <cstdint>
#include <string>

// How a probe went, in words, for reports and logs: the same words wherever
// a verdict is explained.

// Why an address is unreachable ("no reply within 5 s", "reply after
// 1300 ms", "ICMP destination unreachable from ..."); empty for a reachable
// one.
std::string unreachableReason(int resultCode, const ProbeDetail& detail);

// "answered" or "unanswered" for the uncounted request an address got before
// its counted ones; empty when it got none.
const char* warmUpText(int outcome);

// A round-trip time in milliseconds, three decimals.
std::string rttText(int64_t microseconds);

// A dotted quad from an address in network byte order.
std::string addressText(uint32_t address);

// What --tcp-check found at an address: "22 accepted", "22 refused", "no
// answer"; empty when it was not checked.
std::string tcpAnswerText(const TcpCheckResult& result);

// What a TCP answer adds to the reason an address is unreachable: "TCP 22
// answered: the host is up and ignores ping", or "the host is up" alone when
// some echo replies came, too late; empty when no port answered.
std::string tcpHintText(const TcpCheckResult& result, const ProbeDetail& detail);
