#include "probe/EchoEngine.h"
#include "probe/ProbeTable.h"
#include "tests/probe/FakeProbeSystem.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

in_addr Address(const std::string& text)
{
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    return address;
}

std::string dotted(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// How one test host answers its nth request (0-based): the deliveries that
// come back for it.
using Host = std::function<std::vector<FakeProbeSystem::Delivery>(int n, const std::vector<uint8_t>& request,
                                                                  in_addr to, bool raw)>;

FakeProbeSystem::Delivery reply(const std::vector<uint8_t>& request, in_addr from, bool raw, uint64_t delayMs)
{
    FakeProbeSystem::Delivery d;
    d.datagram = echoReplyFor(request, from, Address("198.18.0.1"), raw);
    d.from = from;
    d.delayMs = delayMs;
    return d;
}

// Answers each request after the delay given for it; -1 or a missing entry
// means no answer.
Host answersAfter(std::vector<int> delays)
{
    return [delays](int n, const std::vector<uint8_t>& request, in_addr to, bool raw) {
        std::vector<FakeProbeSystem::Delivery> out;
        if (n < static_cast<int>(delays.size()) && delays[static_cast<size_t>(n)] >= 0) {
            out.push_back(reply(request, to, raw, static_cast<uint64_t>(delays[static_cast<size_t>(n)])));
        }
        return out;
    };
}

struct EngineRun {
    std::map<uint64_t, int> verdicts;
    std::map<uint64_t, ProbeDetail> details;
    std::map<uint64_t, uint64_t> decidedAt;  // the fake clock, ms
    std::string output;
    uint64_t endedAt = 0;
    size_t identifiers = 0;
};

EchoSettings countedOnly()
{
    EchoSettings settings;
    settings.warmUp = false;
    return settings;
}

// Scripts hosts by address on the fake network and runs an engine over texts
// until every one is decided; key i is texts[i].
class FakeNetwork {
public:
    FakeNetwork()
    {
        fake.responder = [this](const std::vector<uint8_t>& request, const sockaddr_in& to, bool raw) {
            const std::string name = dotted(to.sin_addr);
            const auto host = hosts.find(name);
            requests[name].push_back(fake.clock);
            if (host == hosts.end()) {
                return std::vector<FakeProbeSystem::Delivery>{};
            }
            return host->second(static_cast<int>(requests[name].size()) - 1, request, to.sin_addr, raw);
        };
    }

    // Without the warm-up unless a test asks for it: most tests count the
    // counted requests.
    EngineRun run(const std::vector<std::string>& texts, EchoSettings settings = countedOnly())
    {
        ScopedProbeSystem scoped(fake);
        EngineRun run;
        testing::internal::CaptureStdout();
        {
            EchoEngine engine(settings);
            EXPECT_TRUE(engine.open());
            for (size_t i = 0; i < texts.size(); ++i) {
                engine.add(i, texts[i]);
            }
            std::vector<EchoVerdict> decided;
            for (int turn = 0; engine.undecided() > 0 && turn < 1000000; ++turn) {
                const size_t before = decided.size();
                engine.run(std::chrono::milliseconds(50), &decided);
                for (size_t i = before; i < decided.size(); ++i) {
                    run.decidedAt[decided[i].key] = fake.clock;
                }
            }
            run.identifiers = engine.identifiers();
            EXPECT_EQ(engine.undecided(), 0u);
            for (const EchoVerdict& v : decided) {
                run.verdicts[v.key] = v.result;
                run.details[v.key] = v.detail;
            }
        }
        run.output = testing::internal::GetCapturedStdout();
        run.endedAt = fake.clock;
        return run;
    }

    FakeProbeSystem fake;
    std::map<std::string, Host> hosts;
    std::map<std::string, std::vector<uint64_t>> requests;  // when each address was sent to
};

// The output as blocks, one per "Pinging" line; each block must speak of its
// own address only.
void expectBlocksNeverInterleave(const std::string& output)
{
    std::istringstream lines(output);
    std::string line, current;
    while (std::getline(lines, line)) {
        if (line.rfind("Pinging ", 0) == 0) {
            current = line.substr(8, line.find(' ', 8) - 8);
        } else if (line.rfind("Reply from ", 0) == 0) {
            EXPECT_EQ(line.substr(11, line.find(':') - 11), current) << output;
        }
    }
}

TEST(EchoEngine, ManyAddressesAtOnceKeepEachProbesRule)
{
    struct Case {
        const char* name;
        const char* address;
        Host host;
        int result;
        size_t requests;
    };
    const auto duplicateOfFirstReply = [](int n, const std::vector<uint8_t>& request, in_addr to, bool raw) {
        std::vector<FakeProbeSystem::Delivery> out;
        if (n == 0) {  // answered, and the same answer again while the second attempt waits
            out.push_back(reply(request, to, raw, 5));
            out.push_back(reply(request, to, raw, 300));
        }
        return out;
    };
    const auto answersFromElsewhere = [](int, const std::vector<uint8_t>& request, in_addr, bool raw) {
        return std::vector<FakeProbeSystem::Delivery>{reply(request, Address("198.18.0.99"), raw, 5)};
    };
    const Case kCases[] = {
        {"answers", "198.18.0.10", answersAfter({5, 5, 5}), kPingReachable, 3},
        {"exactly 1000 ms", "198.18.0.11", answersAfter({1000, 1000, 1000}), kPingReachable, 3},
        {"1001 ms on the second", "198.18.0.12", answersAfter({5, 1001, 5}), kPingTooSlow, 2},
        {"silent after two", "198.18.0.13", answersAfter({5, 5}), kPingTimedOut, 3},
        {"silent", "198.18.0.14", answersAfter({}), kPingTimedOut, 1},
        {"answers after the wait", "198.18.0.15", answersAfter({5001}), kPingTimedOut, 1},
        {"an old answer again", "198.18.0.16", duplicateOfFirstReply, kPingTimedOut, 2},
        {"answers from another address", "198.18.0.17", answersFromElsewhere, kPingTimedOut, 1},
    };
    FakeNetwork net;
    std::vector<std::string> texts;
    for (const Case& c : kCases) {
        net.hosts[c.address] = c.host;
        texts.push_back(c.address);
    }
    texts.push_back("198.18.0.256");
    const EngineRun run = net.run(texts);

    ASSERT_EQ(run.verdicts.size(), texts.size());
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run.verdicts.at(i), c.result);
        EXPECT_EQ(net.requests[c.address].size(), c.requests);
    }
    EXPECT_EQ(run.verdicts.at(std::size(kCases)), kPingHostNotFound);
    EXPECT_NE(run.output.find("Host not found: 198.18.0.256\n"), std::string::npos);
    // The next request only after the previous answer.
    const std::vector<uint64_t>& slow = net.requests["198.18.0.11"];
    EXPECT_GE(slow[1] - slow[0], 1000u);
    EXPECT_GE(slow[2] - slow[1], 1000u);
    // Everything at once: the slowest address sets the pace, not their sum.
    EXPECT_LT(run.endedAt - 7000, 12000u);
    expectBlocksNeverInterleave(run.output);
    EXPECT_NE(run.output.find("Pinging 198.18.0.11 with 32 bytes of data: \n"
                              "Reply from 198.18.0.11: bytes=32 time=1000ms TTL=64\n"
                              "Reply from 198.18.0.11: bytes=32 time=1000ms TTL=64\n"
                              "Reply from 198.18.0.11: bytes=32 time=1000ms TTL=64\n"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("Pinging 198.18.0.14 with 32 bytes of data: \nRequest time out\n"), std::string::npos)
        << run.output;
}

