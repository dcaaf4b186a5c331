#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <sys/types.h>

// The system calls the probe makes, behind one small interface so a test can
// make any of them fail (or move the clock) without root and without a
// network. Failures return -1 and leave the reason in errno, like the calls
// they stand for.
class ProbeSystem {
public:
    struct Datagram {
        uint8_t* data = nullptr;
        size_t capacity = 0;
        sockaddr_in from{};
        int ttl = -1;  // from IP_RECVTTL, -1 when the kernel did not say
    };

    virtual ~ProbeSystem() = default;

    // socket(AF_INET, type, IPPROTO_ICMP), close-on-exec.
    virtual int openSocket(int type);
    virtual int setOption(int fd, int level, int name, int value);
    // The port the kernel bound the socket to; on an ICMP datagram socket
    // that is the echo identifier it writes into every request.
    virtual int localPort(int fd, uint16_t* networkOrderPort);
    virtual ssize_t sendTo(int fd, const void* data, size_t size, const sockaddr_in& to);
    // One datagram without blocking.
    virtual ssize_t receive(int fd, Datagram* datagram);
    // 1 when fd is readable, 0 when timeoutMs passed first.
    virtual int waitReadable(int fd, int timeoutMs);
    virtual uint64_t monotonicMs();
    // Shuts the socket down in both directions and closes it.
    virtual void closeSocket(int fd);
};

// The system calls in use: the real ones unless a test installed others.
ProbeSystem& ActiveProbeSystem();

// For tests: routes the probe's system calls to replacement while it lives.
class ScopedProbeSystem {
public:
    explicit ScopedProbeSystem(ProbeSystem& replacement);
    ~ScopedProbeSystem();
    ScopedProbeSystem(const ScopedProbeSystem&) = delete;
    ScopedProbeSystem& operator=(const ScopedProbeSystem&) = delete;

private:
    ProbeSystem* m_previous;
};
