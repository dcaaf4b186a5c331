#pragma once

#include "probe/IcmpPacket.h"
#include "probe/IcmpSocket.h"
#include "probe/ProbeSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

// An in-memory network under the probe: it records what is sent, delivers the
// datagrams a test scripts, and runs its own clock, so a 5-second wait costs
// nothing and a reply can take exactly 1000 ms.
class FakeProbeSystem : public ProbeSystem {
public:
    struct Delivery {
        std::vector<uint8_t> datagram;  // with the IP header when the socket is raw
        in_addr from{};
        uint64_t delayMs = 0;  // after the request was sent
        // Arrives on the error queue instead (ICMP datagram socket with
        // IP_RECVERR): an ICMP error of this type and code about the request.
        bool queuedError = false;
        int type = 3;
        int code = 1;
        in_addr offender{};  // who sent the error
        int fd = -1;         // the socket it arrives on: the one the request left by
        int64_t dueNs = 0;   // when it arrives, on the fake clock
    };
    // Called for every request sent; returns what arrives in answer.
    using Responder =
        std::function<std::vector<Delivery>(const std::vector<uint8_t>& request, const sockaddr_in& to, bool raw)>;

    Responder responder;
    uint64_t clock = 7000;
    int rawError = 0;       // errno for a refused raw socket
    int datagramError = 0;  // errno for a refused datagram socket
    int sendError = 0;
    // The errno the kernel refuses a send to that address with at once (a
    // route's refusal), 0 to let it go.
    std::function<int(in_addr)> refusal;
    std::deque<int> sendErrorsOnce;   // consumed one per send, before sendError
    int64_t drops = 0;                // what droppedDatagrams reports
    int receiveBuffer = 8 << 20;      // what a socket's receive buffer is granted
    std::vector<uint64_t> sentAt;     // the clock at every request sent
    std::vector<uint64_t> refusedAt;  // at every send refusal gave
    int waitError = 0;
    std::vector<int> receiveErrors;         // consumed one per receive, before any datagram
    uint16_t datagramPort = htons(0x4242);  // of the first socket; each further one gets the next
    std::function<void()> onWait;           // runs before every wait
    // Whether an address is reached on a link; every one is unless a test
    // says otherwise.
    std::function<bool(in_addr)> onLink;

    std::vector<std::vector<uint8_t>> sent;
    std::vector<int> openedTypes;
    int openSockets = 0;

