// libFuzzer target: the ICMP reply classifier. Any datagram may reach the
// socket, so classifyDatagram must never crash, and must call a datagram the
// answer only when it really is the echo reply to the request just sent.
// That rule is checked here by a reading of the packet written apart from
// the classifier's own; a breach aborts, which libFuzzer reports.
//
// Input: a 20-byte header that sets the call, then the datagram.
//   0      flags: 1 raw socket (IPv4 header in front), 2 the expectation is
//          taken from the datagram itself (so matches are common), 4 the
//          ICMP checksum is set right before classifying
//   1..2   identifier (as stored, little-endian)   3..4  sequence
//   5..8   send time                                9..12 destination
//   13..16 source of the datagram                   17    kernel TTL (signed)
//   18..19 unused
//
// Build and run with tests/fuzz/run_fuzz.sh reply.

#include "probe/IcmpPacket.h"
#include "probe/IcmpSocket.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kHeader = 20;
constexpr uint8_t kRaw = 1;
constexpr uint8_t kExpectFromDatagram = 2;
constexpr uint8_t kFixChecksum = 4;

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t address(const uint8_t* p)
{
    uint32_t value = 0;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Where the ICMP message starts: 0 without an IP header; with one, the
// header length its IHL gives, or -1 when the header is not usable IPv4
// carrying ICMP.
long icmpOffset(const std::vector<uint8_t>& d, bool raw)
{
    if (!raw) {
        return 0;
    }
    if (d.size() < 20 || d[0] >> 4 != 4) {
        return -1;
    }
    const size_t ihl = size_t{d[0] & 0x0Fu} * 4;
    if (ihl < 20 || ihl > d.size() || d[9] != 1) {
        return -1;
    }
    return static_cast<long>(ihl);
}

// The one's complement sum over the message, words in memory order: zero
// when the message carries a right checksum.
uint16_t foldedSum(const uint8_t* p, size_t n)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += i % 2 ? uint64_t{p[i]} << 8 : p[i];
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

void fixChecksum(uint8_t* icmp, size_t n)
{
    if (n < 4) {
        return;
    }
    icmp[2] = icmp[3] = 0;
    const uint16_t sum = foldedSum(icmp, n);
    icmp[2] = static_cast<uint8_t>(sum);
    icmp[3] = static_cast<uint8_t>(sum >> 8);
}

[[noreturn]] void breach(const char* what)
{
    std::fprintf(stderr, "classifier breach: %s\n", what);
    std::abort();
}

void require(bool holds, const char* what)
{
    if (!holds) {
        breach(what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader) {
        return 0;
    }
    const uint8_t flags = data[0];
    const bool raw = flags & kRaw;
    std::vector<uint8_t> d(data + kHeader, data + size);
    const long at = icmpOffset(d, raw);
    const size_t icmpSize = at < 0 ? 0 : d.size() - static_cast<size_t>(at);

    EchoExpectation expected;
    expected.identifier = le16(data + 1);
    expected.sequence = le16(data + 3);
    expected.sendTime = le32(data + 5);
    expected.destination.s_addr = address(data + 9);
    in_addr from;
    from.s_addr = address(data + 13);
    const int ttl = static_cast<int8_t>(data[17]);
    if ((flags & kExpectFromDatagram) && at >= 0 && icmpSize >= 16) {
        const uint8_t* icmp = d.data() + at;
        expected.identifier = le16(icmp + 4);
        expected.sequence = le16(icmp + 6);
        expected.sendTime = le32(icmp + 12);
        expected.destination = from;
    }
    if ((flags & kFixChecksum) && at >= 0) {
        fixChecksum(d.data() + at, icmpSize);
    }

    // The classifier reads exactly the datagram's bytes: a copy of that size
    // lets the address sanitizer catch any read past its end.
    uint8_t* datagram = static_cast<uint8_t*>(std::malloc(d.empty() ? 1 : d.size()));
    if (!datagram) {
        return 0;
    }
    if (!d.empty()) {
        std::memcpy(datagram, d.data(), d.size());
    }
    const EchoReply reply = classifyDatagram(datagram, d.size(), raw, from, ttl, expected);
    std::free(datagram);

    require(reply.verdict != ReplyVerdict::ReceiveFailed, "a datagram judged a receive failure");
    require(reply.from.s_addr == from.s_addr, "the reply's source is not the datagram's");
    if (reply.verdict == ReplyVerdict::RequestRefused) {
        require(at >= 0 && icmpSize >= 8, "refusal without an ICMP message");
        const uint8_t type = d[static_cast<size_t>(at)];
        require(type == 3 || type == 11 || type == 12, "refusal by a message that is not an ICMP error");
        require(foldedSum(d.data() + at, icmpSize) == 0, "refusal with a bad checksum");
    }
    if (reply.verdict != ReplyVerdict::Answer) {
        return 0;
    }
    require(at >= 0, "answer without a usable IPv4 header");
    require(icmpSize >= 16, "answer shorter than an echo reply with its send time");
    const uint8_t* icmp = d.data() + at;
    require(icmp[0] == 0 && icmp[1] == 0, "answer that is not an echo reply (type 0, code 0)");
    require(foldedSum(icmp, icmpSize) == 0, "answer with a bad checksum");
    require(le16(icmp + 4) == expected.identifier, "answer with another identifier");
    require(le16(icmp + 6) == expected.sequence, "answer with another sequence");
    require(from.s_addr == expected.destination.s_addr, "answer from another host");
    require(le32(icmp + 12) == expected.sendTime, "answer echoing another send time");
    require(reply.sendTime == expected.sendTime, "answer reporting another send time");
    require(reply.ttl == (raw ? int{d[8]} : (ttl < 0 ? 0 : ttl)), "answer with a TTL from elsewhere");
    return 0;
}
