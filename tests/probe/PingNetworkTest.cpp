#include "probe/EchoEngine.h"
#include "probe/IcmpPacket.h"
#include "probe/IcmpSocket.h"
#include "probe/RouteTable.h"
#include "tests/support/Process.h"
#include "tests/support/TestNetwork.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <pwd.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

enum class Prober {
    Root,    // raw socket
    Nobody,  // an unprivileged user: the ICMP datagram socket
};

struct Outcome {
    int result = 0;
    std::string output;
    std::string failure;  // why the child could not run the probe
};

// A probe in a child process, so many slow ones can wait side by side and an
// unprivileged one can drop its rights without touching the test.
using ChildProbe = ChildProcess;

// body's result becomes the child's exit status (0-99).
ChildProbe startChild(Prober who, const passwd* nobody, const std::function<int()>& body)
{
    return ChildProcess::startFunction([who, nobody, &body] {
        if (who == Prober::Nobody &&
            (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) {
            return 100;
        }
        return body();
    });
}

ChildProbe startProbe(const std::string& text, Prober who, const passwd* nobody)
{
    return startChild(who, nobody, [&text] { return -PingHost(text.c_str()); });
}

Outcome finishProbe(ChildProbe& child)
{
    const ProcessResult finished = child.finish();
    Outcome outcome;
    outcome.output = finished.out;
    if (finished.exitCode < 0) {
        outcome.failure = "probe process did not exit normally: " + finished.describe();
    } else if (finished.exitCode == 100) {
        outcome.failure = "could not become the unprivileged user";
    } else {
        outcome.result = -finished.exitCode;
    }
    return outcome;
}

// The lines of a probe, one letter each: P "Pinging", R "Reply from" the
// destination with a plausible time and the TTL given, T "Request time out",
// H "Host not found"; '?' for anything else.
std::string shapeOf(const std::string& output, const std::string& from, int ttl)
{
    const std::regex pinging("Pinging [0-9.]+ with 32 bytes of data: ");
    const std::regex reply("Reply from " + std::regex_replace(from, std::regex("\\."), "\\.") +
                           ": bytes=32 time=[0-9]+ms TTL=" + std::to_string(ttl));
    std::string shape;
    size_t start = 0;
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        const std::string line = output.substr(start, end - start);
        start = end == std::string::npos ? output.size() : end + 1;
        if (std::regex_match(line, pinging)) {
            shape += 'P';
        } else if (std::regex_match(line, reply)) {
            shape += 'R';
        } else if (line == "Request time out") {
            shape += 'T';
        } else if (line.rfind("Host not found: ", 0) == 0) {
            shape += 'H';
        } else {
            shape += '?';
        }
    }
    return shape;
}

bool waitForLine(int fd, const std::string& expected)
{
    std::string seen;
    char c;
    pollfd entry{fd, POLLIN, 0};
    while (poll(&entry, 1, 10000) > 0 && read(fd, &c, 1) == 1) {
        if (c == '\n') {
            return seen == expected;
        }
        seen += c;
    }
    return false;
}