    int openSocket(int type) override
    {
        openedTypes.push_back(type);
        const int error = type == SOCK_RAW ? rawError : datagramError;
        if (error) {
            errno = error;
            return -1;
        }
        m_raw = type == SOCK_RAW;
        ++openSockets;
        return kFirstFd + static_cast<int>(openedTypes.size()) - 1;
    }
    int setOption(int, int, int, int) override { return 0; }
    int localPort(int fd, uint16_t* port) override
    {
        *port = portOf(fd);
        return 0;
    }
    bool resolvesOnLink(in_addr destination) override { return onLink ? onLink(destination) : true; }
    ssize_t sendTo(int fd, const void* data, size_t size, const sockaddr_in& to) override
    {
        if (!sendErrorsOnce.empty()) {
            errno = sendErrorsOnce.front();
            sendErrorsOnce.pop_front();
            return -1;
        }
        if (sendError) {
            errno = sendError;
            return -1;
        }
        if (const int error = refusal ? refusal(to.sin_addr) : 0) {
            refusedAt.push_back(clock);
            errno = error;
            return -1;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        sent.emplace_back(bytes, bytes + size);
        sentAt.push_back(clock);
        if (!m_raw && sent.back().size() >= 6) {  // the kernel owns the identifier here
            const uint16_t port = portOf(fd);
            std::memcpy(&sent.back()[4], &port, 2);
        }
        if (responder) {
            for (Delivery& d : responder(sent.back(), to, m_raw)) {
                d.dueNs = monotonicNs() + static_cast<int64_t>(d.delayMs) * 1000000;
                d.fd = fd;
                if (d.queuedError) {
                    d.datagram = sent.back();
                    d.from = to.sin_addr;
                    insertByDueTime(&m_pendingErrors, std::move(d));
                } else {
                    insertByDueTime(&m_pending, std::move(d));
                }
            }
        }
        return static_cast<ssize_t>(size);
    }
    ssize_t receive(int fd, Datagram* datagram) override
    {
        if (!receiveErrors.empty()) {
            errno = receiveErrors.front();
            receiveErrors.erase(receiveErrors.begin());
            return -1;
        }
        const auto due = firstDue(&m_pending, fd, monotonicNs());
        if (due == m_pending.end()) {
            errno = EAGAIN;
            return -1;
        }
        const Delivery d = std::move(*due);
        m_pending.erase(due);
        const size_t size = std::min(d.datagram.size(), datagram->capacity);
        std::memcpy(datagram->data, d.datagram.data(), size);
        datagram->from.sin_family = AF_INET;
        datagram->from.sin_addr = d.from;
        datagram->ttl = m_raw ? -1 : 57;
        return static_cast<ssize_t>(size);
    }
    int waitReadable(int fd, int timeoutMs) override
    {
        if (onWait) {
            onWait();
        }
        if (waitError) {
            errno = waitError;
            return -1;
        }
        const int64_t limit = monotonicNs() + static_cast<int64_t>(timeoutMs) * 1000000;
        if (!receiveErrors.empty()) {
            return 1;
        }
        const auto due = firstDue(&m_pending, fd, limit);
        if (due != m_pending.end()) {
            advanceTo(due->dueNs);
            return 1;
        }
        advanceTo(limit);
        return 0;
    }
    int setOptionBytes(int, int, int, const void*, size_t) override { return 0; }
    int getOption(int, int, int, int* value) override
    {
        *value = receiveBuffer;
        return 0;
    }
    ssize_t receiveError(int fd, QueuedError* error) override
    {
        const auto due = firstDue(&m_pendingErrors, fd, monotonicNs());
        if (due == m_pendingErrors.end()) {
            errno = EAGAIN;
            return -1;
        }
        const Delivery d = std::move(*due);
        m_pendingErrors.erase(due);
        error->size = std::min(d.datagram.size(), error->capacity);
        std::memcpy(error->data, d.datagram.data(), error->size);
        error->destination.sin_family = AF_INET;
        error->destination.sin_addr = d.from;
        error->origin = 2;  // SO_EE_ORIGIN_ICMP
        error->type = d.type;
        error->code = d.code;
        error->offender = d.offender;
        return static_cast<ssize_t>(error->size);
    }
    int64_t droppedDatagrams(int) override { return drops; }
    int waitEvents(pollfd* entries, size_t count, int64_t timeoutNs) override
    {
        for (size_t i = 0; i < count; ++i) {
            entries[i].revents = 0;
        }
        if (onWait) {
            onWait();
        }
        if (waitError) {
            errno = waitError;
            return -1;
        }
        const int64_t limitNs = monotonicNs() + std::max<int64_t>(timeoutNs, 0);
        int64_t due = INT64_MAX;
        for (size_t i = 0; i < count; ++i) {
            for (const std::deque<Delivery>* queue : {&m_pending, &m_pendingErrors}) {
                const auto first = firstDue(const_cast<std::deque<Delivery>*>(queue), entries[i].fd, INT64_MAX);
                if (first != queue->end()) {
                    due = std::min(due, first->dueNs);
                }
            }
        }
        if (due > limitNs) {
            advanceTo(limitNs);
            return 0;
        }
        advanceTo(due);
        int ready = 0;
        for (size_t i = 0; i < count; ++i) {
            if (firstDue(&m_pending, entries[i].fd, monotonicNs()) != m_pending.end()) {
                entries[i].revents |= POLLIN;
            }
            if (firstDue(&m_pendingErrors, entries[i].fd, monotonicNs()) != m_pendingErrors.end()) {
                entries[i].revents |= POLLERR;
            }
            ready += entries[i].revents ? 1 : 0;
        }
        return ready;
    }
    int64_t monotonicNs() override { return static_cast<int64_t>(clock) * 1000000 + m_extraNs; }
    uint64_t monotonicMs() override { return clock; }
    void closeSocket(int) override { --openSockets; }

private:
    static constexpr int kFirstFd = 42;

    uint16_t portOf(int fd) const { return htons(static_cast<uint16_t>(ntohs(datagramPort) + (fd - kFirstFd))); }

    // The clock in nanoseconds, so a pace of many requests a millisecond
    // keeps its spacing; clock shows the whole milliseconds.
    void advanceTo(int64_t ns)
    {
        if (ns > monotonicNs()) {
            clock = static_cast<uint64_t>(ns / 1000000);
            m_extraNs = ns % 1000000;
        }
    }

    // The first delivery for fd due by then, in due order.
    static std::deque<Delivery>::iterator firstDue(std::deque<Delivery>* queue, int fd, int64_t byNs)
    {
        for (auto it = queue->begin(); it != queue->end() && it->dueNs <= byNs; ++it) {
            if (it->fd == fd) {
                return it;
            }
        }
        return queue->end();
    }

    // Datagrams come in the order they are due, whatever order they were
    // scripted in.
    static void insertByDueTime(std::deque<Delivery>* queue, Delivery d)
    {
        auto at = std::upper_bound(queue->begin(), queue->end(), d.dueNs,
                                   [](int64_t due, const Delivery& e) { return due < e.dueNs; });
        queue->insert(at, std::move(d));
    }

    bool m_raw = true;
    int64_t m_extraNs = 0;  // below the millisecond clock
    std::deque<Delivery> m_pending;
    std::deque<Delivery> m_pendingErrors;
};

// Stamps the checksum of the ICMP message of size bytes at icmp.
inline void setIcmpChecksum(uint8_t* icmp, size_t size)
{
    icmp[2] = icmp[3] = 0;
    const uint16_t sum = internetChecksum(icmp, size);
    icmp[2] = static_cast<uint8_t>(sum);
    icmp[3] = static_cast<uint8_t>(sum >> 8);
}

// The echo reply a well-behaved host sends for request, as the socket hands
// it over: behind a 20-byte IPv4 header with TTL 64 on a raw socket.
inline std::vector<uint8_t> echoReplyFor(const std::vector<uint8_t>& request, in_addr from, in_addr to, bool raw)
{
    std::vector<uint8_t> icmp = request;
    icmp[0] = 0;
    setIcmpChecksum(icmp.data(), icmp.size());
    if (!raw) {
        return icmp;
    }
    std::vector<uint8_t> datagram(20, 0);
    datagram[0] = 0x45;
    datagram[2] = 0;
    datagram[3] = static_cast<uint8_t>(20 + icmp.size());
    datagram[8] = 64;
    datagram[9] = IPPROTO_ICMP;
    std::memcpy(&datagram[12], &from.s_addr, 4);
    std::memcpy(&datagram[16], &to.s_addr, 4);
    datagram.insert(datagram.end(), icmp.begin(), icmp.end());
    return datagram;
}
