#include "probe/ProbeSystem.h"
#include "probe/RouteTable.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/errqueue.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

ProbeSystem realSystem;
std::atomic<ProbeSystem*> activeSystem{&realSystem};

}  // namespace

int ProbeSystem::openSocket(int type)
{
    return ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
}

int ProbeSystem::setOption(int fd, int level, int name, int value)
{
    return ::setsockopt(fd, level, name, &value, sizeof value);
}

int ProbeSystem::setOptionBytes(int fd, int level, int name, const void* value, size_t size)
{
    return ::setsockopt(fd, level, name, value, static_cast<socklen_t>(size));
}

int ProbeSystem::getOption(int fd, int level, int name, int* value)
{
    socklen_t size = sizeof *value;
    return ::getsockopt(fd, level, name, value, &size);
}

int ProbeSystem::localPort(int fd, uint16_t* networkOrderPort)
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        return -1;
    }
    *networkOrderPort = local.sin_port;
    return 0;
}

ssize_t ProbeSystem::sendTo(int fd, const void* data, size_t size, const sockaddr_in& to)
{
    return ::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

namespace {

int64_t nanoseconds(const timespec& t)
{
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t clockNs(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return nanoseconds(now);
}

// The kernel stamps a datagram with the wall clock; the probe measures on the
// monotonic one. How long ago it arrived is the same on both, so the stamp is
// carried over by that age (never negative, should the wall clock step back).
int64_t monotonicFromWallStamp(const timespec& stamp)
{
    const int64_t wallNow = clockNs(CLOCK_REALTIME);
    const int64_t monotonicNow = clockNs(CLOCK_MONOTONIC);
    int64_t age = wallNow - nanoseconds(stamp);
    if (age < 0) {
        age = 0;
    }
    return monotonicNow - age;
}

// Room for every control message we ask for (TTL, timestamp, drop count,
// extended error with its offender), with some to spare.
constexpr size_t kControlSpace = 256;

// One message into data, with the sender (or, from the error queue, the
// destination) in *peer and control messages in control.
msghdr messageFor(iovec* part, sockaddr_in* peer, char* control)
{
    msghdr message{};
    message.msg_name = peer;
    message.msg_namelen = sizeof *peer;
    message.msg_iov = part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = kControlSpace;
    return message;
}

}  // namespace

ssize_t ProbeSystem::receive(int fd, Datagram* datagram)
{
    iovec part{datagram->data, datagram->capacity};
    alignas(cmsghdr) char control[kControlSpace];
    msghdr message = messageFor(&part, &datagram->from, control);
    const ssize_t size = ::recvmsg(fd, &message, MSG_DONTWAIT);
    datagram->ttl = -1;
    datagram->receivedNs = -1;
    if (size < 0) {
        return size;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int ttl = 0;
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            datagram->ttl = ttl;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
                   c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            datagram->receivedNs = monotonicFromWallStamp(stamp);
        }
    }
    return size;
}

ssize_t ProbeSystem::receiveError(int fd, QueuedError* error)
{
    iovec part{error->data, error->capacity};
    alignas(cmsghdr) char control[kControlSpace];
    msghdr message = messageFor(&part, &error->destination, control);
    const ssize_t size = ::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (size < 0) {
        return size;
    }
    error->size = static_cast<size_t>(size);
    error->origin = 0;
    error->offender = in_addr{};
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR ||
            c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) {
            continue;
        }
        sock_extended_err extended{};
        std::memcpy(&extended, CMSG_DATA(c), sizeof extended);
        error->origin = extended.ee_origin;
        error->type = extended.ee_type;
        error->code = extended.ee_code;
        if (c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in))) {
            sockaddr_in offender{};
            std::memcpy(&offender, CMSG_DATA(c) + sizeof(sock_extended_err), sizeof offender);
            if (offender.sin_family == AF_INET) {
                error->offender = offender.sin_addr;
            }
        }
    }
    return size;
}