// Every outcome a probe can have, from good hosts and the responder's bad
// ones; a case without a fixed host gets a responder address of its own.
struct Case {
    const char* name;
    const char* host;       // a fixed host, or nullptr for a responder address
    const char* behaviour;  // of that responder address
    const char* replyFrom;  // when the replies name the host differently
    int result;
    const char* shape;
    int ttl;
};
const Case kCases[] = {
    // the test hosts
    {"live host", "198.18.0.10", nullptr, nullptr, kPingReachable, "PRRR", 64},
    {"leading zeros are decimal", "198.018.000.010", nullptr, "198.18.0.10", kPingReachable, "PRRR", 64},
    {"this machine", "127.0.0.1", nullptr, nullptr, kPingReachable, "PRRR", 64},
    {"silent host", "198.18.0.11", nullptr, nullptr, kPingTimedOut, "PT", 64},
    {"nobody behind the address", "198.18.0.200", nullptr, nullptr, kPingTimedOut, "PT", 64},
    {"group above 255", "198.18.0.256", nullptr, nullptr, kPingHostNotFound, "H", 64},
    // replies late, missing, or in another shape
    {"700 ms late", nullptr, "delay:700", nullptr, kPingReachable, "PRRR", 64},
    {"1300 ms late", nullptr, "delay:1300", nullptr, kPingTooSlow, "PR", 64},
    {"stops after two replies", nullptr, "stop:2", nullptr, kPingTimedOut, "PRRT", 64},
    {"IP options in the reply", nullptr, "options", nullptr, kPingReachable, "PRRR", 63},
    {"destination unreachable", nullptr, "unreachable", nullptr, kPingTimedOut, "PT", 64},
    // replies that answer something else, then the right one or none
    {"wrong identifier first", nullptr, "wrong-id+echo", nullptr, kPingReachable, "PRRR", 64},
    {"wrong identifier only", nullptr, "wrong-id", nullptr, kPingTimedOut, "PT", 64},
    {"wrong sequence first", nullptr, "wrong-seq+echo", nullptr, kPingReachable, "PRRR", 64},
    {"wrong sequence only", nullptr, "wrong-seq", nullptr, kPingTimedOut, "PT", 64},
    {"bad checksum first", nullptr, "bad-checksum+echo", nullptr, kPingReachable, "PRRR", 64},
    {"bad checksum only", nullptr, "bad-checksum", nullptr, kPingTimedOut, "PT", 64},
    {"other source first", nullptr, "other-source+echo", nullptr, kPingReachable, "PRRR", 64},
    {"other source only", nullptr, "other-source", nullptr, kPingTimedOut, "PT", 64},
};

class PingNetwork : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string reason = TestNetwork::skipReason();
        if (!reason.empty()) {
            GTEST_SKIP() << reason;
        }
        m_nobody = getpwnam("nobody");
        ASSERT_NE(m_nobody, nullptr) << "no user called nobody to probe without privileges";
        m_net = std::make_unique<TestNetwork>();
        ASSERT_TRUE(m_net->ok()) << m_net->error();
    }

    // Starts echo_responder in the responder host with the given behaviours.
    void startResponder(const std::vector<std::string>& behaviours)
    {
        std::vector<std::string> argv = {VELMORA_ECHO_RESPONDER, m_net->responderHost()};
        argv.insert(argv.end(), behaviours.begin(), behaviours.end());
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        const pid_t pid = m_net->spawn(m_net->responderNamespace(), argv, ready[1]);
        close(ready[1]);
        const bool up = pid > 0 && waitForLine(ready[0], "ready");
        close(ready[0]);
        ASSERT_TRUE(up) << "echo_responder did not start";
    }

    std::unique_ptr<TestNetwork> m_net;
    const passwd* m_nobody = nullptr;
};

// Every case runs as root on the raw socket and as an unprivileged user on
// the datagram socket, all at once, each against its own address.
TEST_F(PingNetwork, EveryOutcomeOverBothSocketKinds)
{
    const Prober kProbers[] = {Prober::Root, Prober::Nobody};

    struct Running {
        const Case* c;
        Prober who;
        std::string host;
        ChildProbe child;
    };
    std::vector<Running> running;
    std::vector<std::string> behaviours;
    int nextAddress = 0;
    for (Prober who : kProbers) {
        for (const Case& c : kCases) {
            std::string host = c.host ? c.host : m_net->responderAddress(nextAddress++);
            if (!c.host) {
                behaviours.push_back(host + "=" + c.behaviour);
            }
            running.push_back({&c, who, host, {}});
        }
    }
    ASSERT_LE(nextAddress, TestNetwork::kResponderAddresses);
    startResponder(behaviours);
    ASSERT_TRUE(m_net->setSysctl(m_net->clientNamespace(), "net.ipv4.ping_group_range",
                                 std::to_string(m_nobody->pw_gid) + " " + std::to_string(m_nobody->pw_gid)))
        << m_net->error();

    {
        TestNetwork::ClientScope inClient(*m_net);
        ASSERT_TRUE(inClient.entered()) << m_net->error();
        for (Running& r : running) {
            r.child = startProbe(r.host, r.who, m_nobody);
        }
    }
    for (Running& r : running) {
        SCOPED_TRACE(std::string(r.c->name) + (r.who == Prober::Root ? ", raw socket" : ", datagram socket") + " (" +
                     r.host + ")");
        ASSERT_GT(r.child.pid(), 0);
        const Outcome outcome = finishProbe(r.child);
        ASSERT_EQ(outcome.failure, "");
        EXPECT_EQ(outcome.result, r.c->result) << outcome.output;
        const std::string replyFrom = r.c->replyFrom ? r.c->replyFrom : r.host;
        EXPECT_EQ(shapeOf(outcome.output, replyFrom, r.c->ttl), r.c->shape) << outcome.output;
    }
}

