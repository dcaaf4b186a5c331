/*
 * Tests an ICMP echo probe against a FakeProbeSystem, which ScopedProbeSystem installs for the
 * lifetime of a test. The fake records each request sent and returns replies from a configurable
 * responder. It can also fail socket opening, sending, waiting or receiving on demand, and it
 * keeps a millisecond clock. The tests cover the request bytes and their checksum, how
 * classifyDatagram judges received datagrams, and the result code and output lines of whole
 * PingHost probes. They also cover the fallback from raw to datagram sockets and cancellation.
 * Each test sets up its fake before installing it and captures standard output around each probe.
 */
#include "tests/probe/FakeProbeSystem.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string>

namespace {

// Callers pass only literal dotted addresses; the zero-initialised in_addr is what is returned if
// parsing leaves it untouched.
in_addr address(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

// Reads a little-endian 16-bit value, so bytes 0x34, 0x12 give 0x1234; at + 1 must be inside b,
// because operator[] does no bounds check.
uint16_t le16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    // The top byte is widened to uint32_t before the 24-bit shift, because shifting a promoted int
    // holding 0x80 or more into bit 31 would overflow.
    return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Answers request number i (0-based, counted by this responder) after
// delays[i] ms; requests past the end of delays, or with a negative delay,
// get no answer.
FakeProbeSystem::Responder answerAfter(std::vector<long> delays)
{
    // The counter sits behind a shared_ptr so every copy of the returned lambda, such as one
    // stored in a std::function, advances the same count.
    auto count = std::make_shared<size_t>(0);
    return [delays, count](const std::vector<uint8_t>& request, const sockaddr_in& to, bool raw) {
        std::vector<FakeProbeSystem::Delivery> out;
        // Post-increment gives the first request index 0.
        const size_t i = (*count)++;
        if (i < delays.size() && delays[i] >= 0) {
            out.push_back({echoReplyFor(request, to.sin_addr, address("198.18.0.1"), raw), to.sin_addr,
                           static_cast<uint64_t>(delays[i])});
        }
        return out;
    };
}

// --- The request on the wire ---

TEST(EchoRequest, LayoutChecksumAndNumbersRisingAcrossProbes)
{
    // Six zero-delay answers cover two probes of three requests each.
    FakeProbeSystem fake;
    fake.responder = answerAfter({0, 0, 0, 0, 0, 0});
    ScopedProbeSystem use(fake);
    // The identifier and sequence counters are global and start equal; each request takes the next
    // value of both, so the numbers keep rising from one probe to the next.
    const uint32_t first = echoIdentifierCounter;
    ASSERT_EQ(echoSequenceCounter, first);
    // The probe prints its reply lines, so output is captured here only to keep it out of the test
    // log, and then discarded.
    testing::internal::CaptureStdout();
    EXPECT_EQ(PingHost("198.18.0.10"), kPingReachable);
    EXPECT_EQ(PingHost("198.18.0.10"), kPingReachable);
    testing::internal::GetCapturedStdout();

    ASSERT_EQ(fake.sent.size(), 6u);
    for (size_t i = 0; i < fake.sent.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        const std::vector<uint8_t>& packet = fake.sent[i];
        // 48 bytes is an 8-byte ICMP header, a 4-byte zero word, a 4-byte send time and 32 data
        // bytes; requests go out without an IP header.
        ASSERT_EQ(packet.size(), 48u);
        EXPECT_EQ(packet[0], 8);
        EXPECT_EQ(packet[1], 0);
        // Summing the packet with its stored checksum included gives 0 only when that checksum is
        // correct.
        EXPECT_EQ(internetChecksum(packet.data(), packet.size()), 0);
        // the second probe goes on from the first: 1, 2, 3 then 4, 5, 6
        EXPECT_EQ(le16(packet, 4), static_cast<uint16_t>(first + i));
        EXPECT_EQ(le16(packet, 6), static_cast<uint16_t>(first + i));
        EXPECT_EQ(le32(packet, 8), 0u);
        // The send time holds the fake clock truncated to 32 bits; because every answer arrives at
        // delay 0, the clock at each send is expected to equal its value at the end.
        EXPECT_EQ(le32(packet, 12), static_cast<uint32_t>(fake.clock));
        for (size_t k = 0; k < 32; ++k) {
            // The data bytes run 0x20, 0x21, … up to 0x3F.
            EXPECT_EQ(packet[16 + k], 0x20 + k) << "data byte " << k;
        }
    }
}

TEST(EchoRequest, ChecksumMatchesKnownValues)
{
    // RFC 1071's worked example: checksum 0x220d in network order, which is
    // 0x0d22 read little-endian; and an odd length padded with zero.
    const uint8_t rfcExample[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(internetChecksum(rfcExample, sizeof rfcExample), 0x0d22);
    const uint8_t odd[] = {0x01, 0x02, 0x03};
    // 0x01, 0x02 are read as 0x0201, and the lone 0x03 is padded with zero to 0x0003; the sum is
    // 0x0204, and its complement is 0xFDFB.
    EXPECT_EQ(internetChecksum(odd, sizeof odd), static_cast<uint16_t>(~(0x0201u + 0x03u)));
}

// --- Which datagrams answer the request ---

struct Built {
    std::vector<uint8_t> datagram;
    in_addr from;
};

// An ICMP error from a router, quoting the first 28 bytes of request as sent
// from 198.18.0.1 to quotedDestination.
std::vector<uint8_t> icmpError(uint8_t type, const std::vector<uint8_t>& request, in_addr quotedDestination)
{
    const in_addr router = address("198.18.0.254");
    const in_addr client = address("198.18.0.1");
    // An 8-byte zero payload becomes a 20-byte IP header from the router to the client plus an
    // 8-byte ICMP header, whose type (byte 20) and code (byte 21) are then overwritten.
    std::vector<uint8_t> d = echoReplyFor(std::vector<uint8_t>(8, 0), router, client, true);
    d[20] = type;
    d[21] = 1;
    // Cutting to 28 bytes keeps the quoted IP header and the request's first 8 ICMP bytes: type,
    // code, checksum, identifier and sequence.
    std::vector<uint8_t> quoted = echoReplyFor(request, client, quotedDestination, true);
    quoted.resize(28);
    quoted[20] = 8;  // the quote is of the request itself
    // The checksum bytes are copied back from the request so the quote matches the bytes actually
    // sent.
    std::memcpy(&quoted[20 + 2], &request[2], 2);
    d.insert(d.end(), quoted.begin(), quoted.end());
    // The ICMP checksum is recomputed over everything after the outer IP header, quote included,
    // so only the quoted content decides the verdict.
    setIcmpChecksum(&d[20], d.size() - 20);
    return d;
}

TEST(EchoReply, OnlyTheAnswerToTheRequestJustSentCounts)
{
    const in_addr destination = address("198.18.0.10");
    FakeProbeSystem fake;
    ScopedProbeSystem use(fake);
    IcmpSocket socket = openIcmpSocket();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = destination;
    testing::internal::CaptureStdout();
    SendEchoRequest(socket, to);
    testing::internal::GetCapturedStdout();
    // The expectation is built from the request just sent, and every case below is judged against
    // it.
    const EchoExpectation expected = expectationForLastRequest(socket, to);
    const std::vector<uint8_t> request = fake.sent.back();
    // With raw set, the reply keeps its 20-byte IP header, so the ICMP header starts at byte 20.
    const std::vector<uint8_t> reply = echoReplyFor(request, destination, address("198.18.0.1"), true);

    using Mutate = void (*)(std::vector<uint8_t> & d, in_addr & from, const std::vector<uint8_t>& request);
    struct Case {
        const char* name;
        Mutate mutate;
        ReplyVerdict verdict;
    };
    // Offsets in the reply: checksum at 22–23, identifier at 24–25, sequence at 26–27, echoed send
    // time at 32–35, data from 36. Mutations that should fail on content alone recompute the
    // checksum; the bad-checksum and corrupted-data cases do not.
    const Case kCases[] = {
        {"echo reply", [](std::vector<uint8_t>&, in_addr&, const std::vector<uint8_t>&) {}, ReplyVerdict::Answer},
        {"IP options lengthen the header",
         [](std::vector<uint8_t>& d, in_addr&, const std::vector<uint8_t>&) {
             // Four option bytes (three no-ops and an end-of-list) follow the base header, and IHL
             // 6 means 24 bytes, so the classifier must locate ICMP from IHL rather than at a
             // fixed 20.
             d.insert(d.begin() + 20, {1, 1, 1, 0});
             d[0] = 0x46;
         },
         ReplyVerdict::Answer},
        // replies that answer something else
        {"wrong identifier",
         [](std::vector<uint8_t>& d, in_addr&, const std::vector<uint8_t>&) {
             // Flips the low byte of the identifier.
             d[24] ^= 0x01;
             setIcmpChecksum(&d[20], d.size() - 20);
         },
         ReplyVerdict::Unrelated},
        {"wrong sequence",
         [](std::vector<uint8_t>& d, in_addr&, const std::vector<uint8_t>&) {
             // Flips the high bit of the sequence number's second byte.
             d[27] ^= 0x80;
             setIcmpChecksum(&d[20], d.size() - 20);
         },
         ReplyVerdict::Unrelated},
        {"bad checksum", [](std::vector<uint8_t>& d, in_addr&, const std::vector<uint8_t>&) { d[22] ^= 0xFF; },
         ReplyVerdict::Unrelated},
        {"corrupted data", [](std::vector<uint8_t>& d, in_addr&, const std::vector<uint8_t>&) { d[50] ^= 0x04; },
         ReplyVerdict::Unrelated},
        {"echoed send time changed",
         [](std::vector<uint8_t>& d, in_addr&, const std::vector<uint8_t>&) {
             // Changes the lowest byte of the echoed send time.
             d[32] ^= 0x01;
             setIcmpChecksum(&d[20], d.size() - 20);
         },
         ReplyVerdict::Unrelated},
        {"other source",
         [](std::vector<uint8_t>&, in_addr& from, const std::vector<uint8_t>&) { from = address("198.18.0.12"); },
         ReplyVerdict::Unrelated},
        {"our own request looped back",
         [](std::vector<uint8_t>& d, in_addr&, const std::vector<uint8_t>&) {
             // Type 8 makes the datagram an echo request, which a raw socket can receive for its
             // own outgoing packets.
             d[20] = 8;
             setIcmpChecksum(&d[20], d.size() - 20);
         },
         ReplyVerdict::Unrelated},
        // malformed datagrams
        {"IHL below 5", [](std::vector<uint8_t>& d, in_addr&, const std::vector<uint8_t>&) { d[0] = 0x44; },
         ReplyVerdict::Unrelated},
        {"IHL past the end",
         [](std::vector<uint8_t>& d, in_addr&, const std::vector<uint8_t>&) {
             // IHL 15 claims a 60-byte header, but the datagram is cut to 40 bytes.
             d[0] = 0x4F;
             d.resize(40);
         },
         ReplyVerdict::Unrelated},
        {"shorter than an ICMP header",
         [](std::vector<uint8_t>& d, in_addr&, const std::vector<uint8_t>&) { d.resize(26); }, ReplyVerdict::Unrelated},
        {"not ICMP", [](std::vector<uint8_t>& d, in_addr&, const std::vector<uint8_t>&) { d[9] = IPPROTO_UDP; },
         ReplyVerdict::Unrelated},
        // errors end the attempt only when they quote this request
        {"unreachable quoting our request",
         [](std::vector<uint8_t>& d, in_addr&, const std::vector<uint8_t>& r) {
             // Type 3 is destination unreachable; the quote names the probed host and this
             // request, so the attempt ends.
             d = icmpError(3, r, address("198.18.0.10"));
         },
         ReplyVerdict::RequestRefused},
        {"time exceeded quoting our request",
         [](std::vector<uint8_t>& d, in_addr&, const std::vector<uint8_t>& r) {
             d = icmpError(11, r, address("198.18.0.10"));
         },
         ReplyVerdict::RequestRefused},
        {"unreachable for another destination",
         [](std::vector<uint8_t>& d, in_addr&, const std::vector<uint8_t>& r) {
             d = icmpError(3, r, address("198.18.0.11"));
         },
         ReplyVerdict::Unrelated},
        {"unreachable for another request",
         [](std::vector<uint8_t>& d, in_addr&, const std::vector<uint8_t>& r) {
             std::vector<uint8_t> other = r;
             // Changing the quoted sequence makes the error refer to some other request.
             other[6] ^= 0x01;
             d = icmpError(3, other, address("198.18.0.10"));
         },
         ReplyVerdict::Unrelated},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> d = reply;
        in_addr from = destination;
        c.mutate(d, from, request);
        // Each case starts from a fresh copy of the valid reply and its sender.
        const EchoReply judged = classifyDatagram(d.data(), d.size(), true, from, -1, expected);
        EXPECT_EQ(judged.verdict, c.verdict);
        if (c.verdict == ReplyVerdict::Answer) {
            // Only an answer carries the echoed send time and the TTL read from the reply's IP
            // header.
            EXPECT_EQ(judged.sendTime, expected.sendTime);
            EXPECT_EQ(judged.ttl, 64);
        }
    }
    // Closed only after the loop, so every case is judged against the same open socket.
    closeIcmpSocket(&socket);
}

// --- Whole probes over the fake network ---

TEST(PingHost, ResultCodesAndOutputLines)
{
    // The line before the newline ends in a space.
    const char* const kPinging = "Pinging 10.1.0.1 with 32 bytes of data: \n";
    struct Case {
        const char* name;
        const char* text;
        std::vector<long> delays;  // reply delay per request, -1: none
        int rawError;
        int datagramError;
        int sendError;
        int waitError;
        std::vector<int> receiveErrors;
        // The fake clock's starting value in milliseconds.
        uint64_t clock;
        int result;
        size_t sends;
        std::string output;
    };
    const std::string reply = "Reply from 10.1.0.1: bytes=32 time=";
    // A probe sends up to three requests and waits up to 5000 ms for each. A reply later than 1000
    // ms ends the probe as too slow. In the wrap case the send time is stored as 0xFFFFFFFD; the
    // reply arrives 5 ms later at 2 modulo 2^32, and the 32-bit difference is still 5. A failed
    // send ends the probe with no request recorded. With EPERM on raw, the datagram socket reports
    // the fake's TTL of 57. With EMFILE, no other socket is tried.
    const Case kCases[] = {
        {"three replies, 1000 ms still in time",
         "010.001.000.001",
         {0, 3, 1000},
         0,
         0,
         0,
         0,
         {},
         7000,
         kPingReachable,
         3,
         kPinging + reply + "0ms TTL=64\n" + reply + "3ms TTL=64\n" + reply + "1000ms TTL=64\n"},
        {"1001 ms is too slow and ends the probe",
         "10.1.0.1",
         {1001, 0, 0},
         0,
         0,
         0,
         0,
         {},
         7000,
         kPingTooSlow,
         1,
         kPinging + reply + "1001ms TTL=64\n"},
        {"tick count wraps between send and reply",
         "10.1.0.1",
         {5, 5, 5},
         0,
         0,
         0,
         0,
         {},
         (1ull << 32) - 3,
         kPingReachable,
         3,
         kPinging + reply + "5ms TTL=64\n" + reply + "5ms TTL=64\n" + reply + "5ms TTL=64\n"},
        {"third request unanswered",
         "10.1.0.1",
         {0, 0},
         0,
         0,
         0,
         0,
         {},
         7000,
         kPingTimedOut,
         3,
         kPinging + reply + "0ms TTL=64\n" + reply + "0ms TTL=64\nRequest time out\n"},
        {"reply after the 5 s wait",
         "10.1.0.1",
         {5001},
         0,
         0,
         0,
         0,
         {},
         7000,
         kPingTimedOut,
         1,
         std::string(kPinging) + "Request time out\n"},
        {"group above 255", "256.1.1.1", {}, 0, 0, 0, 0, {}, 7000, kPingHostNotFound, 0, "Host not found: 256.1.1.1\n"},
        {"host name, no DNS",
         "localhost",
         {},
         0,
         0,
         0,
         0,
         {},
         7000,
         kPingHostNotFound,
         0,
         "Host not found: localhost\n"},
        {"wait fails",
         "10.1.0.1",
         {0},
         0,
         0,
         0,
         EBADF,
         {},
         7000,
         kPingWaitFailed,
         1,
         std::string(kPinging) + "select() error: 9\n"},
        {"receive fails",
         "10.1.0.1",
         {0},
         0,
         0,
         0,
         0,
         {ENOMEM},
         7000,
         kPingWaitFailed,
         1,
         std::string(kPinging) + "recvfrom() error:12\n"},
        {"readable but nothing to receive yet",
         "10.1.0.1",
         {0, 0, 0},
         0,
         0,
         0,
         0,
         {EAGAIN},
         7000,
         kPingReachable,
         3,
         kPinging + reply + "0ms TTL=64\n" + reply + "0ms TTL=64\n" + reply + "0ms TTL=64\n"},
        {"send fails",
         "10.1.0.1",
         {0},
         0,
         0,
         ENOBUFS,
         0,
         {},
         7000,
         kPingTimedOut,
         0,
         std::string(kPinging) + "sendto() error:105\nRequest time out\n"},
        {"no raw right: datagram socket, kernel TTL",
         "10.1.0.1",
         {0, 0, 0},
         EPERM,
         0,
         0,
         0,
         {},
         7000,
         kPingReachable,
         3,
         kPinging + reply + "0ms TTL=57\n" + reply + "0ms TTL=57\n" + reply + "0ms TTL=57\n"},
        {"neither socket allowed", "10.1.0.1", {0}, EPERM, EACCES, 0, 0, {}, 7000, kPingNoSocket, 0, ""},
        {"out of descriptors", "10.1.0.1", {0}, EMFILE, 0, 0, 0, {}, 7000, kPingNoSocket, 0, ""},
    };
    for (const Case& c : kCases) {
        // The lines go to standard output, or all of them to a sink given,
        // each line whole.
        for (const bool toSink : {false, true}) {
            // Each case runs twice: once printing to standard output, once to a sink. The expected
            // text must appear in exactly one of them.
            SCOPED_TRACE(std::string(c.name) + (toSink ? ", to a sink" : ", to standard output"));
            FakeProbeSystem fake;
            fake.responder = answerAfter(c.delays);
            fake.rawError = c.rawError;
            fake.datagramError = c.datagramError;
            fake.sendError = c.sendError;
            fake.waitError = c.waitError;
            fake.receiveErrors = c.receiveErrors;
            fake.clock = c.clock;
            ScopedProbeSystem use(fake);
            std::string sunk;
            ProbeLogSink sink;
            if (toSink) {
                // Each call to the sink must end in a newline, so lines are never split across
                // calls.
                sink = [&sunk](const std::string& lines) {
                    EXPECT_EQ(lines.back(), '\n') << lines;
                    sunk += lines;
                };
            }
            testing::internal::CaptureStdout();
            const int result = PingHost(c.text, nullptr, nullptr, false, sink);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), toSink ? "" : c.output);
            EXPECT_EQ(sunk, toSink ? c.output : "");
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(fake.sent.size(), c.sends);
            // Every path, including failures, must close any socket it opened.
            EXPECT_EQ(fake.openSockets, 0) << "socket left open";
        }
    }
}

TEST(PingHost, FallsBackToTheDatagramSocketOnlyWhenTheRawOneIsRefused)
{
    struct Case {
        int rawError;
        int datagramError;
        std::vector<int> opened;
        bool canSend;
        const char* whyMentions;
    };
    // openedTypes lists the socket types attempted in order. Only a refused raw socket (EPERM or
    // EACCES) leads to a datagram attempt, and EMFILE stops after the raw one. When no socket can
    // be had, the explanation must name the relevant setting or condition.
    const Case kCases[] = {
        {0, 0, {SOCK_RAW}, true, ""},
        {EPERM, 0, {SOCK_RAW, SOCK_DGRAM}, true, ""},
        {EACCES, 0, {SOCK_RAW, SOCK_DGRAM}, true, ""},
        {EPERM, EACCES, {SOCK_RAW, SOCK_DGRAM}, false, "ping_group_range"},
        {EPERM, EACCES, {SOCK_RAW, SOCK_DGRAM}, false, "setcap cap_net_raw+ep"},
        {EPERM, EPROTONOSUPPORT, {SOCK_RAW, SOCK_DGRAM}, false, "no ICMP datagram sockets"},
        {EMFILE, 0, {SOCK_RAW}, false, "Too many open files"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(std::strerror(c.rawError)) + " / " + std::strerror(c.datagramError));
        FakeProbeSystem fake;
        fake.rawError = c.rawError;
        fake.datagramError = c.datagramError;
        ScopedProbeSystem use(fake);
        // Preset to a non-empty value so the test can see that success clears it to an empty
        // string.
        std::string why = "unchanged";
        EXPECT_EQ(canSendIcmp(&why), c.canSend);
        EXPECT_EQ(fake.openedTypes, c.opened);
        EXPECT_EQ(fake.openSockets, 0);
        if (c.canSend) {
            EXPECT_EQ(why, "");
        } else {
            EXPECT_NE(why.find(c.whyMentions), std::string::npos) << why;
        }
    }
}

TEST(PingHost, CancelEndsTheWaitWithinAFractionOfASecond)
{
    FakeProbeSystem fake;  // never answers
    ScopedProbeSystem use(fake);
    std::atomic<bool> cancel{false};
    // The fake never answers, so the first request's 5 s wait is still running when cancel is
    // raised 1234 ms in.
    const uint64_t raiseAfter = fake.clock + 1234;
    uint64_t raisedAt = 0;
    // Runs on each wait in the fake and raises cancel once, recording the clock at that moment.
    fake.onWait = [&] {
        if (fake.clock >= raiseAfter && !cancel) {
            cancel = true;
            raisedAt = fake.clock;
        }
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(PingHost("198.18.0.11", &cancel), kPingTimedOut);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_NE(raisedAt, 0u);
    // The probe must notice cancel within 100 ms of fake time, so no single wait may run longer
    // than that.
    EXPECT_LE(fake.clock - raisedAt, 100u);
    EXPECT_EQ(output.find("Request time out"), std::string::npos) << "a stopped probe is no time-out";

    // raised before the probe: nothing is sent at all
    EXPECT_EQ(PingHost("198.18.0.11", &cancel), kPingTimedOut);
    // Cancel is still raised, so the second call sends nothing, and the only request recorded is
    // the one from the first probe.
    EXPECT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.openSockets, 0);
}

}  // namespace
