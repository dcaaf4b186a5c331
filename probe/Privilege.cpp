#include "probe/Privilege.h"

#include "probe/IcmpSocket.h"

#include <cerrno>
#include <cstring>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Why dropping everything after the socket is enough. Both programs are
// installed with cap_net_raw+ep so that any user can send ICMP echo. The
// dialog loads code its environment chooses (QT_PLUGIN_PATH,
// QT_QPA_PLATFORM_PLUGIN_PATH, -platformpluginpath, styles, themes, input
// methods), and Qt refuses only set-uid programs, not file capabilities; both
// programs parse workbooks anyone may have written. So the capability must be
// gone before any of that runs: the socket is the one thing it is needed
// for, and a socket once opened keeps working without it. What stays is that
// one ICMP socket, no right to open any other raw or packet socket.
//
// A user other than root gets all their capabilities from the file, none of
// their own: every set is emptied. Root keeps what root has anyway, less
// CAP_NET_RAW, so that a sweep run by root parses and saves with no more
// network right than anyone else's.

namespace {

constexpr int kCapabilityWords = 2;  // _LINUX_CAPABILITY_VERSION_3 holds 64 bits in two words

bool readCapabilities(__user_cap_data_struct (&data)[kCapabilityWords])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool writeCapabilities(__user_cap_data_struct (&data)[kCapabilityWords])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

bool isRoot()
{
    return ::getuid() == 0 && ::geteuid() == 0;
}

bool holdsCapability(const __user_cap_data_struct (&data)[kCapabilityWords], int capability)
{
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// The bounding set limits what any later exec could gain; lowering it takes
// CAP_SETPCAP, which only root holds, so for everyone else the emptied
// permitted set is the limit.
void lowerBoundingSet(bool everything)
{
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
        if (everything || capability == CAP_NET_RAW) {
            ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
        }
    }
}

std::string failed(const char* what)
{
    return std::string("cannot drop the capabilities after opening the ICMP socket: ") + what + ": " +
           std::strerror(errno);
}

bool dropCapabilities(std::string* why)
{
    __user_cap_data_struct data[kCapabilityWords] = {};
    if (!readCapabilities(data)) {
        *why = failed("capget");
        return false;
    }
    const bool everything = !isRoot();
    if (holdsCapability(data, CAP_SETPCAP)) {
        lowerBoundingSet(everything);
    }
    // Ambient capabilities would survive an exec of an unprivileged program.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        *why = failed("clearing the ambient set");
        return false;
    }
    if (everything) {
        data[0] = data[1] = {};
    } else {
        const __u32 bit = 1u << (CAP_NET_RAW % 32);
        __user_cap_data_struct& word = data[CAP_NET_RAW / 32];
        word.effective &= ~bit;
        word.permitted &= ~bit;
        word.inheritable &= ~bit;
    }
    if (!writeCapabilities(data)) {
        *why = failed("capset");
        return false;
    }
    return true;
}

}  // namespace

bool reserveIcmpSocketAndDropPrivilege(std::string* why)
{
    reserveIcmpSocket();
    return dropCapabilities(why);
}
