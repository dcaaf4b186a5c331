#pragma once

#include "IcmpProbe.h"
#include "ProbeSystem.h"

#include <cerrno>
#include <algorithm>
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
        uint64_t delayMs = 0;           // after the request was sent
    };
    // Called for every request sent; returns what arrives in answer.
    using Responder = std::function<std::vector<Delivery>(const std::vector<uint8_t>& request, const sockaddr_in& to,
                                                          bool raw)>;

    Responder responder;
    uint64_t clock = 7000;
    int rawError = 0;       // errno for a refused raw socket
    int datagramError = 0;  // errno for a refused datagram socket
    int sendError = 0;
    int waitError = 0;
    std::vector<int> receiveErrors;  // consumed one per receive, before any datagram
    uint16_t datagramPort = htons(0x4242);
    std::function<void()> onWait;  // runs before every wait

    std::vector<std::vector<uint8_t>> sent;
    std::vector<int> openedTypes;
    int openSockets = 0;

    int openSocket(int type) override {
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
    int localPort(int, uint16_t* port) override {
        *port = datagramPort;
        return 0;
    }
    ssize_t sendTo(int, const void* data, size_t size, const sockaddr_in& to) override {
        if (sendError) {
            errno = sendError;
            return -1;
        }
        const auto* bytes = static_cast<const uint8_t*>(data);
        sent.emplace_back(bytes, bytes + size);
        if (!m_raw && sent.back().size() >= 6)  // the kernel owns the identifier here
            std::memcpy(&sent.back()[4], &datagramPort, 2);
        if (responder)
            for (Delivery& d : responder(sent.back(), to, m_raw)) {
                d.delayMs += clock;
                m_pending.push_back(std::move(d));
            }
        return static_cast<ssize_t>(size);
    }
    ssize_t receive(int, Datagram* datagram) override {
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
    int waitReadable(int, int timeoutMs) override {
        if (onWait)
            onWait();
        if (waitError) {
            errno = waitError;
            return -1;
        }
        const uint64_t limit = clock + static_cast<uint64_t>(timeoutMs);
        if (!receiveErrors.empty())
            return 1;
        if (!m_pending.empty() && m_pending.front().delayMs <= limit) {
            clock = std::max(clock, m_pending.front().delayMs);
            return 1;
        }
        clock = limit;
        return 0;
    }
    uint64_t monotonicMs() override { return clock; }
    void closeSocket(int) override { --openSockets; }

private:
    bool m_raw = true;
    std::deque<Delivery> m_pending;
};

// Stamps the checksum of the ICMP message of size bytes at icmp.
inline void SetIcmpChecksum(uint8_t* icmp, size_t size) {
    icmp[2] = icmp[3] = 0;
    const uint16_t sum = InternetChecksum(icmp, size);
    icmp[2] = static_cast<uint8_t>(sum);
    icmp[3] = static_cast<uint8_t>(sum >> 8);
}

// The echo reply a well-behaved host sends for request, as the socket hands
// it over: behind a 20-byte IPv4 header with TTL 64 on a raw socket.
inline std::vector<uint8_t> EchoReplyFor(const std::vector<uint8_t>& request, in_addr from, in_addr to, bool raw) {
    std::vector<uint8_t> icmp = request;
    icmp[0] = 0;
    SetIcmpChecksum(icmp.data(), icmp.size());
    if (!raw)
        return icmp;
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
