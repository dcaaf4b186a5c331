#include "ProbeSystem.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <linux/errqueue.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

ProbeSystem g_realSystem;
std::atomic<ProbeSystem*> g_activeSystem{&g_realSystem};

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

int ProbeSystem::waitEvents(int fd, int64_t timeoutNs, short* events)
{
    pollfd entry{fd, POLLIN, 0};
    if (timeoutNs < 0) {
        timeoutNs = 0;
    }
    const timespec timeout{static_cast<time_t>(timeoutNs / 1000000000), static_cast<long>(timeoutNs % 1000000000)};
    const int ready = ::ppoll(&entry, 1, &timeout, nullptr);
    *events = ready > 0 ? entry.revents : 0;
    return ready > 0 ? 1 : ready;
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
    return *g_activeSystem.load();
}

ScopedProbeSystem::ScopedProbeSystem(ProbeSystem& replacement) : m_previous(g_activeSystem.exchange(&replacement)) {}

ScopedProbeSystem::~ScopedProbeSystem()
{
    g_activeSystem.store(m_previous);
}
