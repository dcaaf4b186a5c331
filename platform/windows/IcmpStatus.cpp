#include "platform/windows/IcmpStatus.h"

#include <cerrno>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <ipexport.h>

namespace windows {
namespace {

constexpr uint8_t kUnreachable = 3;
constexpr uint8_t kSourceQuench = 4;
constexpr uint8_t kTimeExceeded = 11;
constexpr uint8_t kParameterProblem = 12;

EchoStatus icmpError(uint8_t type, uint8_t code)
{
    return {EchoStatus::Kind::IcmpError, type, code, 0};
}

EchoStatus failure(int error)
{
    return {EchoStatus::Kind::Failure, 0, 0, error};
}

}  // namespace

// Windows turns each ICMP error it receives for a request into one of these
// codes; the type and code are the ones RFC 792 gives that error, which the
// Linux probe reads from the packet itself. Failures of the local stack get
// the errno Linux's sendto gives for the same refusal.
EchoStatus echoStatus(unsigned long status)
{
    switch (status) {
    case IP_SUCCESS:
        return {EchoStatus::Kind::Reply, 0, 0, 0};
    case IP_REQ_TIMED_OUT:
        return {EchoStatus::Kind::NoReply, 0, 0, 0};
    case IP_DEST_NET_UNREACHABLE:
        return icmpError(kUnreachable, 0);
    case IP_DEST_HOST_UNREACHABLE:
        return icmpError(kUnreachable, 1);
    case IP_DEST_PROT_UNREACHABLE:
        return icmpError(kUnreachable, 2);
    case IP_DEST_PORT_UNREACHABLE:
        return icmpError(kUnreachable, 3);
    case IP_PACKET_TOO_BIG:
        return icmpError(kUnreachable, 4);
    case IP_BAD_ROUTE:
        return icmpError(kUnreachable, 5);
    case IP_SOURCE_QUENCH:
        return icmpError(kSourceQuench, 0);
    case IP_TTL_EXPIRED_TRANSIT:
        return icmpError(kTimeExceeded, 0);
    case IP_TTL_EXPIRED_REASSEM:
        return icmpError(kTimeExceeded, 1);
    case IP_PARAM_PROBLEM:
    case IP_BAD_OPTION:
        return icmpError(kParameterProblem, 0);
    case IP_BUF_TOO_SMALL:
    case IP_NO_RESOURCES:
        return failure(ENOBUFS);
    case IP_OPTION_TOO_BIG:
        return failure(EMSGSIZE);
    case IP_BAD_REQ:
    case IP_BAD_DESTINATION:
        return failure(EINVAL);
    case IP_HW_ERROR:
        return failure(EIO);
    case IP_GENERAL_FAILURE:
    default:
        // What Windows (and Wine) answer when the stack refuses to send at
        // all, as a blackhole or prohibit route makes Linux's sendto fail
        // with EINVAL.
        return failure(EINVAL);
    }
}

}  // namespace windows