int64_t ProbeSystem::droppedDatagrams(int fd)
{
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &size) != 0 ||
        size < sizeof(uint32_t) * (SK_MEMINFO_DROPS + 1)) {
        return -1;
    }
    return info[SK_MEMINFO_DROPS];
}

int ProbeSystem::waitReadable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeoutMs);
    return ready > 0 ? 1 : ready;
}

int ProbeSystem::waitEvents(pollfd* entries, size_t count, int64_t timeoutNs)
{
    if (timeoutNs < 0) {
        timeoutNs = 0;
    }
    const timespec timeout{static_cast<time_t>(timeoutNs / 1000000000), static_cast<long>(timeoutNs % 1000000000)};
    for (size_t i = 0; i < count; ++i) {
        entries[i].revents = 0;
    }
    return ::ppoll(entries, count, &timeout, nullptr);
}

namespace {

// One route socket per thread, kept open: where the route table cannot
// answer, a sweep asks once per address, and a million addresses should not
// cost a million sockets.
struct RouteSocket {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    uint32_t sequence = 0;
    RouteSocket()
    {
        // The kernel answers a route question while it is asked; the limit
        // only keeps a sweep from hanging should it ever not.
        const timeval limit{1, 0};
        if (fd >= 0) {
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        }
    }
    ~RouteSocket()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

struct RouteRequest {
    nlmsghdr header;
    rtmsg route;
    char attributes[RTA_SPACE(sizeof(in_addr))];
};

// What the kernel's answer says: a unicast route with no gateway is a link
// the destination itself sits on.
bool answerIsOnLink(const nlmsghdr* answer)
{
    if (answer->nlmsg_type == NLMSG_ERROR) {
        // No route (ENETUNREACH and the like): the send fails at once,
        // without asking any neighbour.
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(answer));
        return error->error == 0;
    }
    if (answer->nlmsg_type != RTM_NEWROUTE) {
        return true;
    }
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(answer));
    if (route->rtm_type != RTN_UNICAST) {
        return false;
    }
    int length = static_cast<int>(RTM_PAYLOAD(answer));
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_GATEWAY || attribute->rta_type == RTA_VIA) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The routes read once and again on a change (RouteTable); the kernel is
// asked address by address only where that table cannot answer for it.
bool ProbeSystem::resolvesOnLink(in_addr destination)
{
    thread_local RouteTable table;
    if (table.known()) {
        return table.resolvesOnLink(destination);
    }
    return askKernelWhetherOnLink(destination);
}

bool askKernelWhetherOnLink(in_addr destination)
{
    thread_local RouteSocket routes;
    if (routes.fd < 0) {
        return true;
    }
    RouteRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++routes.sequence;
    request.route.rtm_family = AF_INET;
    request.route.rtm_dst_len = 32;
    auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                                NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = RTA_DST;
    attribute->rta_len = RTA_LENGTH(sizeof destination);
    std::memcpy(RTA_DATA(attribute), &destination, sizeof destination);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_LENGTH(sizeof destination);
    if (::send(routes.fd, &request, request.header.nlmsg_len, 0) < 0) {
        return true;
    }
    alignas(nlmsghdr) char answer[4096];
    for (;;) {
        const ssize_t size = ::recv(routes.fd, answer, sizeof answer, 0);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size < static_cast<ssize_t>(sizeof(nlmsghdr))) {
            return true;
        }
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        // An answer left over from an earlier question is skipped.
        if (header->nlmsg_seq == routes.sequence && NLMSG_OK(header, static_cast<unsigned>(size))) {
            return answerIsOnLink(header);
        }
    }
}

int64_t ProbeSystem::monotonicNs()
{
    return clockNs(CLOCK_MONOTONIC);
}

uint64_t ProbeSystem::monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void ProbeSystem::closeSocket(int fd)
{
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

ProbeSystem& activeProbeSystem()
{
    return *activeSystem.load();
}

ScopedProbeSystem::ScopedProbeSystem(ProbeSystem& replacement) : m_previous(activeSystem.exchange(&replacement)) {}

ScopedProbeSystem::~ScopedProbeSystem()
{
    activeSystem.store(m_previous);
}
