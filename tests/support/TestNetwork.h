#pragma once

// A throw-away IPv4 network in network namespaces, for tests that must send
// real ICMP without touching the machine's own interfaces or routes.
//
// Layout (every route lives inside the namespaces made here; the root
// namespace gains nothing but the namespace names under /run/netns):
//
//   client namespace       bridge vbr0 198.18.0.1/24, lo up (127.0.0.1 works)
//     |- live host         198.18.0.10   kernel answers echo
//     |- silent host       198.18.0.11   net.ipv4.icmp_echo_ignore_all=1; also
//     |                    the gateway of the silent range 198.18.64.0/18,
//     |                    which it takes as its own and never answers:
//     |                    silentRangeAddress(i) = 198.18.64.1 + i
//     |                    (i < kSilentRangeAddresses)
//     |- responder host    198.18.0.12   kernel echo off; also owns
//     |                    198.18.0.100 + i (i < kResponderAddresses) so a
//     |                    test's own responder can act differently per address
//     |- range host        198.18.0.13   kernel answers echo; the gateway of
//     |                    the range 198.19.0.0/16, which it takes as its own
//     |                    (a local route on lo) and answers in full:
//     |                    rangeAddress(i) = 198.19.0.1 + i (i < kRangeAddresses),
//     |                    and likewise of the big range 100.64.0.0/10 for
//     |                    sweeps of millions: bigRangeAddress(i) = 100.64.0.1 + i
//     `- absent host       198.18.0.200  on the link, nobody behind it
//
// Both ranges sit behind a gateway route in the client, so a sweep over tens
// of thousands of them costs the client one neighbour entry, not one each;
// 198.18.0.2-9, 14-99, 156-199 and 201-254 are on the link and owned by no
// one, like the absent host.
//
// 198.18.0.0/15 is reserved for benchmarking networks, so these addresses can
// never name a real machine. Namespaces are called velmora-<pid>-<n>-<role>;
// ~TestNetwork removes them (and kills processes started with Spawn), and a
// new TestNetwork first removes those left behind by processes that died.
//
// C++ use (as root; otherwise GTEST_SKIP() << TestNetwork::skipReason()):
//
//   TestNetwork net;
//   ASSERT_TRUE(net.ok()) << net.error();
//   TestNetwork::ClientScope inClient(net);   // this thread now lives in the
//   ... PingHost(net.liveHost().c_str()) ...  // client namespace; threads
//                                             // created now inherit it
//
// Shell / Python use: the velmora-testnet program (built next to this
// library) builds the network, runs a command inside the client namespace
// and removes the network when the command ends:
//
//   velmora-testnet [--] COMMAND [ARGS...]
//
// The command sees VELMORA_TESTNET_LIVE, VELMORA_TESTNET_SILENT,
// VELMORA_TESTNET_ABSENT and VELMORA_TESTNET_CLIENT_NS in its environment
// (127.0.0.1 answers too), and the two ranges as CIDR prefixes:
// VELMORA_TESTNET_RANGE_PREFIX=198.19.0.0/16 (every address answers; the
// first kRangeAddresses after 198.19.0.0 are the ones rangeAddress names)
// VELMORA_TESTNET_BIG_RANGE_PREFIX=100.64.0.0/10 (every address answers)
// and VELMORA_TESTNET_SILENT_RANGE_PREFIX=198.18.64.0/18 (none answers).
// It runs as the caller's user; the client namespace's
// net.ipv4.ping_group_range keeps its default "1 0". velmora-testnet exits
// with the command's status (128 + signal when it was killed). When the
// network cannot be built here (not root, no `ip`) it prints the reason on
// stderr and exits 77, the code ctest's SKIP_RETURN_CODE understands.
// `velmora-testnet --skip-reason` only prints the reason (empty when the
// network can be built) and exits 0.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class TestNetwork {
public:
    static constexpr int kResponderAddresses = 56;
    static constexpr uint32_t kRangeAddresses = 65000;
    static constexpr int kSilentRangeAddresses = 16000;
    static constexpr uint32_t kBigRangeAddresses = (1u << 22) - 2;

    // Non-empty when the network cannot be built here; says why.
    static std::string skipReason();

    TestNetwork();
    ~TestNetwork();
    TestNetwork(const TestNetwork&) = delete;
    TestNetwork& operator=(const TestNetwork&) = delete;

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

    std::string clientNamespace() const { return m_prefix + "client"; }
    std::string liveNamespace() const { return m_prefix + "live"; }
    std::string silentNamespace() const { return m_prefix + "silent"; }
    std::string responderNamespace() const { return m_prefix + "resp"; }
    std::string rangeNamespace() const { return m_prefix + "range"; }

    std::string clientAddress() const { return "198.18.0.1"; }
    std::string liveHost() const { return "198.18.0.10"; }
    std::string silentHost() const { return "198.18.0.11"; }
    std::string responderHost() const { return "198.18.0.12"; }
    std::string rangeHost() const { return "198.18.0.13"; }
    std::string absentHost() const { return "198.18.0.200"; }
    std::string rangePrefix() const { return "198.19.0.0/16"; }
    std::string silentRangePrefix() const { return "198.18.64.0/18"; }
    std::string bigRangePrefix() const { return "100.64.0.0/10"; }
    // i in [0, kResponderAddresses): extra addresses of the responder host.
    std::string responderAddress(int i) const;
    // i in [0, kRangeAddresses): addresses that answer, behind the range host.
    std::string rangeAddress(uint32_t i) const;
    // i in [0, kSilentRangeAddresses): addresses that never answer, behind
    // the silent host.
    std::string silentRangeAddress(int i) const;
    // i in [0, kBigRangeAddresses): addresses that answer, behind the range
    // host.
    std::string bigRangeAddress(uint32_t i) const;

    // Moves the calling thread into the client namespace; leaveClient moves
    // it back. Threads inherit the namespace of the thread that creates them.
    bool enterClient();
    void leaveClient();

    class ClientScope {
    public:
        explicit ClientScope(TestNetwork& net) : m_net(net), m_entered(net.enterClient()) {}
        ~ClientScope()
        {
            if (m_entered) {
                m_net.leaveClient();
            }
        }
        ClientScope(const ClientScope&) = delete;
        ClientScope& operator=(const ClientScope&) = delete;
        bool entered() const { return m_entered; }

    private:
        TestNetwork& m_net;
        bool m_entered;
    };

    // Writes value to /proc/sys/<key> (dots or slashes) as seen from inside
    // the named namespace, e.g. ("net.ipv4.ping_group_range", "0 65534").
    bool setSysctl(const std::string& netns, const std::string& key, const std::string& value);

    // Starts argv[0] (found on PATH) inside netns, with its stdout on
    // stdoutFd when that is given; the process is killed and reaped by
    // ~TestNetwork unless Wait collects it first. -1 on failure.
    pid_t spawn(const std::string& netns, const std::vector<std::string>& argv, int stdoutFd = -1);
    // Waits for a process started by Spawn; returns its wait status.
    int wait(pid_t pid);

private:
    bool runBatch(const std::string& netns, const std::string& commands);
    bool build();
    static void removeStale();

    std::string m_prefix;
    std::string m_error;
    std::vector<std::string> m_created;
    std::vector<pid_t> m_children;
    int m_savedNetns = -1;
};
