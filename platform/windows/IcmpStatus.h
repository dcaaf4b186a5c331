#pragma once

#include <cstdint>

namespace windows {

// What an IP_STATUS code of IcmpSendEcho2 says, in the terms the Linux probe
// judges a request by, so that both platforms give an address the same
// result code and the same reason (probe/ProbeText.h) for the same event.
struct EchoStatus {
    enum class Kind {
        Reply,      // an echo reply came back
        NoReply,    // nothing came back within the wait
        IcmpError,  // a router or the host sent this ICMP error instead
        Failure,    // the request could not be sent or waited for
    };
    Kind kind = Kind::Failure;
    uint8_t icmpType = 0;
    uint8_t icmpCode = 0;
    int error = 0;  // for a failure: the errno that says the same
};

EchoStatus echoStatus(unsigned long status);

}  // namespace windows
