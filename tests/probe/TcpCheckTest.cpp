// The TCP hint: its port list, and real connections to ports of this
// machine's own loopback addresses that accept, refuse, or drop the SYN.

#include "probe/TcpCheck.h"
#include "tests/support/Process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Each case pairs a text with the ports it must yield and a piece of the error. The table requires
// that a repeated port is kept once, at its first place ("443,22,443" gives 443 then 22), and that
// a leading zero is read as decimal. The limit of 16 counts distinct ports: sixteen plus a repeat
// of 16 is accepted, while seventeen distinct ports are refused.
TEST(TcpPorts, ParsesAListOrSaysWhatIsWrong)
{
    struct Case {
        const char* text;
        std::vector<uint16_t> ports;
        const char* error;  // substring; "" when accepted
    };
    const Case kCases[] = {
        {"22", {22}, ""},
        {"22,80,443,3389", {22, 80, 443, 3389}, ""},
        {"1,65535", {1, 65535}, ""},
        {"443,22,443", {443, 22}, ""},
        {"022", {22}, ""},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, ""},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,16", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, ""},
        {"", {}, "no port given"},
        {"0", {}, "'0' is not a port number from 1 to 65535"},
        {"65536", {}, "'65536' is not a port number"},
        {"22,99999999999", {}, "'99999999999' is not a port number"},
        {"-1", {}, "'-1' is not a port number"},
        {"ssh", {}, "'ssh' is not a port number"},
        {"22 ", {}, "'22 ' is not a port number"},
        {"20-25", {}, "'20-25' is not a port number"},
        {"22,,80", {}, "empty item in '22,,80'"},
        {"22,", {}, "empty item"},
        {",22", {}, "empty item"},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", {}, "more than 16 ports"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const TcpPorts parsed = parseTcpPorts(c.text);
        EXPECT_EQ(parsed.ports, c.ports);
        // An empty error text marks a case that must parse; its first character is tested because
        // c.error is a C string.
        if (*c.error == '\0') {
            EXPECT_EQ(parsed.error, "");
        } else {
            EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
        }
    }
}

uint32_t loopback(int host)
{
    return htonl(0x7F000000u + static_cast<uint32_t>(host));
}

// Names the fixture's three behaviours. m_ports maps each one to the number the kernel picked for
// it when it was bound.
enum class Port { Listening, Closed, Dropping };

