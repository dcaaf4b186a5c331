// The prober: the process that alone holds the ICMP socket, started here in
// a child of the test's own, spoken to over its channel as the programs do,
// and sent what no program of ours would send. It runs inside a test
// network's client namespace: the multicast and other addresses it is sent
// must be refused before anything goes out, and if one ever were not, it
// could not leave that namespace.

#include "probe/IcmpSocket.h"
#include "probe/ProberProtocol.h"
#include "probe/ProberServer.h"
#include "tests/support/TestNetwork.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace prober;

namespace {

uint32_t address(const char* text)
{
    in_addr parsed{};
    inet_pton(AF_INET, text, &parsed);
    return parsed.s_addr;
}

class ProberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = TestNetwork::skipReason(); !why.empty()) {
            GTEST_SKIP() << why;
        }
        m_net = std::make_unique<TestNetwork>();
        ASSERT_TRUE(m_net->ok()) << m_net->error();
        // The prober is forked from this thread, so it lives where it does.
        m_inClient = std::make_unique<TestNetwork::ClientScope>(*m_net);
        // As the programs do: the socket first, then the prober with it.
        reserveIcmpSocket();
        m_pid = forkProber(&m_channel);
        closeReservedIcmpSocket();
        ASSERT_GT(m_pid, 0) << std::strerror(errno);
    }

    void TearDown() override
    {
        if (m_pid <= 0) {
            return;
        }
        if (m_channel >= 0) {
            ::close(m_channel);
        }
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the prober ended with status " << status;
    }

    // The one reply to a request, within a generous time.
    std::vector<uint8_t> ask(const std::vector<uint8_t>& request)
    {
        EXPECT_TRUE(sendMessage(m_channel, request)) << std::strerror(errno);
        return reply();
    }

    std::vector<uint8_t> reply()
    {
        timeval limit{10, 0};
        ::setsockopt(m_channel, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::vector<uint8_t> message;
        bool truncated = false;
        EXPECT_GT(receiveMessage(m_channel, &message, &truncated), 0) << "the prober did not answer";
        return message;
    }

    static Kind kindOf(const std::vector<uint8_t>& message)
    {
        Kind kind{};
        EXPECT_TRUE(decodeKind(message.data(), message.size(), &kind));
        return kind;
    }

    void expectRefused(const std::vector<uint8_t>& request, const char* reason)
    {
        const std::vector<uint8_t> answer = ask(request);
        ASSERT_EQ(kindOf(answer), Kind::Refused);
        std::string said;
        ASSERT_TRUE(decodeReason(answer.data(), answer.size(), &said));
        EXPECT_NE(said.find(reason), std::string::npos) << said;
        // Still serving.
        EXPECT_EQ(kindOf(ask(encodeEmpty(Kind::Check))), Kind::Status);
    }

    std::unique_ptr<TestNetwork> m_net;
    std::unique_ptr<TestNetwork::ClientScope> m_inClient;
    pid_t m_pid = -1;
    int m_channel = -1;
};

std::vector<uint8_t> withByte(std::vector<uint8_t> message, uint8_t extra)
{
    message.push_back(extra);
    return message;
}

std::vector<uint8_t> rawOpen(double rate, int32_t window, uint8_t warmUp)
{
    std::vector<uint8_t> message = encodeOpen({rate, window, true});
    message.back() = warmUp;
    return message;
}

std::vector<uint8_t> cutShort(std::vector<uint8_t> message)
{
    message.resize(message.size() - 2);
    return message;
}

std::vector<uint8_t> addOf(std::initializer_list<const char*> texts)
{
    std::vector<AddRequest> adds;
    uint64_t key = 1;
    for (const char* text : texts) {
        adds.push_back({key++, address(text)});
    }
    return encodeAdd(adds.data(), adds.size());
}

