/*
 * Builds the echo request and judges what a socket hands back. SendEchoRequest fills the shared
 * EchoRequestPacket from the process-wide counters and sends it. expectationForLastRequest then
 * reads the identifier, sequence and send tick back out of that same buffer, so it must run after
 * the send and before any other request is built into it. ReceiveEchoReply takes one datagram and
 * passes it to classifyDatagram, which strips a raw socket's IP header and hands the ICMP message
 * to classifyIcmp. requestOf and queuedRequestOf only pull an identifier and sequence out of a
 * datagram or an error-queue entry.
 */
#include "probe/IcmpPacket.h"
#include "probe/ByteOrder.h"
#include "probe/IcmpSocket.h"
#include "probe/ProbeSystem.h"

#include <cerrno>
#include <cstring>

uint8_t EchoRequestPacket[kEchoRequestSize];
uint32_t echoIdentifierCounter = 1;
uint32_t echoSequenceCounter = 1;

namespace {

constexpr size_t kMinIpHeaderSize = 20;

in_addr readAddress(const uint8_t* p)
{
    in_addr address;
    std::memcpy(&address.s_addr, p, 4);
    return address;
}

// Bytes 4–5 and 6–7 of an echo header are the identifier and sequence. They are read
// little-endian, the way they were written, so they compare directly with the expectation.
bool matchesRequest(const uint8_t* icmp, const EchoExpectation& expected)
{
    return readLe16(icmp + 4) == expected.identifier && readLe16(icmp + 6) == expected.sequence;
}

// An ICMP error quotes the IP header and the first 8 bytes of the datagram
// that caused it; it concerns us only when that datagram is our request.
bool quotesOurRequest(const uint8_t* icmp, size_t size, const EchoExpectation& expected)
{
    // classifyIcmp has already checked that size is at least kIcmpHeaderSize, so this subtraction
    // cannot wrap. Offset 9 of the quoted IP header is its protocol and offset 16 its destination.
    // Only the quoted ICMP header is compared; the send tick at offset 12 lies past the 8 quoted
    // bytes.
    const uint8_t* quoted = icmp + kIcmpHeaderSize;
    const size_t quotedSize = size - kIcmpHeaderSize;
    const size_t headerSize = ipHeaderSize(quoted, quotedSize);
    if (headerSize == 0 || quotedSize < headerSize + kIcmpHeaderSize || quoted[9] != IPPROTO_ICMP) {
        return false;
    }
    const uint8_t* request = quoted + headerSize;
    return readAddress(quoted + 16).s_addr == expected.destination.s_addr && request[0] == kEchoRequestType &&
           matchesRequest(request, expected);
}

EchoReply classifyIcmp(const uint8_t* icmp, size_t size, in_addr from, int ttl, const EchoExpectation& expected)
{
    EchoReply reply;
    reply.from = from;
    reply.ttl = ttl;
    // A nonzero sum over the whole message means it was damaged, so it stays Unrelated like
    // anything else that does not concern us.
    if (size < kIcmpHeaderSize || internetChecksum(icmp, size) != 0) {
        return reply;
    }
    const uint8_t type = icmp[0];
    // A message counts as an error when icmpErrorName gives its type a name. An error that quotes
    // someone else's request is dropped as Unrelated, not refused.
    if (icmpErrorName(type)) {
        if (quotesOurRequest(icmp, size, expected)) {
            reply.verdict = ReplyVerdict::RequestRefused;
            reply.icmpType = type;
            reply.icmpCode = icmp[1];
        }
        return reply;
    }
    // Our own request (seen on a raw socket when probing this machine), a
    // duplicate, a reply to an earlier attempt or from another host: none of
    // them answers the request just sent.
    if (type != kEchoReplyType || icmp[1] != 0 || size < kEchoSendTimeOffset + 4 || !matchesRequest(icmp, expected) ||
        from.s_addr != expected.destination.s_addr) {
        return reply;
    }
    // The earlier size check guarantees that bytes 12–15 exist. Identifier and sequence repeat
    // once the 16-bit counters wrap, so the echoed tick must also equal the one this request
    // carried.
    const uint32_t echoedTime = readLe32(icmp + kEchoSendTimeOffset);
    if (echoedTime != expected.sendTime) {
        return reply;
    }
    reply.verdict = ReplyVerdict::Answer;
    reply.sendTime = echoedTime;
    return reply;
}

}  // namespace

// IP options make the header longer than 20 bytes, so the length is read
// from the header (IHL), never assumed.
size_t ipHeaderSize(const uint8_t* data, size_t size)
{
    // A first byte of 0x45 is version 4 with IHL 5, a 20-byte header; 0x46 gives 24 bytes. An IHL
    // below 5, a version other than 4, or a header longer than the data all give 0, which every
    // caller treats as "not IPv4".
    if (size < kMinIpHeaderSize || (data[0] >> 4) != 4) {
        return 0;
    }
    const size_t headerSize = static_cast<size_t>(data[0] & 0x0F) * 4;
    return headerSize >= kMinIpHeaderSize && headerSize <= size ? headerSize : 0;
}

void buildEchoRequest(uint8_t* packet, uint16_t identifier, uint16_t sequence, uint32_t sendTick)
{
    // The memset leaves the checksum field and bytes 8–11 at zero, so the checksum below is summed
    // with its own field still 0.
    std::memset(packet, 0, kEchoRequestSize);
    packet[0] = kEchoRequestType;
    writeLe16(packet + 4, identifier);
    writeLe16(packet + 6, sequence);
    writeLe32(packet + kEchoSendTimeOffset, sendTick);
    for (size_t k = 0; k < kEchoDataSize; ++k) {
        packet[kEchoRequestSize - kEchoDataSize + k] = static_cast<uint8_t>(0x20 + k);
    }
    // One's-complement sums do not depend on byte order, so a checksum computed from little-endian
    // words and stored little-endian is still right on the wire.
    writeLe16(packet + 2, internetChecksum(packet, kEchoRequestSize));
}