TEST_F(PingNetwork, UnprivilegedUserOutsidePingGroupRangeGetsNoSocket)
{
    ASSERT_TRUE(m_net->setSysctl(m_net->clientNamespace(), "net.ipv4.ping_group_range", "1 0")) << m_net->error();
    ChildProbe probe, check;
    {
        TestNetwork::ClientScope inClient(*m_net);
        ASSERT_TRUE(inClient.entered()) << m_net->error();
        probe = startProbe("127.0.0.1", Prober::Nobody, m_nobody);
        check = startChild(Prober::Nobody, m_nobody, [] { return canSendIcmp() ? 1 : 0; });
    }
    ASSERT_GT(probe.pid(), 0);
    ASSERT_GT(check.pid(), 0);
    const Outcome outcome = finishProbe(probe);
    ASSERT_EQ(outcome.failure, "");
    EXPECT_EQ(outcome.result, kPingNoSocket);
    EXPECT_EQ(outcome.output, "") << "nothing is printed without a socket";
    const Outcome canSend = finishProbe(check);
    ASSERT_EQ(canSend.failure, "");
    EXPECT_EQ(canSend.result, 0) << "CanSendIcmp must say no";
}

// The lines of one address in an engine's output: its block, from its
// "Pinging" (or "Host not found") line to the next block.
std::string blockOf(const std::string& output, const std::string& address)
{
    std::istringstream lines(output);
    std::string line, block;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (line.rfind("verdict ", 0) == 0) {
            break;
        }
        if (line.rfind("Pinging ", 0) == 0 || line.rfind("Host not found: ", 0) == 0) {
            inside = line == "Pinging " + address + " with 32 bytes of data: " || line == "Host not found: " + address;
        }
        if (inside) {
            block += line + "\n";
        }
    }
    return block;
}

// The same cases all at once through the echo engine, among some hundreds of
// answering addresses, over the raw socket and the datagram socket: no reply
// is ever credited to another address, and each case keeps its verdict and
// its lines.
// Runs an engine over texts, in a child, and prints each verdict as
// "verdict KEY RESULT"; 99 when no socket could be had.
int sweepPrintingVerdicts(const std::vector<std::string>& texts, const EchoSettings& settings)
{
    EchoEngine engine(settings);
    if (!engine.open()) {
        return 99;
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        engine.add(i, texts[i]);
    }
    std::vector<EchoVerdict> decided;
    while (engine.undecided() > 0) {
        engine.run(std::chrono::milliseconds(100), &decided);
    }
    for (const EchoVerdict& v : decided) {
        std::printf("verdict %llu %d %d\n", static_cast<unsigned long long>(v.key), v.result, v.detail.socketError);
    }
    std::fflush(stdout);
    return 0;
}

std::map<size_t, int> verdictsIn(const std::string& output)
{
    std::map<size_t, int> verdicts;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned long long key = 0;
        int result = 0;
        if (std::sscanf(line.c_str(), "verdict %llu %d", &key, &result) == 2) {
            verdicts[static_cast<size_t>(key)] = result;
        }
    }
    return verdicts;
}