// Each request is answered with Refused and a reason, and the prober goes
// on serving: nothing a program sends can crash it or make it probe what
// the programs never ask for.
TEST_F(ProberTest, RefusesMalformedAndOutOfLimitRequests)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> request;
        const char* reason;
        bool needsOpen;
    };
    std::vector<uint8_t> lyingCount = addOf({"127.0.0.1", "127.0.0.2"});
    lyingCount[4] = 3;
    std::vector<uint8_t> tooManyAdds(8 + 12 * (kMaxAddsPerMessage + 1), 0);
    const uint32_t addKind = static_cast<uint32_t>(Kind::Add);
    const uint32_t tooMany = kMaxAddsPerMessage + 1;
    std::memcpy(tooManyAdds.data(), &addKind, 4);
    std::memcpy(tooManyAdds.data() + 4, &tooMany, 4);
    const Case kCases[] = {
        // not a message of the format
        {"empty", {}, "too short", false},
        {"a kind short", {1, 0}, "too short", false},
        {"unknown kind", encodeEmpty(static_cast<Kind>(77)), "no kind", false},
        {"a reply sent as a request", encodeStatus({true, 0, {}}), "no kind", false},
        {"bytes after Check", withByte(encodeEmpty(Kind::Check), 0), "bytes after", false},
        {"longer than a message", std::vector<uint8_t>(kMaxMessage + 100, 1), "longer than", false},
        // settings outside what the programs offer
        {"rate 0", encodeOpen({0, 256, true}), "rate", false},
        {"rate above the highest", encodeOpen({kMaxEchoRate * 2, 256, true}), "rate", false},
        {"rate not a number", encodeOpen({std::nan(""), 256, true}), "rate", false},
        {"rate infinite", encodeOpen({std::numeric_limits<double>::infinity(), 256, true}), "rate", false},
        {"window 0", encodeOpen({100, 0, true}), "window", false},
        {"window above the documented one", encodeOpen({100, 100000, true}), "window", false},
        {"warm-up neither 0 nor 1", rawOpen(100, 256, 7), "malformed Open", false},
        {"Open cut short", cutShort(encodeOpen({})), "malformed Open", false},
        // probing before it was opened
        {"Add before Open", addOf({"127.0.0.1"}), "before an Open", false},
        {"Run before Open", encodeRun(0), "before an Open", false},
        {"Cancel before Open", encodeEmpty(Kind::Cancel), "not open", false},
        // addresses that are no one host
        {"0.0.0.0", addOf({"127.0.0.1", "0.0.0.0"}), "not IPv4 unicast", true},
        {"multicast", addOf({"224.0.0.1"}), "not IPv4 unicast", true},
        {"limited broadcast", addOf({"255.255.255.255"}), "not IPv4 unicast", true},
        {"reserved block", addOf({"240.0.0.1"}), "not IPv4 unicast", true},
        {"Ping of multicast", encodePing({1, address("239.1.1.1"), false}), "not IPv4 unicast", false},
        // counts that do not match
        {"Add of none", encodeAdd(nullptr, 0), "malformed Add", true},
        {"Add whose count lies", lyingCount, "malformed Add", true},
        {"Add of too many", tooManyAdds, "malformed Add", true},
        {"Run of a minute", encodeRun(60'000'000'000), "longer than 10 s", true},
        {"Run backwards", encodeRun(-1), "longer than 10 s", true},
        {"a second Open", encodeOpen({100, 256, true}), "while probing is open", true},
    };
    bool open = false;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.needsOpen && !open) {
            ASSERT_EQ(kindOf(ask(encodeOpen({100, 256, true}))), Kind::Status);
            open = true;
        }
        expectRefused(c.request, c.reason);
    }
}

// The same key twice while the first is undecided would make two verdicts
// of one key; the prober refuses the second, with nothing of it added.
TEST_F(ProberTest, RefusesAKeyThatIsStillUndecided)
{
    ASSERT_EQ(kindOf(ask(encodeOpen({100, 256, false}))), Kind::Status);
    const AddRequest first{5, address("127.0.0.1")};
    ASSERT_EQ(kindOf(ask(encodeAdd(&first, 1))), Kind::Status);
    expectRefused(encodeAdd(&first, 1), "still undecided");
    Verdicts all;
    while (all.decided.empty()) {
        const std::vector<uint8_t> answer = ask(encodeRun(1'000'000'000));
        ASSERT_EQ(kindOf(answer), Kind::Verdicts);
        ASSERT_TRUE(decodeVerdicts(answer.data(), answer.size(), &all));
    }
    ASSERT_EQ(all.decided.size(), 1u);
    EXPECT_EQ(all.decided[0].verdict.key, 5u);
    EXPECT_EQ(all.decided[0].verdict.result, kPingReachable);
    EXPECT_NE(all.decided[0].lines.find("Reply from 127.0.0.1"), std::string::npos) << all.decided[0].lines;
}

bool isRunning(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const size_t name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] != 'Z';
}

// The prober must not outlive the program: killed with no chance to say
// goodbye, the program takes its prober with it.
TEST(Prober, EndsWhenItsParentIsKilled)
{
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        int channel = -1;
        const pid_t child = forkProber(&channel);
        if (::write(report[1], &child, sizeof child) != sizeof child) {
            ::_exit(1);
        }
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t prober = -1;
    ASSERT_EQ(::read(report[0], &prober, sizeof prober), static_cast<ssize_t>(sizeof prober));
    ::close(report[0]);
    ASSERT_GT(prober, 0);
    EXPECT_EQ(::kill(prober, 0), 0) << "the prober is not running";
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    // The prober is the test's grandchild, reaped by whoever adopts it: a
    // zombie waiting for that counts as ended.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (isRunning(prober) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(isRunning(prober)) << "the prober outlived its parent";
}

}  // namespace
