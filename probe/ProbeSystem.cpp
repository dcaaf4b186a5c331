#include "ProbeSystem.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

ProbeSystem g_realSystem;
std::atomic<ProbeSystem*> g_activeSystem{&g_realSystem};

}  // namespace

int ProbeSystem::openSocket(int type) {
    return ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
}

int ProbeSystem::setOption(int fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value);
}

int ProbeSystem::localPort(int fd, uint16_t* networkOrderPort) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return -1;
    *networkOrderPort = local.sin_port;
    return 0;
}

ssize_t ProbeSystem::sendTo(int fd, const void* data, size_t size, const sockaddr_in& to) {
    return ::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

ssize_t ProbeSystem::receive(int fd, Datagram* datagram) {
    iovec part{datagram->data, datagram->capacity};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_name = &datagram->from;
    message.msg_namelen = sizeof datagram->from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(fd, &message, MSG_DONTWAIT);
    datagram->ttl = -1;
    if (size < 0)
        return size;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL &&
            c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int ttl = 0;
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
            datagram->ttl = ttl;
        }
    return size;
}

int ProbeSystem::waitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeoutMs);
    return ready > 0 ? 1 : ready;
}

uint64_t ProbeSystem::monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void ProbeSystem::closeSocket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

ProbeSystem& ActiveProbeSystem() {
    return *g_activeSystem.load();
}

ScopedProbeSystem::ScopedProbeSystem(ProbeSystem& replacement)
    : m_previous(g_activeSystem.exchange(&replacement)) {}

ScopedProbeSystem::~ScopedProbeSystem() {
    g_activeSystem.store(m_previous);
}
