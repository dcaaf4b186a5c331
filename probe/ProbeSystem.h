#pragma once

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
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
        // When the kernel took the datagram in, on the monotonic clock in
        // nanoseconds; -1 when it did not say (no SO_TIMESTAMPNS).
        int64_t receivedNs = -1;
    };

    // One entry of a socket's error queue (IP_RECVERR): an ICMP error about a
    // datagram we sent. data holds what we sent, from the ICMP header on.
    struct QueuedError {
        uint8_t* data = nullptr;
        size_t capacity = 0;
        size_t size = 0;
        sockaddr_in destination{};  // where the failed datagram was going
        int origin = 0;             // SO_EE_ORIGIN_*
        int type = 0;               // ICMP type and code, for an ICMP origin
        int code = 0;
        in_addr offender{};  // who reported it, 0 when not known
    };

    virtual ~ProbeSystem() = default;

    // socket(AF_INET, type, IPPROTO_ICMP), close-on-exec.
    virtual int openSocket(int type);
    virtual int setOption(int fd, int level, int name, int value);
    virtual int setOptionBytes(int fd, int level, int name, const void* value, size_t size);
    virtual int getOption(int fd, int level, int name, int* value);
    // The port the kernel bound the socket to; on an ICMP datagram socket
    // that is the echo identifier it writes into every request.
    virtual int localPort(int fd, uint16_t* networkOrderPort);
    virtual ssize_t sendTo(int fd, const void* data, size_t size, const sockaddr_in& to);
    // One datagram without blocking.
    virtual ssize_t receive(int fd, Datagram* datagram);
    // One entry of the error queue without blocking.
    virtual ssize_t receiveError(int fd, QueuedError* error);
    // How many datagrams the socket has dropped because its receive buffer
    // was full, counted since it was opened; -1 when the kernel cannot say.
    virtual int64_t droppedDatagrams(int fd);
    // 1 when fd is readable, 0 when timeoutMs passed first.
    virtual int waitReadable(int fd, int timeoutMs);
    // Waits on several sockets with a finer timeout; each entry's revents
    // gets POLLIN and POLLERR. The number of ready entries, 0 on timeout.
    virtual int waitEvents(pollfd* entries, size_t count, int64_t timeoutNs);
    // Whether the kernel would hand a packet for destination straight to a
    // link, and so must first resolve the destination's link address (one
    // neighbour-table entry while that lasts); false for an address reached
    // through a gateway, one of this machine's own, or one with no route.
    // True when the kernel cannot be asked, which is the cautious answer.
    virtual bool resolvesOnLink(in_addr destination);
    virtual uint64_t monotonicMs();
    virtual int64_t monotonicNs();
    // Shuts the socket down in both directions and closes it.
    virtual void closeSocket(int fd);
};

// resolvesOnLink as the kernel answers it for this one address, in one
// netlink round trip (RTM_GETROUTE).
bool askKernelWhetherOnLink(in_addr destination);

// The system calls in use: the real ones unless a test installed others.
ProbeSystem& activeProbeSystem();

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
