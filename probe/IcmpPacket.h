#pragma once

#include "probe/Probe.h"

#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <sys/types.h>

struct IcmpSocket;

// Inside the probe: the echo request as it goes out, its counters, and the
// judging of what comes back. The rest of the program uses Probe.h.

constexpr uint8_t kEchoReplyType = 0;
constexpr uint8_t kEchoRequestType = 8;
constexpr size_t kIcmpHeaderSize = 8;
// What one receive of a reply takes in.
constexpr size_t kReceiveBufferSize = 324;

// The ICMP echo request being sent: type, code, checksum, identifier and
// sequence (little-endian), four zero bytes, the send tick, 32 bytes of data.
constexpr size_t kEchoRequestSize = 48;
constexpr size_t kEchoDataSize = 32;
constexpr size_t kEchoSendTimeOffset = 12;
extern uint8_t EchoRequestPacket[kEchoRequestSize];

// Between an address's uncounted request and its first counted one. Many
// routers drop the packet that makes them resolve a host's link address; the
// uncounted request is that packet. Resolution on a LAN is one ARP exchange,
// well under 10 ms even through a router's slow path, so 100 ms leaves a
// tenfold margin while adding a tenth of a second to a sweep. An answer to
// the uncounted request proves the path resolved: the counted requests start
// then, without waiting out the rest.
constexpr int64_t kWarmUpGapMs = 100;

// Shared by every probe of the process, never reset: the first request of a
// process carries 1, and a later probe goes on where the previous one ended.
extern uint32_t echoIdentifierCounter;
extern uint32_t echoSequenceCounter;

// Milliseconds of the monotonic clock, truncated to 32 bits; differences are
// taken in 32 bits, so they stay right across the wrap.
uint32_t tickCount();

// Length of a well-formed IPv4 header at data, 0 when it is not one.
size_t ipHeaderSize(const uint8_t* data, size_t size);

// RFC 1071 checksum of size bytes, 16-bit words taken little-endian; a
// buffer that carries its own checksum sums to 0.
uint16_t internetChecksum(const uint8_t* data, size_t size);

// Fills packet (kEchoRequestSize bytes) with an echo request: type 8, the
// identifier and sequence little-endian, four zero bytes, the send tick, the
// 32 data bytes from space to "?", and its checksum.
void buildEchoRequest(uint8_t* packet, uint16_t identifier, uint16_t sequence, uint32_t sendTick);

// Builds EchoRequestPacket with the next identifier and sequence and sends it;
// returns the send call's result.
ssize_t SendEchoRequest(const IcmpSocket& socket, const sockaddr_in& destination);

// What a reply must carry to answer the request just sent.
struct EchoExpectation {
    uint16_t identifier = 0;  // as stored in the packet (little-endian)
    uint16_t sequence = 0;
    uint32_t sendTime = 0;
    in_addr destination{};
};
// For the request in EchoRequestPacket; on a datagram socket the kernel
// replaced the identifier with the socket's own.
EchoExpectation expectationForLastRequest(const IcmpSocket& socket, const sockaddr_in& destination);

enum class ReplyVerdict {
    Answer,          // the echo reply to our request
    Unrelated,       // anything else: keep waiting
    RequestRefused,  // an ICMP error that quotes our request
    ReceiveFailed,
};

struct EchoReply {
    ReplyVerdict verdict = ReplyVerdict::Unrelated;
    uint32_t sendTime = 0;
    in_addr from{};  // for RequestRefused, who refused it
    int ttl = 0;
    uint8_t icmpType = 0;  // RequestRefused: the ICMP error's type and code
    uint8_t icmpCode = 0;
    int error = 0;  // ReceiveFailed: errno
};

// Judges one datagram; withIpHeader for raw sockets, which deliver the IPv4
// header in front of the ICMP message. ttl is the kernel's (datagram socket).
EchoReply classifyDatagram(const uint8_t* data, size_t size, bool withIpHeader, in_addr from, int ttl,
                           const EchoExpectation& expected);

// The identifier and sequence number a datagram speaks of: an echo reply's
// own, or those of the request an ICMP error quotes. Whether it really
// answers that request is for classifyDatagram to judge.
bool requestOf(const uint8_t* data, size_t size, bool withIpHeader, uint16_t* identifier, uint16_t* sequence);

// The identifier and sequence number of the request an error-queue entry
// hands back (our request as sent, from its ICMP header on); false when the
// entry holds no echo request.
bool queuedRequestOf(const uint8_t* data, size_t size, uint16_t* identifier, uint16_t* sequence);

// Receives one datagram and judges it; returns the echoed send time.
uint32_t ReceiveEchoReply(const IcmpSocket& socket, const EchoExpectation& expected, EchoReply* reply);