// Three ports on 127.0.0.1: one listening; one bound but not listening, so
// the kernel refuses; one whose accept queue is full, so the kernel drops
// the SYN as a silent host would. To 127.0.0.2 every one of them is closed.
class TcpCheckOnLoopback : public testing::Test {
protected:
    void SetUp() override
    {
        m_ports[Port::Listening] = bindLoopback(&m_listening, 16);
        m_ports[Port::Closed] = bindLoopback(&m_closed, -1);
        // A backlog of 1 holds two connections, made here; no one accepts them.
        m_ports[Port::Dropping] = bindLoopback(&m_dropping, 1);
        // Both connects must succeed: on loopback the handshake completes into the dropping port's
        // queue. That fills the queue, and later SYNs to that port get no answer.
        for (int& filler : m_fillers) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to = address(loopback(1), m_ports[Port::Dropping]);
            ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        }
    }

    void TearDown() override
    {
        // Every descriptor the fixture may have opened is closed here, the fillers too. Any left
        // at -1, as when SetUp stopped early, are skipped.
        for (const int fd : {m_listening, m_closed, m_dropping, m_fillers[0], m_fillers[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    static sockaddr_in address(uint32_t host, uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = host;
        a.sin_port = htons(port);
        return a;
    }

    // backlog -1: bound only.
    static uint16_t bindLoopback(int* fd, int backlog)
    {
        *fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 0 has the kernel pick a free port, and getsockname then reads the number back.
        // length starts at sizeof a because getsockname takes it as the buffer size and overwrites
        // it.
        sockaddr_in a = address(loopback(1), 0);
        socklen_t length = sizeof a;
        EXPECT_EQ(::bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        if (backlog >= 0) {
            EXPECT_EQ(::listen(*fd, backlog), 0);
        }
        EXPECT_EQ(::getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &length), 0);
        return ntohs(a.sin_port);
    }

    // The order of which is kept, since settings.ports is tried in the order given.
    std::vector<uint16_t> portsOf(const std::vector<Port>& which)
    {
        std::vector<uint16_t> ports;
        for (const Port p : which) {
            ports.push_back(m_ports[p]);
        }
        return ports;
    }

    std::map<Port, uint16_t> m_ports;
    int m_listening = -1;
    int m_closed = -1;
    int m_dropping = -1;
    int m_fillers[2] = {-1, -1};
};

// checkTcpPorts gives one result per address, in address order, each with the answer and the port
// that gave it.
TEST_F(TcpCheckOnLoopback, TheFirstPortToAnswerDecides)
{
    struct Expected {
        TcpAnswer answer;
        Port port;  // ignored for Silent
    };
    struct Case {
        const char* what;
        std::vector<int> hosts;  // 127.0.0.N
        std::vector<Port> ports;
        int concurrency;
        std::vector<Expected> expected;
    };
    const Case kCases[] = {
        {"a listening port", {1}, {Port::Listening}, 256, {{TcpAnswer::Accepted, Port::Listening}}},
        {"a closed port", {1}, {Port::Closed}, 256, {{TcpAnswer::Refused, Port::Closed}}},
        {"a port that drops the SYN", {1}, {Port::Dropping}, 256, {{TcpAnswer::Silent, Port::Dropping}}},
        {"a silent port does not hide one that answers",
         {1},
         {Port::Dropping, Port::Closed},
         256,
         {{TcpAnswer::Refused, Port::Closed}}},
        // One connection at a time: the next port once the last timed out,
        // the next address once one answered.
        {"one at a time",
         {1, 2, 1},
         {Port::Dropping, Port::Listening},
         1,
         {{TcpAnswer::Accepted, Port::Listening},
          {TcpAnswer::Refused, Port::Dropping},
          {TcpAnswer::Accepted, Port::Listening}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> addresses;
        for (const int host : c.hosts) {
            addresses.push_back(loopback(host));
        }
        TcpCheckSettings settings;
        settings.ports = portsOf(c.ports);
        // A SYN with no answer is given up after this wait, which keeps the dropping cases short.
        settings.waitMs = 300;
        settings.concurrency = c.concurrency;
        std::vector<TcpCheckResult> results;
        std::string why;
        ASSERT_TRUE(checkTcpPorts(addresses, settings, &results, nullptr, &why)) << why;
        ASSERT_EQ(results.size(), c.expected.size());
        for (size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(results[i].answer, c.expected[i].answer);
            // A Silent result carries port 0, because no port answered.
            EXPECT_EQ(results[i].port, c.expected[i].answer == TcpAnswer::Silent ? 0 : m_ports[c.expected[i].port]);
        }
    }
}

// A cancel ends connections that would wait a minute; what was not finished
// says so rather than "silent".
TEST_F(TcpCheckOnLoopback, ACancelEndsTheWaitAtOnce)
{
    TcpCheckSettings settings;
    settings.ports = portsOf({Port::Dropping});
    // Without the cancel, each address would wait the full minute on the dropping port. The
    // stopper sets the flag after 200 ms, and the ten-second bound shows the wait ended early.
    settings.waitMs = 60000;
    std::atomic<bool> cancel{false};
    std::thread stopper([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    const auto started = std::chrono::steady_clock::now();
    std::vector<TcpCheckResult> results;
    // The same address twice still gives two results, one per entry.
    const bool ran = checkTcpPorts({loopback(1), loopback(1)}, settings, &results, &cancel);
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    EXPECT_TRUE(ran);
    EXPECT_LT(took, std::chrono::seconds(10));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].answer, TcpAnswer::NotChecked);
    EXPECT_EQ(results[1].answer, TcpAnswer::NotChecked);
}

// Without a descriptor to spare the check fails with the reason, rather than
// calling every address silent.
TEST(TcpCheck, SaysWhyWhenNoSocketCanBeHad)
{
    // The lambda's return value becomes r.exitCode and what it prints becomes r.out. The lowered
    // descriptor limit is set inside the lambda.
    const ProcessResult r = runFunction([] {
        // dup returns the lowest free descriptor number. With the limit set to that number no new
        // descriptor can be opened: if 0 to 2 are open, dup gives 3, the limit becomes 3, and
        // socket fails with "Too many open files".
        const int lowestFree = ::dup(STDERR_FILENO);
        ::close(lowestFree);
        const rlimit limit{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            // Exit code 2 keeps a failed setup apart from the check's own outcome. 1 means the
            // check wrongly reported success.
            return 2;
        }
        TcpCheckSettings settings;
        settings.ports = {22};
        std::vector<TcpCheckResult> results;
        std::string why;
        const bool ran = checkTcpPorts({loopback(1)}, settings, &results, nullptr, &why);
        // The reason and the numeric answer of the single result are printed on one line.
        // results.at(0) requires that a result exists even when no socket could be had.
        std::printf("%s|%d\n", why.c_str(), static_cast<int>(results.at(0).answer));
        std::fflush(stdout);
        return ran ? 1 : 0;
    });
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.out, "socket: Too many open files|0\n");
}

}  // namespace
