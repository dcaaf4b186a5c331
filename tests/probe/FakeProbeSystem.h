#pragma once

#include "IcmpPacket.h"
#include "ProbeSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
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
    };
    // Called for every request sent; returns what arrives in answer.
    using Responder =
        std::function<std::vector<Delivery>(const std::vector<uint8_t>& request, const sockaddr_in& to, bool raw)>;

    Responder responder;
    uint64_t clock = 7000;
    int rawError = 0;       // errno for a refused raw socket
    int datagramError = 0;  // errno for a refused datagram socket
    int sendError = 0;
    std::deque<int> sendErrorsOnce;  // consumed one per send, before sendError
    int64_t drops = 0;               // what droppedDatagrams reports
    std::vector<uint64_t> sentAt;    // the clock at every request sent
    int waitError = 0;
    std::vector<int> receiveErrors;  // consumed one per receive, before any datagram
    uint16_t datagramPort = htons(0x4242);
    std::function<void()> onWait;  // runs before every wait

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
        return 42;
    }
    int setOption(int, int, int, int) override { return 0; }
    int localPort(int, uint16_t* port) override
    {
        *port = datagramPort;
        return 0;
    }
    ssize_t sendTo(int, const void* data, size_t size, const sockaddr_in& to) override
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
        const auto* bytes = static_cast<const uint8_t*>(data);
        sent.emplace_back(bytes, bytes + size);
        sentAt.push_back(clock);
        if (!m_raw && sent.back().size() >= 6) {  // the kernel owns the identifier here
            std::memcpy(&sent.back()[4], &datagramPort, 2);
        }
        if (responder) {
            for (Delivery& d : responder(sent.back(), to, m_raw)) {
                d.delayMs += clock;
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
    ssize_t receive(int, Datagram* datagram) override
    {
        if (!receiveErrors.empty()) {
            errno = receiveErrors.front();
            receiveErrors.erase(receiveErrors.begin());
            return -1;
        }
        if (m_pending.empty() || m_pending.front().delayMs > clock) {
            errno = EAGAIN;
            return -1;
        }
        const Delivery d = std::move(m_pending.front());
        m_pending.pop_front();
        const size_t size = std::min(d.datagram.size(), datagram->capacity);
        std::memcpy(datagram->data, d.datagram.data(), size);
        datagram->from.sin_family = AF_INET;
        datagram->from.sin_addr = d.from;
        datagram->ttl = m_raw ? -1 : 57;
        return static_cast<ssize_t>(size);
    }
    int waitReadable(int, int timeoutMs) override
    {
        if (onWait) {
            onWait();
        }
        if (waitError) {
            errno = waitError;
            return -1;
        }
        const uint64_t limit = clock + static_cast<uint64_t>(timeoutMs);
        if (!receiveErrors.empty()) {
            return 1;
        }
        if (!m_pending.empty() && m_pending.front().delayMs <= limit) {
            clock = std::max(clock, m_pending.front().delayMs);
            return 1;
        }
        clock = limit;
        return 0;
    }
    int setOptionBytes(int, int, int, const void*, size_t) override { return 0; }
    int getOption(int, int, int, int* value) override
    {
        *value = 8 << 20;
        return 0;
    }
    ssize_t receiveError(int, QueuedError* error) override
    {
        if (m_pendingErrors.empty() || m_pendingErrors.front().delayMs > clock) {
            errno = EAGAIN;
            return -1;
        }
        const Delivery d = std::move(m_pendingErrors.front());
        m_pendingErrors.pop_front();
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
    int waitEvents(int, int64_t timeoutNs, short* events) override
    {
        *events = 0;
        if (onWait) {
            onWait();
        }
        if (waitError) {
            errno = waitError;
            return -1;
        }
        const uint64_t limit = clock + static_cast<uint64_t>((timeoutNs + 999999) / 1000000);
        uint64_t due = UINT64_MAX;
        if (!m_pending.empty()) {
            due = m_pending.front().delayMs;
        }
        if (!m_pendingErrors.empty()) {
            due = std::min(due, m_pendingErrors.front().delayMs);
        }
        if (due > limit) {
            clock = limit;
            return 0;
        }
        clock = std::max(clock, due);
        if (!m_pending.empty() && m_pending.front().delayMs <= clock) {
            *events |= 0x001;  // POLLIN
        }
        if (!m_pendingErrors.empty() && m_pendingErrors.front().delayMs <= clock) {
            *events |= 0x008;  // POLLERR
        }
        return 1;
    }
    int64_t monotonicNs() override { return static_cast<int64_t>(clock) * 1000000; }
    uint64_t monotonicMs() override { return clock; }
    void closeSocket(int) override { --openSockets; }

private:
    // Datagrams come in the order they are due, whatever order they were
    // scripted in.
    static void insertByDueTime(std::deque<Delivery>* queue, Delivery d)
    {
        auto at = std::upper_bound(queue->begin(), queue->end(), d.delayMs,
                                   [](uint64_t due, const Delivery& e) { return due < e.delayMs; });
        queue->insert(at, std::move(d));
    }

    bool m_raw = true;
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