// A sink takes each address's lines in one piece, though every address is
// in flight at once, and standard output gets none of them.
TEST(EchoEngine, ALogSinkTakesEachAddressesLinesInOnePiece)
{
    FakeNetwork net;
    net.hosts["198.18.0.10"] = answersAfter({5, 5, 5});
    net.hosts["198.18.0.11"] = answersAfter({300, 300, 300});
    net.hosts["198.18.0.12"] = answersAfter({5});
    std::vector<std::string> blocks;
    EchoSettings settings = countedOnly();
    settings.log = [&blocks](const std::string& lines) { blocks.push_back(lines); };
    const EngineRun run = net.run({"198.18.0.10", "198.18.0.11", "198.18.0.12", "198.18.0.13", "198.18.0.300"},
                                  settings);
    EXPECT_EQ(run.output, "");

    const auto pinging = [](const std::string& address) { return "Pinging " + address + " with 32 bytes of data: \n"; };
    const auto reply = [](const std::string& address, const std::string& ms) {
        return "Reply from " + address + ": bytes=32 time=" + ms + "ms TTL=64\n";
    };
    std::vector<std::string> expected = {
        pinging("198.18.0.10") + reply("198.18.0.10", "5") + reply("198.18.0.10", "5") + reply("198.18.0.10", "5"),
        pinging("198.18.0.11") + reply("198.18.0.11", "300") + reply("198.18.0.11", "300") +
            reply("198.18.0.11", "300"),
        pinging("198.18.0.12") + reply("198.18.0.12", "5") + "Request time out\n",
        pinging("198.18.0.13") + "Request time out\n",
        "Host not found: 198.18.0.300\n",
    };
    std::sort(blocks.begin(), blocks.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(blocks, expected);
}

TEST(EchoEngine, PacesRequestsEvenlyAndBoundsTheWindow)
{
    struct Case {
        const char* name;
        double rate;
        int window;
        bool silent;
        bool behindGateway;
        int addresses;
        uint64_t minGapMs;              // between any two requests: half the interval
        size_t maxFirstRoundAddresses;  // addressed within the first 4.9 s
    };
    const Case kCases[] = {
        {"100 per second", 100, 256, false, false, 20, 5, 20},
        {"window of 3 over silent on-link hosts", 1000, 3, true, false, 10, 0, 3},
        {"silent hosts behind a gateway take no window place", 1000, 3, true, true, 10, 0, 10},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeNetwork net;
        net.fake.onLink = [&c](in_addr) { return !c.behindGateway; };
        std::vector<std::string> texts;
        for (int i = 0; i < c.addresses; ++i) {
            texts.push_back("198.18.1." + std::to_string(i + 1));
            net.hosts[texts.back()] = answersAfter(c.silent ? std::vector<int>{} : std::vector<int>{0, 0, 0});
        }
        EchoSettings settings = countedOnly();
        settings.rate = c.rate;
        settings.window = c.window;
        const EngineRun run = net.run(texts, settings);
        for (const auto& [key, result] : run.verdicts) {
            EXPECT_EQ(result, c.silent ? kPingTimedOut : kPingReachable) << texts[key];
        }
        const std::vector<uint64_t>& at = net.fake.sentAt;
        for (size_t i = 1; i < at.size(); ++i) {
            ASSERT_GE(at[i] - at[i - 1], c.minGapMs) << "request " << i;
        }
        size_t early = 0;
        for (const auto& [address, times] : net.requests) {
            early += !times.empty() && times.front() < at.front() + 4900 ? 1 : 0;
        }
        EXPECT_LE(early, c.maxFirstRoundAddresses);
    }
}

// Thousands of silent addresses behind a gateway, listed first, hold back
// none of the answering ones after them: each waits out its own 5 s.
TEST(EchoEngine, SilentAddressesBehindAGatewayNeverDelayAnsweringOnes)
{
    constexpr int kSilent = 4000;
    constexpr int kAnswering = 50;
    FakeNetwork net;
    net.fake.onLink = [](in_addr) { return false; };
    std::vector<std::string> texts;
    for (int i = 0; i < kSilent; ++i) {
        texts.push_back("198.18." + std::to_string(64 + i / 250) + "." + std::to_string(i % 250 + 1));
    }
    for (int i = 0; i < kAnswering; ++i) {
        texts.push_back("198.19.0." + std::to_string(i + 1));
        net.hosts[texts.back()] = answersAfter({1, 1, 1});
    }
    const EngineRun run = net.run(texts);

    // 4,150 requests at 2,000 a second, then the last silent one's wait.
    for (int i = 0; i < kAnswering; ++i) {
        EXPECT_EQ(run.verdicts.at(kSilent + i), kPingReachable);
        EXPECT_LT(run.decidedAt.at(kSilent + i) - 7000, 2500u) << texts[kSilent + i];
    }
    EXPECT_LT(run.endedAt - 7000, 7500u);
}

// Faster than one identifier's 65,536 sequence numbers allow in the 10 s each
// stays reserved: more identifiers (raw socket) or more sockets (datagram),
// every reply matched as strictly as ever.
TEST(EchoEngine, HighRatesUseMoreIdentifiers)
{
    constexpr int kAddresses = 30000;  // 90,000 requests
    struct Case {
        const char* name;
        bool rawRefused;
        int receiveBuffer;
        int socketType;  // of the sockets the engine sends on
    };
    // A raw socket whose buffer the kernel caps (no right to force it) would
    // hold about 4,000 replies a second: datagram sockets, each with its own
    // buffer, carry the rate instead.
    const Case kCases[] = {
        {"raw socket", false, 64 << 20, SOCK_RAW},
        {"datagram sockets", true, 64 << 20, SOCK_DGRAM},
        {"a raw socket's capped buffer", false, 425984, SOCK_DGRAM},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeNetwork net;
        net.fake.rawError = c.rawRefused ? EPERM : 0;
        net.fake.receiveBuffer = c.receiveBuffer;
        std::vector<std::string> texts;
        for (int i = 0; i < kAddresses; ++i) {
            texts.push_back("198.19." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
            net.hosts[texts.back()] = answersAfter({1, 1, 1});
        }
        EchoSettings settings = countedOnly();
        settings.rate = kMaxEchoRate;
        const EngineRun run = net.run(texts, settings);

        EXPECT_GT(run.identifiers, 1u);
        EXPECT_EQ(net.fake.openedTypes.back(), c.socketType);
        for (int i = 0; i < kAddresses; ++i) {
            ASSERT_EQ(run.verdicts.at(i), kPingReachable) << texts[i];
        }
        std::set<std::vector<uint8_t>> requests;
        for (const std::vector<uint8_t>& sent : net.fake.sent) {
            requests.insert(std::vector<uint8_t>(sent.begin() + 4, sent.begin() + 8));
        }
        EXPECT_EQ(requests.size(), net.fake.sent.size()) << "an identifier and sequence pair was used twice";
        EXPECT_LT(run.endedAt - 7000, 3000u) << "90,000 requests at the highest rate";
    }
}

// The uncounted request goes first and decides nothing: neither its loss,
// nor its answer, nor an ICMP error about it. The printed lines are the
// counted requests' alone.
TEST(EchoEngine, TheWarmUpRequestIsNeverCounted)
{
    struct Case {
        const char* name;
        bool warmUp;
        std::vector<int> delays;  // per request, the warm-up first when there is one
        bool warmUpRefused;       // an ICMP error about the warm-up request
        int result;
        int warmUpOutcome;
        const char* output;
    };
    const Case kCases[] = {
        {"warm-up lost, then three answers",
         true,
         {-1, 5, 5, 5},
         false,
         kPingReachable,
         kWarmUpUnanswered,
         "Pinging 198.18.7.1 with 32 bytes of data: \nReply from 198.18.7.1: bytes=32 time=5ms TTL=64\n"
         "Reply from 198.18.7.1: bytes=32 time=5ms TTL=64\nReply from 198.18.7.1: bytes=32 time=5ms TTL=64\n"},
        {"warm-up refused, then three answers", true, {-1, 5, 5, 5}, true, kPingReachable, kWarmUpUnanswered, nullptr},
        {"warm-up answered, first counted lost",
         true,
         {5, -1},
         false,
         kPingTimedOut,
         kWarmUpAnswered,
         "Pinging 198.18.7.1 with 32 bytes of data: \nRequest time out\n"},
        {"no warm-up: the first lost decides",
         false,
         {-1, 5, 5, 5},
         false,
         kPingTimedOut,
         kWarmUpNotSent,
         "Pinging 198.18.7.1 with 32 bytes of data: \nRequest time out\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeNetwork net;
        net.fake.rawError = c.warmUpRefused ? EPERM : 0;  // errors come back on the datagram socket's queue
        const Host answers = answersAfter(c.delays);
        net.hosts["198.18.7.1"] = [&c, answers](int n, const std::vector<uint8_t>& request, in_addr to, bool raw) {
            std::vector<FakeProbeSystem::Delivery> out = answers(n, request, to, raw);
            if (n == 0 && c.warmUpRefused) {
                FakeProbeSystem::Delivery error;
                error.queuedError = true;
                error.delayMs = 3;
                out.push_back(error);
            }
            return out;
        };
        EchoSettings settings;
        settings.warmUp = c.warmUp;
        const EngineRun run = net.run({"198.18.7.1"}, settings);
        EXPECT_EQ(run.verdicts.at(0), c.result);
        EXPECT_EQ(run.details.at(0).warmUp, c.warmUpOutcome);
        if (c.output) {
            EXPECT_EQ(run.output, c.output);
        }
        const std::vector<uint64_t>& at = net.requests["198.18.7.1"];
        if (c.warmUp) {
            ASSERT_GE(at.size(), 2u);
            // An answered warm-up lets the counted requests start at once;
            // an unanswered one makes them wait out the gap.
            const uint64_t gap = at[1] - at[0];
            if (c.warmUpOutcome == kWarmUpAnswered) {
                EXPECT_EQ(gap, 5u);
            } else {
                EXPECT_EQ(gap, static_cast<uint64_t>(kWarmUpGapMs));
            }
        }
    }
}

// A reply that comes long after its attempt was given up, when its sequence
// number has gone round to another address's request, answers nothing: the
// request it would be taken for fails as if nothing had come.
TEST(EchoEngine, ALateReplyIsNeverTakenForTheRequestThatReusedItsSequence)
{
    const std::string late = "198.18.6.1";
    // Enough answering addresses to use every sequence number once and more.
    constexpr int kCrowd = 65536 / 3 + 100;
    FakeNetwork net;
    std::vector<uint8_t> lateRequest;
    std::string victim;
    const auto sequenceOf = [](const std::vector<uint8_t>& request) {
        return std::vector<uint8_t>(request.begin() + 4, request.begin() + 8);  // identifier and sequence
    };
    net.hosts[late] = [&](int n, const std::vector<uint8_t>& request, in_addr, bool) {
        if (n == 0) {
            lateRequest = request;  // never answered in its time
        }
        return std::vector<FakeProbeSystem::Delivery>{};
    };
    std::vector<std::string> texts = {late};
    for (int i = 0; i < kCrowd; ++i) {
        texts.push_back("198.19." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
        net.hosts[texts.back()] = [&](int, const std::vector<uint8_t>& request, in_addr to, bool raw) {
            if (victim.empty() && !lateRequest.empty() && sequenceOf(request) == sequenceOf(lateRequest)) {
                // The old reply turns up now, while this request waits.
                victim = dotted(to);
                return std::vector<FakeProbeSystem::Delivery>{reply(lateRequest, Address(late), raw, 1)};
            }
            return std::vector<FakeProbeSystem::Delivery>{reply(request, to, raw, 0)};
        };
    }
    // Slow enough for one identifier, whose sequence numbers then go round.
    EchoSettings settings = countedOnly();
    settings.rate = 5000;
    const EngineRun run = net.run(texts, settings);

    ASSERT_EQ(run.identifiers, 1u);
    ASSERT_FALSE(victim.empty()) << "no sequence number came round";
    EXPECT_EQ(run.verdicts.at(0), kPingTimedOut);
    for (size_t i = 1; i < texts.size(); ++i) {
        if (texts[i] == victim) {
            EXPECT_EQ(run.verdicts.at(i), kPingTimedOut) << "the late reply was taken for " << victim;
        } else {
            ASSERT_EQ(run.verdicts.at(i), kPingReachable) << texts[i];
        }
    }
}

TEST(EchoEngine, StopEndsEveryProbeAtOnceAndPrintsNothing)
{
    FakeNetwork net;
    ScopedProbeSystem scoped(net.fake);
    testing::internal::CaptureStdout();
    std::vector<EchoVerdict> decided;
    {
        EchoEngine engine;
        ASSERT_TRUE(engine.open());
        for (uint64_t i = 0; i < 5; ++i) {
            engine.add(i, "198.18.2." + std::to_string(i + 1));
        }
        engine.run(std::chrono::milliseconds(100), &decided);
        EXPECT_TRUE(decided.empty());
        engine.cancel(&decided);
        EXPECT_EQ(engine.undecided(), 0u);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(decided.size(), 5u);
    for (const EchoVerdict& v : decided) {
        EXPECT_EQ(v.result, kPingTimedOut);
    }
    EXPECT_LT(net.fake.clock, 7000u + 1000u);
}

TEST(EchoEngine, AReplyOurSocketMayHaveDroppedIsAskedForAgain)
{
    for (const bool dropped : {true, false}) {
        SCOPED_TRACE(dropped ? "the socket counted a drop" : "no drop: the host was silent");
        FakeNetwork net;
        // The first answer never reaches us; the socket says whether it
        // overflowed meanwhile.
        net.hosts["198.18.3.1"] = [&net, dropped](int n, const std::vector<uint8_t>& request, in_addr to, bool raw) {
            std::vector<FakeProbeSystem::Delivery> out;
            if (n == 0) {
                net.fake.drops += dropped ? 1 : 0;
            } else {
                out.push_back(reply(request, to, raw, 5));
            }
            return out;
        };
        const EngineRun run = net.run({"198.18.3.1"});
        EXPECT_EQ(run.verdicts.at(0), dropped ? kPingReachable : kPingTimedOut);
        EXPECT_EQ(net.requests["198.18.3.1"].size(), dropped ? 4u : 1u);
    }
}

TEST(EchoEngine, SendFailuresAndIcmpErrors)
{
    struct Case {
        const char* name;
        bool datagramSocket;
        std::deque<int> sendErrors;  // for the first sends, in order
        bool hostUnreachable;        // an ICMP error comes back for the request
        int result;
        const char* line;  // printed for the address
        // What the verdict's detail must say: replies, the failed call, the
        // ICMP error's sender (from the error queue) and type.
        int replies;
        const char* failedCall;
        const char* errorFrom;
    };
    const Case kCases[] = {
        {"no route ends the attempt at once",
         false,
         {ENETUNREACH},
         false,
         kPingTimedOut,
         "sendto() error:101\n",
         0,
         "sendto",
         nullptr},
        {"no buffer room is retried, never judged",
         false,
         {ENOBUFS, EAGAIN, ENOBUFS},
         false,
         kPingReachable,
         "Reply from",
         3,
         nullptr,
         nullptr},
        {"another request's pending error on a send",
         true,
         {EHOSTUNREACH},
         false,
         kPingReachable,
         "Reply from",
         3,
         nullptr,
         nullptr},
        {"host unreachable on the error queue",
         true,
         {},
         true,
         kPingTimedOut,
         "Request time out\n",
         0,
         nullptr,
         "198.18.4.254"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeNetwork net;
        if (c.datagramSocket) {
            net.fake.rawError = EPERM;
        }
        net.fake.sendErrorsOnce = c.sendErrors;
        net.hosts["198.18.4.1"] = [&c](int, const std::vector<uint8_t>& request, in_addr to, bool raw) {
            if (!c.hostUnreachable) {
                return std::vector<FakeProbeSystem::Delivery>{reply(request, to, raw, 5)};
            }
            FakeProbeSystem::Delivery error;
            error.queuedError = true;
            error.delayMs = 3;
            inet_pton(AF_INET, "198.18.4.254", &error.offender);
            return std::vector<FakeProbeSystem::Delivery>{error};
        };
        const EngineRun run = net.run({"198.18.4.1"});
        EXPECT_EQ(run.verdicts.at(0), c.result);
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
        // Nothing waited out the 5 s.
        EXPECT_LT(run.endedAt - 7000, 1000u);
        const ProbeDetail& detail = run.details.at(0);
        EXPECT_EQ(detail.replies, c.replies);
        for (int i = 0; i < c.replies; ++i) {
            EXPECT_EQ(detail.rttUs[i], 5000) << "the 5 ms the host takes";
        }
        EXPECT_STREQ(detail.failedCall ? detail.failedCall : "", c.failedCall ? c.failedCall : "");
        EXPECT_EQ(detail.icmpError, c.errorFrom != nullptr);
        if (c.errorFrom) {
            EXPECT_EQ(dotted(in_addr{detail.errorFrom}), c.errorFrom);
            EXPECT_EQ(detail.errorType, 3);
            EXPECT_EQ(detail.errorCode, 1);
        }
    }
}

// A send the kernel refuses at once (no route, a blackhole, a prohibiting
// route or firewall) decides its address without taking a place in the
// pace: at one request a second, forty unroutable addresses and the
// answering one after them are all decided within the first second.
TEST(EchoEngine, ARefusedSendTakesNoPlaceInThePace)
{
    struct Case {
        const char* name;
        int error;
        bool warmUp;
    };
    const Case kCases[] = {
        {"no route", ENETUNREACH, true},       {"host unreachable route", EHOSTUNREACH, false},
        {"blackhole route", EINVAL, true},     {"prohibiting route", EACCES, false},
        {"a firewall's refusal", EPERM, true},
    };
    constexpr int kRefused = 40;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeNetwork net;
        const in_addr answering = Address("198.18.5.200");
        net.fake.refusal = [&](in_addr to) { return to.s_addr == answering.s_addr ? 0 : c.error; };
        std::vector<std::string> texts;
        for (int i = 0; i < kRefused; ++i) {
            texts.push_back("198.18.5." + std::to_string(i + 1));
        }
        texts.push_back(dotted(answering));
        net.hosts[texts.back()] = answersAfter({5, 5, 5, 5});
        EchoSettings settings;
        settings.warmUp = c.warmUp;
        settings.rate = 1;
        const EngineRun run = net.run(texts, settings);

        const uint64_t start = 7000;
        EXPECT_EQ(net.fake.refusedAt.size(), static_cast<size_t>(kRefused * (c.warmUp ? 2 : 1)));
        for (int i = 0; i < kRefused; ++i) {
            EXPECT_EQ(run.verdicts.at(i), kPingTimedOut) << texts[i];
            EXPECT_EQ(run.details.at(i).socketError, c.error) << texts[i];
            EXPECT_LT(run.decidedAt.at(i) - start, 1000u) << texts[i];
        }
        EXPECT_EQ(run.verdicts.at(kRefused), kPingReachable);
        ASSERT_FALSE(net.requests[texts.back()].empty());
        EXPECT_LT(net.requests[texts.back()].front() - start, 1000u) << "the answering address waited for the refused";
    }
}

// The rules of a probe's flags (above EchoProbe), each broken once on a sound
// probe. The engine checks them at every step in the test builds, so each
// test above also stops at the first rule its probes break.
TEST(EchoEngine, TheRulesOfAProbesFlagsNameTheOneBroken)
{
    struct Case {
        const char* name;
        std::function<void(EchoProbe&)> change;  // to a probe whose first counted request is queued
        const char* rule;                        // nullptr: every rule holds
    };
    const auto answeredOnce = [](EchoProbe& p) {
        p.answered = 1;
        p.detail.addReply(5000);
    };
    const Case kCases[] = {
        // Sound: the states a probe passes through.
        {"queued to start", [](EchoProbe& p) { p.started = p.counting = false; }, nullptr},
        {"its uncounted request awaited",
         [](EchoProbe& p) {
             p.counting = false;
             p.warmUpAwaiting = true;
             p.detail.warmUp = kWarmUpUnanswered;
         },
         nullptr},
        {"its second counted request awaited, the uncounted one too",
         [&](EchoProbe& p) {
             answeredOnce(p);
             p.awaiting = p.warmUpAwaiting = true;
             p.detail.warmUp = kWarmUpUnanswered;
         },
         nullptr},
        {"sent again twice", [](EchoProbe& p) { p.resends = 2; }, nullptr},
        {"decided, its entry free", [](EchoProbe& p) { p.live = false; }, nullptr},
        // Broken: one rule each.
        {"a free entry awaiting its reply",
         [](EchoProbe& p) {
             p.live = false;
             p.awaiting = true;
         },
         "a free entry awaits a reply"},
        {"a free entry with its lines",
         [](EchoProbe& p) {
             p.live = false;
             p.lines = "Request time out\n";
         },
         "a free entry keeps its lines"},
        {"counting before it started", [](EchoProbe& p) { p.started = false; },
         "a probe that has not started sent or counted something"},
        {"a counted request awaited before counting",
         [](EchoProbe& p) {
             p.counting = false;
             p.awaiting = true;
         },
         "a counted request came before counting began"},
        {"every answer in, still undecided",
         [&](EchoProbe& p) {
             for (int i = 0; i < kEchoAttempts; ++i) {
                 answeredOnce(p);
             }
             p.answered = kEchoAttempts;
         },
         "an undecided probe has all its answers"},
        {"an answer without its reply", [](EchoProbe& p) { p.answered = 1; },
         "its answers and the replies in its detail differ"},
        {"one resend too many", [](EchoProbe& p) { p.resends = kMaxResends + 1; }, "more resends than allowed"},
        {"an uncounted request awaited, not noted", [](EchoProbe& p) { p.warmUpAwaiting = true; },
         "an awaited uncounted request is not noted as unanswered"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EchoProbe probe;
        probe.live = probe.started = probe.counting = true;
        c.change(probe);
        const char* broken = brokenProbeRule(probe);
        EXPECT_STREQ(broken ? broken : "(none)", c.rule ? c.rule : "(none)");
    }
#ifndef NDEBUG
    EchoProbe freeButAwaiting;
    freeButAwaiting.awaiting = true;
    EXPECT_DEATH(checkProbeRules(freeButAwaiting), "a free entry awaits a reply");
#endif
}

// The table's counts follow its entries, and its serials are its own: every
// engine counts from 1, and none gives a serial twice, not even after giving
// its memory back, since slots reserved before still name the old serials.
TEST(EchoEngine, TheProbeTableKeepsItsCountsAndItsOwnSerials)
{
    ProbeTable table(1);  // one on-link place
    const size_t first = table.add(10);
    const size_t second = table.add(11);
    ProbeTable otherEngines(1);
    EXPECT_EQ(table[first].serial, 1u);
    EXPECT_EQ(table[second].serial, 2u);
    EXPECT_EQ(otherEngines[otherEngines.add(12)].serial, 1u);

    table[first].onLink = table[second].onLink = true;
    table.start(first);
    EXPECT_FALSE(table.mayStart(table[second])) << "the on-link place is taken";
    EXPECT_EQ(table.brokenRule(), "");
    table.release(first);
    EXPECT_TRUE(table.mayStart(table[second]));
    EXPECT_EQ(table.current(first, 1), nullptr) << "a released entry is no longer its probe";
    table.start(second);
    table.release(second);
    EXPECT_EQ(table.undecided(), 0u);
    EXPECT_EQ(table.brokenRule(), "");

    table.releaseMemory();
    EXPECT_EQ(table.size(), 0u);
    const size_t later = table.add(13);
    EXPECT_EQ(table[later].serial, 3u);
    table[later].live = false;  // behind the table's back
    EXPECT_EQ(table.brokenRule(), "the undecided count or the free list disagrees with the entries");
}

}  // namespace