TEST_F(PingNetwork, EngineKeepsEveryVerdictAmongThousandsInFlight)
{
    constexpr int kCrowd = 3000;
    constexpr int kSilent = 1000;
    struct Run {
        const char* name;
        Prober who;
        double rate;
    };
    const Run kRuns[] = {
        {"raw socket, default rate", Prober::Root, kDefaultEchoRate},
        {"datagram socket, default rate", Prober::Nobody, kDefaultEchoRate},
        {"raw socket, highest rate", Prober::Root, kMaxEchoRate},
        {"datagram socket, highest rate", Prober::Nobody, kMaxEchoRate},
    };
    constexpr size_t kRunCount = std::size(kRuns);
    // Each run gets responder addresses of its own (some behaviours count
    // requests); the crowd and the silent addresses are shared.
    std::vector<std::string> textsFor[kRunCount];
    std::vector<std::string> behaviours;
    int nextAddress = 0;
    for (auto& texts : textsFor) {
        for (const Case& c : kCases) {
            texts.push_back(c.host ? c.host : m_net->responderAddress(nextAddress++));
            if (!c.host) {
                behaviours.push_back(texts.back() + "=" + c.behaviour);
            }
        }
        for (int i = 0; i < kCrowd; ++i) {
            texts.push_back(m_net->rangeAddress(static_cast<uint32_t>(i)));
        }
        for (int i = 0; i < kSilent; ++i) {
            texts.push_back(m_net->silentRangeAddress(i));
        }
    }
    ASSERT_LE(nextAddress, TestNetwork::kResponderAddresses);
    startResponder(behaviours);
    ASSERT_TRUE(m_net->setSysctl(m_net->clientNamespace(), "net.ipv4.ping_group_range",
                                 std::to_string(m_nobody->pw_gid) + " " + std::to_string(m_nobody->pw_gid)))
        << m_net->error();

    // One run after another: two sweeps at the highest rate at once load the
    // test machine's virtual links beyond what they carry, and a packet lost
    // there is lost outside any socket, which no sweep can tell from silence.
    Outcome outcomes[kRunCount];
    for (size_t k = 0; k < kRunCount; ++k) {
        ChildProbe child;
        {
            TestNetwork::ClientScope inClient(*m_net);
            ASSERT_TRUE(inClient.entered()) << m_net->error();
            const double rate = kRuns[k].rate;
            child = startChild(kRuns[k].who, m_nobody, [&textsFor, k, rate] {
                EchoSettings settings;
                settings.rate = rate;
                return sweepPrintingVerdicts(textsFor[k], settings);
            });
        }
        ASSERT_GT(child.pid(), 0);
        outcomes[k] = finishProbe(child);
    }
    const size_t caseCount = std::size(kCases);
    for (size_t k = 0; k < kRunCount; ++k) {
        SCOPED_TRACE(kRuns[k].name);
        const std::vector<std::string>& texts = textsFor[k];
        const Outcome& outcome = outcomes[k];
        ASSERT_EQ(outcome.failure, "");
        ASSERT_EQ(outcome.result, 0) << "the engine could not run";
        std::map<size_t, int> verdicts = verdictsIn(outcome.output);
        ASSERT_EQ(verdicts.size(), texts.size());
        // Two spellings of one host print under one address: their blocks
        // together have both shapes.
        const auto plainAddress = [&](size_t i) {
            return std::string(kCases[i].replyFrom ? kCases[i].replyFrom : texts[i]);
        };
        // The uncounted request takes the first of the two replies a host
        // that stops gives.
        const auto shapeOfCase = [](const Case& c) {
            return std::string(c.behaviour ? c.behaviour : "") == "stop:2" ? std::string("PRT") : std::string(c.shape);
        };
        for (size_t i = 0; i < caseCount; ++i) {
            const Case& c = kCases[i];
            SCOPED_TRACE(std::string(c.name) + " (" + texts[i] + ")");
            EXPECT_EQ(verdicts[i], c.result);
            std::string shape;
            for (size_t j = 0; j < caseCount; ++j) {
                if (plainAddress(j) == plainAddress(i)) {
                    shape += shapeOfCase(kCases[j]);
                }
            }
            const std::string block = blockOf(outcome.output, plainAddress(i));
            EXPECT_EQ(shapeOf(block, plainAddress(i), c.ttl), shape) << block;
        }
        for (size_t i = caseCount; i < texts.size(); ++i) {
            const bool silent = i >= caseCount + kCrowd;
            ASSERT_EQ(verdicts[i], silent ? kPingTimedOut : kPingReachable) << texts[i];
        }
    }
}