uint32_t tickCount()
{
    return static_cast<uint32_t>(activeProbeSystem().monotonicMs());
}

uint16_t internetChecksum(const uint8_t* data, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2) {
        sum += readLe16(data + i);
    }
    // An odd trailing byte counts as the low byte of a word padded with zero, which matches the
    // little-endian reads above.
    if (size % 2) {
        sum += data[size - 1];
    }
    // Two folds bring the 32-bit sum into 16 bits. For example, 0x2FFFF folds to 0x10001 and then
    // becomes 0x10002. After the complement, the cast keeps only the low 16 bits, 0xFFFD, which is
    // the complement of 0x0002.
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum);
}

ssize_t SendEchoRequest(const IcmpSocket& socket, const sockaddr_in& destination)
{
    uint8_t* packet = EchoRequestPacket;
    // The counters advance whether or not the send succeeds, and only their low 16 bits go out: a
    // counter of 65537 sends 1.
    const auto identifier = static_cast<uint16_t>(echoIdentifierCounter++);
    const auto sequence = static_cast<uint16_t>(echoSequenceCounter++);
    buildEchoRequest(packet, identifier, sequence, tickCount());
    return activeProbeSystem().sendTo(socket.fd, packet, kEchoRequestSize, destination);
}

EchoExpectation expectationForLastRequest(const IcmpSocket& socket, const sockaddr_in& destination)
{
    EchoExpectation expected;
    expected.identifier = readLe16(EchoRequestPacket + 4);
    expected.sequence = readLe16(EchoRequestPacket + 6);
    expected.sendTime = readLe32(EchoRequestPacket + kEchoSendTimeOffset);
    expected.destination = destination.sin_addr;
    // Its result is ignored. On a raw socket, or when the port cannot be read, the identifier
    // written into the packet stays.
    kernelEchoIdentifier(socket, &expected.identifier);
    return expected;
}

EchoReply classifyDatagram(const uint8_t* data, size_t size, bool withIpHeader, in_addr from, int ttl,
                           const EchoExpectation& expected)
{
    if (!withIpHeader) {
        // A datagram socket reports a negative TTL when no TTL came as ancillary data; it is
        // passed on as 0.
        return classifyIcmp(data, size, from, ttl < 0 ? 0 : ttl, expected);
    }
    const size_t headerSize = ipHeaderSize(data, size);
    // Offset 9 is the IP protocol and offset 8 the TTL. Anything that is not ICMP comes back as
    // Unrelated, with only the sender filled in.
    if (headerSize == 0 || data[9] != IPPROTO_ICMP) {
        EchoReply reply;
        reply.from = from;
        return reply;
    }
    return classifyIcmp(data + headerSize, size - headerSize, from, data[8], expected);
}

uint32_t ReceiveEchoReply(const IcmpSocket& socket, const EchoExpectation& expected, EchoReply* reply)
{
    uint8_t buffer[kReceiveBufferSize];
    ProbeSystem::Datagram datagram;
    datagram.data = buffer;
    datagram.capacity = sizeof buffer;
    const ssize_t size = activeProbeSystem().receive(socket.fd, &datagram);
    if (size < 0) {
        // Readiness can be stale: the datagram may have been taken back (a
        // failed checksum) before we asked for it.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            *reply = EchoReply();
            return 0;
        }
        // Any other failure becomes ReceiveFailed with its errno. Both failure paths return 0 as
        // the send time.
        const int error = errno;
        *reply = EchoReply();
        reply->verdict = ReplyVerdict::ReceiveFailed;
        reply->error = error;
        return 0;
    }
    *reply = classifyDatagram(buffer, static_cast<size_t>(size), socket.kind == IcmpSocketKind::Raw,
                              datagram.from.sin_addr, datagram.ttl, expected);
    // Only an Answer sets sendTime, so every other verdict returns 0.
    return reply->sendTime;
}

bool requestOf(const uint8_t* data, size_t size, bool withIpHeader, uint16_t* identifier, uint16_t* sequence)
{
    if (withIpHeader) {
        const size_t headerSize = ipHeaderSize(data, size);
        if (headerSize == 0) {
            return false;
        }
        data += headerSize;
        size -= headerSize;
    }
    if (size < kIcmpHeaderSize) {
        return false;
    }
    // Any type other than an echo reply is read as an error. Its identifier and sequence come from
    // the ICMP header that follows the quoted IP header.
    if (data[0] == kEchoReplyType) {
        *identifier = readLe16(data + 4);
        *sequence = readLe16(data + 6);
        return true;
    }
    const uint8_t* quoted = data + kIcmpHeaderSize;
    const size_t quotedSize = size - kIcmpHeaderSize;
    const size_t quotedHeader = ipHeaderSize(quoted, quotedSize);
    if (quotedHeader == 0 || quotedSize < quotedHeader + kIcmpHeaderSize) {
        return false;
    }
    *identifier = readLe16(quoted + quotedHeader + 4);
    *sequence = readLe16(quoted + quotedHeader + 6);
    return true;
}

bool queuedRequestOf(const uint8_t* data, size_t size, uint16_t* identifier, uint16_t* sequence)
{
    // The entry holds our own request from its ICMP header on, so there is no IP header to skip.
    // Its type must be 8 for it to be a request.
    if (size < kIcmpHeaderSize || data[0] != kEchoRequestType) {
        return false;
    }
    *identifier = readLe16(data + 4);
    *sequence = readLe16(data + 6);
    return true;
}
