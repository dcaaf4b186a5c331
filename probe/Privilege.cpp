#include "probe/Privilege.h"

#include "probe/IcmpSocket.h"
#include "probe/ProberClient.h"
#include "probe/ProberServer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Why the socket lives in a process of its own. Both programs are installed
// with cap_net_raw+ep so that any user can send ICMP echo. The dialog loads
// code its environment chooses (QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH,
// -platformpluginpath, styles, themes, input methods; GTK modules through a
// theme), and Qt refuses only set-uid programs, not file capabilities; both
// programs parse workbooks anyone may have written and run the
// administrator's hooks. Dropping the capability is not enough: an open raw
// socket keeps every power it had, IP_HDRINCL included (the kernel checks no
// capability for that option), so code in a process that holds one can
// spoof any source address and read every ICMP packet the machine gets.
//
// So the first thing main does is open the socket, fork the prober and close
// the socket in the program. A fork, not a helper program: the prober is the
// same code, started before anything has read the environment, the
// arguments or a file, so there is no second privileged executable that any
// user could start with a parent, descriptors and environment of their own
// making, and no installed path to trust. The prober reads only its fixed
// requests (ProberProtocol.h), is not dumpable (its socket cannot be taken
// through /proc or ptrace) and ends with the program.
//
// A user other than root gets all their capabilities from the file, none of
// their own: both processes empty every set. Root's program keeps what root
// has anyway, less CAP_NET_RAW, and leaves root's bounding set alone, so a
// hook root runs has root's rights, ping's included; root's prober keeps only
// CAP_NET_ADMIN, which lets it grow its receive buffer past rmem_max for the
// highest rates.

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
// CAP_SETPCAP, which a user other than root holds only when a service gave
// it, so mostly the emptied permitted set is the limit.
void lowerBoundingSet()
{
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
        ::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    }
}

std::string failed(const char* what)
{
    return std::string("cannot drop the capabilities after opening the ICMP socket: ") + what + ": " +
           std::strerror(errno);
}

bool clearAmbient(std::string* why)
{
    // Ambient capabilities would survive an exec of an unprivileged program.
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        *why = failed("clearing the ambient set");
        return false;
    }
    return true;
}

// Keeps of the capabilities held only those in keep (by word and bit), in
// the effective and permitted sets; the inheritable set is emptied.
bool keepOnly(const __u32 (&keep)[kCapabilityWords], std::string* why)
{
    __user_cap_data_struct data[kCapabilityWords] = {};
    if (!readCapabilities(data)) {
        *why = failed("capget");
        return false;
    }
    if (!clearAmbient(why)) {
        return false;
    }
    for (int word = 0; word < kCapabilityWords; ++word) {
        data[word].effective &= keep[word];
        data[word].permitted &= keep[word];
        data[word].inheritable = 0;
    }
    if (!writeCapabilities(data)) {
        *why = failed("capset");
        return false;
    }
    return true;
}

__u32 bitOf(int capability)
{
    return 1u << (capability % 32);
}

bool dropProgramCapabilities(std::string* why)
{
    if (isRoot()) {
        __u32 keep[kCapabilityWords] = {~0u, ~0u};
        keep[CAP_NET_RAW / 32] &= ~bitOf(CAP_NET_RAW);
        return keepOnly(keep, why);
    }
    __user_cap_data_struct data[kCapabilityWords] = {};
    if (readCapabilities(data) && holdsCapability(data, CAP_SETPCAP)) {
        lowerBoundingSet();
    }
    const __u32 none[kCapabilityWords] = {0, 0};
    return keepOnly(none, why);
}

}  // namespace

bool dropProberCapabilities(std::string* why)
{
    __u32 keep[kCapabilityWords] = {0, 0};
    if (isRoot()) {
        keep[CAP_NET_ADMIN / 32] = bitOf(CAP_NET_ADMIN);
    }
    return keepOnly(keep, why);
}

namespace {

pid_t proberPid = -1;

// At the program's end the prober goes with it, and is reaped here rather
// than left to init: its time and memory are then counted as the program's,
// as any tool that measures the program expects.
void endProber()
{
    const int channel = proberChannel();
    setProberChannel(-1);
    if (channel >= 0) {
        ::close(channel);
    }
    if (proberPid > 0) {
        ::kill(proberPid, SIGKILL);
        ::waitpid(proberPid, nullptr, 0);
        proberPid = -1;
    }
}

}  // namespace

bool startProberAndDropPrivilege(std::string* why)
{
    reserveIcmpSocket();
    int channel = -1;
    proberPid = forkProber(&channel);
    if (proberPid < 0) {
        *why = std::string("cannot start the process that holds the ICMP socket: ") + std::strerror(errno);
        return false;
    }
    closeReservedIcmpSocket();
    setProberChannel(channel);
    std::atexit(endProber);
    return dropProgramCapabilities(why);
}
