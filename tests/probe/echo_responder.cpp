// echo_responder: answers ICMP echo requests the way a test asks, from a
// namespace whose kernel echo is off. Each argument gives one of the host's
// addresses its behaviour:
//
//   ADDRESS=echo            a plain reply
//   ADDRESS=delay:MS        a plain reply, MS milliseconds late
//   ADDRESS=stop:N          plain replies to the first N requests, then none
//   ADDRESS=options         a reply whose IP header carries options (IHL 7)
//   ADDRESS=unreachable     an ICMP host-unreachable quoting the request
//   ADDRESS=FAULT           a faulty reply only
//   ADDRESS=FAULT+echo      the faulty reply, then 200 ms later a plain one
//
// FAULT is wrong-id, wrong-seq, bad-checksum or other-source (the reply comes
// from SOURCE, the host's main address, given as the first argument).
// Prints "ready" once it listens; runs until killed.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Behaviour {
    std::string kind;
    long argument = 0;
    bool thenEcho = false;
    int answered = 0;
};

struct Outgoing {
    Clock::time_point due;
    std::vector<uint8_t> packet;
    in_addr to;
};

uint16_t checksum(const uint8_t* data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (size % 2) {
        sum += static_cast<uint32_t>(data[size - 1] << 8);
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

void setIcmpChecksum(std::vector<uint8_t>& icmp)
{
    icmp[2] = icmp[3] = 0;
    const uint16_t sum = checksum(icmp.data(), icmp.size());
    icmp[2] = static_cast<uint8_t>(sum >> 8);
    icmp[3] = static_cast<uint8_t>(sum);
}

// The kernel fills in total length, identification and header checksum of a
// packet sent on an IPPROTO_RAW socket; everything else is ours, which is
// what lets a reply carry options or another source address.
std::vector<uint8_t> ipPacket(in_addr from, in_addr to, const std::vector<uint8_t>& icmp, bool withOptions)
{
    const size_t headerSize = withOptions ? 28 : 20;
    std::vector<uint8_t> packet(headerSize, 0);
    packet[0] = static_cast<uint8_t>(0x40 | headerSize / 4);
    packet[8] = withOptions ? 63 : 64;
    packet[9] = IPPROTO_ICMP;
    std::memcpy(&packet[12], &from.s_addr, 4);
    std::memcpy(&packet[16], &to.s_addr, 4);
    for (size_t i = 20; i < headerSize; ++i) {
        packet[i] = i + 1 < headerSize ? 1 : 0;  // no-operation options, then end of list
    }
    packet.insert(packet.end(), icmp.begin(), icmp.end());
    return packet;
}

bool parseArgument(const std::string& arg, std::map<in_addr_t, Behaviour>* out)
{
    const size_t eq = arg.find('=');
    in_addr address{};
    if (eq == std::string::npos || inet_pton(AF_INET, arg.substr(0, eq).c_str(), &address) != 1) {
        return false;
    }
    Behaviour b;
    b.kind = arg.substr(eq + 1);
    const size_t plus = b.kind.find("+echo");
    if (plus != std::string::npos) {
        b.thenEcho = true;
        b.kind.erase(plus);
    }
    const size_t colon = b.kind.find(':');
    if (colon != std::string::npos) {
        b.argument = std::strtol(b.kind.c_str() + colon + 1, nullptr, 10);
        b.kind.erase(colon);
    }
    (*out)[address.s_addr] = b;
    return true;
}

class Responder {
public:
    Responder(in_addr source, std::map<in_addr_t, Behaviour> behaviours)
        : m_source(source), m_behaviours(std::move(behaviours))
    {}

    // request is the whole IP datagram that arrived.
    void handle(const uint8_t* request, size_t size)
    {
        const size_t headerSize = static_cast<size_t>(request[0] & 0x0F) * 4;
        if (size < headerSize + 8 || request[9] != IPPROTO_ICMP || request[headerSize] != 8) {
            return;
        }
        in_addr from{}, to{};
        std::memcpy(&from.s_addr, request + 12, 4);
        std::memcpy(&to.s_addr, request + 16, 4);
        auto found = m_behaviours.find(to.s_addr);
        if (found == m_behaviours.end()) {
            return;
        }
        Behaviour& b = found->second;
        std::vector<uint8_t> reply(request + headerSize, request + size);
        reply[0] = 0;
        setIcmpChecksum(reply);
        const Clock::time_point now = Clock::now();
        const auto plain = [&](long delayMs) {
            queue(now + std::chrono::milliseconds(delayMs), ipPacket(to, from, reply, false), from);
        };
        if (b.kind == "echo") {
            plain(0);
        } else if (b.kind == "delay") {
            plain(b.argument);
        } else if (b.kind == "stop") {
            if (b.answered++ < b.argument) {
                plain(0);
            }
        } else if (b.kind == "options") {
            queue(now, ipPacket(to, from, reply, true), from);
        } else if (b.kind == "unreachable") {
            std::vector<uint8_t> error = {3, 1, 0, 0, 0, 0, 0, 0};
            error.insert(error.end(), request, request + std::min(size, headerSize + 8));
            setIcmpChecksum(error);
            queue(now, ipPacket(m_source, from, error, false), from);
        } else {
            queue(now, faulty(b.kind, reply, to, from), from);
            if (b.thenEcho) {
                plain(200);
            }
        }
    }

    // Sends what is due; returns how long poll may sleep.
    int flush(int rawSocket)
    {
        const Clock::time_point now = Clock::now();
        int wait = -1;
        for (auto it = m_outgoing.begin(); it != m_outgoing.end();) {
            if (it->due <= now) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr = it->to;
                sendto(rawSocket, it->packet.data(), it->packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                it = m_outgoing.erase(it);
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->due - now).count() + 1;
            wait = wait < 0 ? static_cast<int>(left) : std::min(wait, static_cast<int>(left));
            ++it;
        }
        return wait;
    }

private:
    void queue(Clock::time_point due, std::vector<uint8_t> packet, in_addr to)
    {
        m_outgoing.push_back({due, std::move(packet), to});
    }

    std::vector<uint8_t> faulty(const std::string& kind, std::vector<uint8_t> reply, in_addr self, in_addr to)
    {
        if (kind == "wrong-id") {
            reply[4] ^= 0x5A;
        } else if (kind == "wrong-seq") {
            reply[7] ^= 0x01;
        }
        if (kind != "bad-checksum") {
            setIcmpChecksum(reply);
        } else {
            reply[3] ^= 0x01;
        }
        return ipPacket(kind == "other-source" ? m_source : self, to, reply, false);
    }

    in_addr m_source;
    std::map<in_addr_t, Behaviour> m_behaviours;
    std::vector<Outgoing> m_outgoing;
};

}  // namespace

int main(int argc, char** argv)
{
    in_addr source{};
    if (argc < 2 || inet_pton(AF_INET, argv[1], &source) != 1) {
        std::fprintf(stderr, "usage: echo_responder SOURCE ADDRESS=BEHAVIOUR...\n");
        return 2;
    }
    std::map<in_addr_t, Behaviour> behaviours;
    for (int i = 2; i < argc; ++i) {
        if (!parseArgument(argv[i], &behaviours)) {
            std::fprintf(stderr, "echo_responder: bad argument %s\n", argv[i]);
            return 2;
        }
    }
    const int listener = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    const int sender = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (listener < 0 || sender < 0) {
        std::perror("echo_responder: socket");
        return 1;
    }
    Responder responder(source, std::move(behaviours));
    std::printf("ready\n");
    std::fflush(stdout);
    uint8_t buffer[1500];
    for (;;) {
        pollfd entry{listener, POLLIN, 0};
        if (poll(&entry, 1, responder.flush(sender)) > 0) {
            const ssize_t size = recv(listener, buffer, sizeof buffer, 0);
            if (size > 0) {
                responder.handle(buffer, static_cast<size_t>(size));
            }
        }
    }
}
