/*
 * Turns a probe's result code and detail into the words that reports and logs use.
 * unreachableReason picks a sentence by result code. For a timeout it prefers an ICMP error, then
 * a failed socket call, then the plain wait limit. The other functions format the warm-up outcome,
 * a round-trip time, a TCP check answer and the hint it adds.
 */
#include "probe/ProbeText.h"

#include "probe/IcmpPacket.h"
#include "probe/Ipv4Text.h"

#include <cstdio>
#include <cstring>
#include <netinet/in.h>

std::string addressText(uint32_t address)
{
    in_addr in{};
    in.s_addr = address;
    return dottedQuad(in);
}

namespace {

// A code with no case here gives nullptr, and the text then shows the number alone.
const char* unreachableCodeText(int code)
{
    switch (code) {
    case 0:
        return "network unreachable";
    case 1:
        return "host unreachable";
    case 2:
        return "protocol unreachable";
    case 3:
        return "port unreachable";
    case 4:
        return "fragmentation needed";
    case 5:
        return "source route failed";
    case 6:
        return "destination network unknown";
    case 7:
        return "destination host unknown";
    case 9:
    case 10:
    case 13:
        return "administratively prohibited";
    default:
        return nullptr;
    }
}

// The ICMP error types that can end a probe (RFC 792).
constexpr uint8_t kDestinationUnreachable = 3;
constexpr uint8_t kTimeExceeded = 11;
constexpr uint8_t kParameterProblem = 12;

}  // namespace

const char* icmpErrorName(int type)
{
    switch (type) {
    case kDestinationUnreachable:
        return "destination unreachable";
    case kTimeExceeded:
        return "time exceeded";
    case kParameterProblem:
        return "parameter problem";
    default:
        return nullptr;
    }
}

namespace {

std::string icmpErrorText(const ProbeDetail& detail)
{
    const char* kind = icmpErrorName(detail.errorType);
    // An unknown type still gets a sentence: type 4 gives "ICMP error type 4 from ..., code N".
    std::string text = kind ? std::string("ICMP ") + kind : "ICMP error type " + std::to_string(detail.errorType);
    text += " from " + addressText(detail.errorFrom) + ", code " + std::to_string(detail.errorCode);
    // Code meanings are added only for type 3: type 3, code 1 ends in "(host unreachable)".
    const char* meaning = detail.errorType == 3 ? unreachableCodeText(detail.errorCode) : nullptr;
    return meaning ? text + " (" + meaning + ")" : text;
}

std::string socketErrorText(const ProbeDetail& detail)
{
    // Without the name of the failed call, the saved error number is not shown.
    if (!detail.failedCall) {
        return "socket error";
    }
    return std::string("socket error: ") + detail.failedCall + ": " + std::strerror(detail.socketError);
}

}  // namespace

std::string unreachableReason(int resultCode, const ProbeDetail& detail)
{
    switch (resultCode) {
    case kPingReachable:
        return {};
    case kPingHostNotFound:
        return "not a usable address";
    case kPingTooSlow:
        // The last reply's time in microseconds is cut to whole milliseconds: 1300500 becomes
        // "reply after 1300 ms". With no reply kept, the slowest allowed time is given as the
        // bound.
        return detail.replies > 0 ? "reply after " + std::to_string(detail.rttUs[detail.replies - 1] / 1000) + " ms"
                                  : "reply after more than " + std::to_string(kSlowestReplyMs) + " ms";
    case kPingTimedOut:
        if (detail.icmpError) {
            return icmpErrorText(detail);
        }
        if (detail.failedCall) {
            return socketErrorText(detail);
        }
        return "no reply within " + std::to_string(kReplyWaitMs / 1000) + " s";
    case kPingNoSocket:
    case kPingWaitFailed:
    // kPingNoSocket, kPingWaitFailed and any unknown code all come from a failed socket call.
    default:
        return socketErrorText(detail);
    }
}

const char* warmUpText(int outcome)
{
    switch (outcome) {
    case kWarmUpAnswered:
        return "answered";
    case kWarmUpUnanswered:
        return "unanswered";
    default:
        return "";
    }
}

std::string rttText(int64_t microseconds)
{
    char text[32];
    // Quotient and remainder by 1000 give milliseconds and three decimals: 12345 becomes "12.345".
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(microseconds / 1000),
                  static_cast<long long>(microseconds % 1000));
    return text;
}

std::string tcpAnswerText(const TcpCheckResult& result)
{
    switch (result.answer) {
    case TcpAnswer::Accepted:
        return std::to_string(result.port) + " accepted";
    case TcpAnswer::Refused:
        return std::to_string(result.port) + " refused";
    case TcpAnswer::Silent:
        return "no answer";
    case TcpAnswer::NotChecked:
        break;
    }
    // NotChecked falls out of the switch to the empty string.
    return {};
}

std::string tcpHintText(const TcpCheckResult& result, const ProbeDetail& detail)
{
    // A silent port or an unchecked address adds no hint.
    if (result.answer != TcpAnswer::Accepted && result.answer != TcpAnswer::Refused) {
        return {};
    }
    const std::string hint = "TCP " + std::to_string(result.port) + " answered: the host is up";
    // "ignores ping" is added only when no echo reply came at all.
    return detail.replies == 0 ? hint + " and ignores ping" : hint;
}