// The route table, read in one dump, answers as the kernel's own lookup of
// each address does, for every kind of route, and follows a change within
// the millisecond it waits between looks.
TEST_F(PingNetwork, TheRouteTableAnswersAsTheKernelDoesAndFollowsAChange)
{
    struct RouteCase {
        const char* name;
        std::string address;
        bool onLink;
    };
    const auto expectAgreement = [](RouteTable& table, const std::vector<RouteCase>& cases) {
        ASSERT_TRUE(table.known());
        for (const RouteCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " (" + c.address + ")");
            in_addr address{};
            ASSERT_EQ(inet_pton(AF_INET, c.address.c_str(), &address), 1);
            EXPECT_EQ(askKernelWhetherOnLink(address), c.onLink) << "the kernel's own lookup";
            EXPECT_EQ(table.resolvesOnLink(address), c.onLink);
        }
    };
    const std::vector<RouteCase> kBefore = {
        {"a host on the link", m_net->liveHost(), true},
        {"nobody on the link", m_net->absentHost(), true},
        {"behind the range host", m_net->rangeAddress(7), false},
        {"behind it in the big range", m_net->bigRangeAddress(70000), false},
        {"this machine", "127.0.0.1", false},
        {"this machine on the link", m_net->clientAddress(), false},
        {"the link's broadcast", "198.18.0.255", false},
        {"no route", "192.0.2.1", false},
    };
    const std::vector<RouteCase> kAfter = {
        {"a new link route", "192.0.2.1", true},
        {"a new gateway route", "198.51.100.9", false},
        {"a blackhole inside the link", "198.18.0.130", false},
        {"beside the blackhole", m_net->liveHost(), true},
        {"a host route through a gateway inside the link", "198.18.0.150", false},
    };
    TestNetwork::ClientScope inClient(*m_net);
    ASSERT_TRUE(inClient.entered()) << m_net->error();
    RouteTable table;
    expectAgreement(table, kBefore);
    for (const char* route : {"192.0.2.0/24 dev vbr0", "198.51.100.0/24 via 198.18.0.13", "blackhole 198.18.0.128/28",
                              "198.18.0.150/32 via 198.18.0.13"}) {
        const ProcessResult added = runProcess({"sh", "-c", "PATH=$PATH:/usr/sbin:/sbin exec ip route add $0", route});
        ASSERT_TRUE(added.succeeded()) << added.describe();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    expectAgreement(table, kAfter);
}

// Routes that refuse a send at once (a blackhole, an unreachable or a
// prohibiting route, no route at all) decide their addresses as fast as the
// kernel refuses them: at 20 requests a second, 160 refused sends would take
// 8 s if each held its place in the pace.
TEST_F(PingNetwork, AnUnroutableAddressIsDecidedAtOnceWithoutHoldingThePace)
{
    struct RouteCase {
        const char* name;
        const char* route;  // added in the client namespace; nullptr: none covers the addresses
        const char* firstAddress;
        int error;
    };
    const RouteCase kRoutes[] = {
        {"blackhole route", "blackhole 203.0.113.0/26", "203.0.113.", EINVAL},
        {"unreachable route", "unreachable 203.0.113.64/26", "203.0.113.", EHOSTUNREACH},
        {"prohibiting route", "prohibit 203.0.113.128/26", "203.0.113.", EACCES},
        {"no route", nullptr, "192.0.2.", ENETUNREACH},
    };
    constexpr int kPerRoute = 20;
    const int hostOffset[] = {1, 65, 129, 1};
    std::vector<std::string> texts;
    std::vector<int> expectedError;
    for (size_t r = 0; r < std::size(kRoutes); ++r) {
        const RouteCase& c = kRoutes[r];
        if (c.route) {
            const ProcessResult added = runProcess({"sh", "-c",
                                                    "PATH=$PATH:/usr/sbin:/sbin exec ip -n \"$0\" route add $1",
                                                    m_net->clientNamespace(), c.route});
            ASSERT_TRUE(added.succeeded()) << added.describe();
        }
        for (int i = 0; i < kPerRoute; ++i) {
            texts.push_back(c.firstAddress + std::to_string(hostOffset[r] + i));
            expectedError.push_back(c.error);
        }
    }
    texts.push_back(m_net->liveHost());
    ChildProbe child;
    const auto started = std::chrono::steady_clock::now();
    {
        TestNetwork::ClientScope inClient(*m_net);
        ASSERT_TRUE(inClient.entered()) << m_net->error();
        child = startChild(Prober::Root, m_nobody, [&texts] {
            EchoSettings settings;
            settings.rate = 20;
            return sweepPrintingVerdicts(texts, settings);
        });
    }
    ASSERT_GT(child.pid(), 0);
    const Outcome outcome = finishProbe(child);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(outcome.failure, "");
    ASSERT_EQ(outcome.result, 0) << "the engine could not run";
    std::istringstream lines(outcome.output);
    std::map<size_t, std::pair<int, int>> verdicts;
    for (std::string line; std::getline(lines, line);) {
        unsigned long long key = 0;
        int result = 0;
        int error = 0;
        if (std::sscanf(line.c_str(), "verdict %llu %d %d", &key, &result, &error) == 3) {
            verdicts[static_cast<size_t>(key)] = {result, error};
        }
    }
    ASSERT_EQ(verdicts.size(), texts.size());
    for (size_t i = 0; i + 1 < texts.size(); ++i) {
        SCOPED_TRACE(kRoutes[i / kPerRoute].name);
        EXPECT_EQ(verdicts[i].first, kPingTimedOut) << texts[i];
        EXPECT_EQ(verdicts[i].second, expectedError[i]) << texts[i];
    }
    EXPECT_EQ(verdicts[texts.size() - 1].first, kPingReachable);
    // The live host's four requests take 0.2 s at this pace; 3 s is margin
    // for a busy machine, far below the 8 s the refused sends would take.
    EXPECT_LT(tookMs, 3000) << "the refused sends held the pace";
}

// A gateway that drops the first echo request it forwards to each address,
// as routers do while they resolve a host's link address: the uncounted
// request absorbs the loss; without it every address would be red.
TEST_F(PingNetwork, TheWarmUpRequestOutlastsAGatewayDroppingEachFirstPacket)
{
    constexpr uint32_t kAddresses = 300;
    const ProcessResult filtered = runProcess(
        {"sh", "-c", "PATH=$PATH:/usr/sbin:/sbin exec ip netns exec \"$0\" nft -f -", m_net->rangeNamespace()}, [] {
            ProcessOptions options;
            options.input = "table ip firstdrop {\n"
                            "  set seen { type ipv4_addr; size 65535; flags dynamic; }\n"
                            "  chain input {\n"
                            "    type filter hook input priority 0;\n"
                            "    icmp type echo-request ip daddr @seen accept\n"
                            "    icmp type echo-request add @seen { ip daddr } drop\n"
                            "  }\n"
                            "}\n";
            return options;
        }());
    if (!filtered.succeeded()) {
        GTEST_SKIP() << "nftables cannot filter in a test namespace here: " << filtered.describe();
    }
    struct WarmUpCase {
        const char* name;
        bool warmUp;
        uint32_t firstAddress;  // each case its own addresses, so each first packet is dropped
        int result;
    };
    const WarmUpCase kWarmUpCases[] = {
        {"with the warm-up", true, 0, kPingReachable},
        {"without it", false, kAddresses, kPingTimedOut},
    };
    ChildProbe children[2];
    {
        TestNetwork::ClientScope inClient(*m_net);
        ASSERT_TRUE(inClient.entered()) << m_net->error();
        for (size_t k = 0; k < 2; ++k) {
            const WarmUpCase c = kWarmUpCases[k];
            std::vector<std::string> texts;
            for (uint32_t i = 0; i < kAddresses; ++i) {
                texts.push_back(m_net->rangeAddress(c.firstAddress + i));
            }
            children[k] = startChild(Prober::Root, m_nobody, [c, texts] {
                EchoSettings settings;
                settings.warmUp = c.warmUp;
                return sweepPrintingVerdicts(texts, settings);
            });
        }
    }
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(kWarmUpCases[k].name);
        ASSERT_GT(children[k].pid(), 0);
        const Outcome outcome = finishProbe(children[k]);
        ASSERT_EQ(outcome.failure, "");
        ASSERT_EQ(outcome.result, 0) << "the engine could not run";
        const std::map<size_t, int> verdicts = verdictsIn(outcome.output);
        ASSERT_EQ(verdicts.size(), kAddresses);
        for (const auto& [key, result] : verdicts) {
            ASSERT_EQ(result, kWarmUpCases[k].result) << "address " << key;
        }
    }
}

}  // namespace
