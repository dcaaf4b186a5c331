/*
 * Tests the TestNetwork helper. Building one must remove a leftover namespace of a dead process
 * and create its five namespaces, and destroying it must remove them again. ClientScope must move
 * the calling thread into the client namespace and back. The wrapper program must run a command in
 * that namespace with the hosts in its environment. Range addresses must answer ping while
 * silent-range addresses stay quiet. The fixture skips every test whenever
 * TestNetwork::skipReason() gives a non-empty reason.
 */
#include "tests/support/TestNetwork.h"
#include "tests/support/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Namespaces added with `ip netns add` appear as files under /run/netns, so a successful stat
// means the namespace is present.
bool namespaceExists(const std::string& name)
{
    struct stat st;
    return stat(("/run/netns/" + name).c_str(), &st) == 0;
}

// Each network namespace has its own inode, so comparing inodes tells whether the thread moved.
// thread-self is used because a namespace switch holds for one thread, not the whole process. A
// failed stat leaves the zeroed struct and returns 0.
ino_t currentNetns()
{
    struct stat st {};
    stat("/proc/thread-self/ns/net", &st);
    return st.st_ino;
}

class TestNetworkTest : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string reason = TestNetwork::skipReason();
        if (!reason.empty()) {
            GTEST_SKIP() << reason;
        }
    }
};

TEST_F(TestNetworkTest, RemovesItsNamespacesAndThoseOfDeadProcesses)
{
    const pid_t dead = deadProcessId();
    ASSERT_GT(dead, 0);
    // The name follows the helper's pattern but carries a pid that no longer runs, so the
    // constructor must take it for a dead process's leftover and remove it.
    const std::string stale = "velmora-" + std::to_string(dead) + "-0-client";
    const ProcessResult added = runProcess({"ip", "netns", "add", stale});
    ASSERT_TRUE(added.succeeded()) << added.describe();

    // The names are kept past the inner scope so that they can be checked once the network is
    // destroyed.
    std::vector<std::string> names;
    {
        TestNetwork net;
        ASSERT_TRUE(net.ok()) << net.error();
        EXPECT_FALSE(namespaceExists(stale));
        names = {net.clientNamespace(), net.liveNamespace(), net.silentNamespace(), net.responderNamespace(),
                 net.rangeNamespace()};
        for (const std::string& name : names) {
            EXPECT_TRUE(namespaceExists(name)) << name;
        }

        const ino_t outside = currentNetns();
        {
            // The scope enters the client namespace on construction and leaves it on destruction,
            // which the two comparisons with outside check.
            TestNetwork::ClientScope inClient(net);
            ASSERT_TRUE(inClient.entered()) << net.error();
            EXPECT_NE(currentNetns(), outside);
        }
        EXPECT_EQ(currentNetns(), outside);
    }
    for (const std::string& name : names) {
        EXPECT_FALSE(namespaceExists(name)) << name;
    }
}

TEST_F(TestNetworkTest, WrapperRunsACommandInTheClientNamespace)
{
    // The command sees the hosts, reaches the live one through the client's
    // bridge and can tell its status back through the wrapper.
    const std::string command = "test \"$VELMORA_TESTNET_LIVE\" = 198.18.0.10 &&"
                                " test -e /run/netns/\"$VELMORA_TESTNET_CLIENT_NS\" &&"
                                " test \"$VELMORA_TESTNET_RANGE_PREFIX\" = 198.19.0.0/16 &&"
                                " test \"$VELMORA_TESTNET_SILENT_RANGE_PREFIX\" = 198.18.64.0/18 &&"
                                " ip -o addr show dev vbr0 | grep -q 198.18.0.1/24 && exit 7";
    // Exit status 7 only comes from the final `exit 7`, after every check passed, and the wrapper
    // hands it back as its own status.
    const ProcessResult ran = runProcess({VELMORA_TESTNET_PROGRAM, "sh", "-c", command});
    EXPECT_EQ(ran.exitCode, 7) << ran.describe();
}

TEST_F(TestNetworkTest, RangeAnswersThroughoutAndSilentRangeNever)
{
    TestNetwork net;
    ASSERT_TRUE(net.ok()) << net.error();
    const struct {
        std::string address;
        bool answers;
    } cases[] = {
        {net.rangeAddress(0), true},
        {net.rangeAddress(254), true},  // 198.19.0.255: an address like any other here
        {net.rangeAddress(TestNetwork::kRangeAddresses - 1), true},
        {net.bigRangeAddress(TestNetwork::kBigRangeAddresses - 1), true},
        {net.silentRangeAddress(0), false},
        {net.silentRangeAddress(TestNetwork::kSilentRangeAddresses - 1), false},
    };
    // ping's output goes to /dev/null. O_CLOEXEC keeps the descriptor from leaking into children
    // other than the pings it is handed to.
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    // All at once, so the silent ones' waits overlap.
    std::vector<pid_t> pings;
    for (const auto& c : cases) {
        // -c1 sends one echo and -W2 waits at most 2 seconds for the reply. All pings start before
        // any is waited for, so the two silent timeouts run at the same time rather than one after
        // the other.
        pings.push_back(net.spawn(net.clientNamespace(), {"ping", "-c1", "-W2", c.address}, devNull));
    }
    for (size_t i = 0; i < pings.size(); ++i) {
        SCOPED_TRACE(cases[i].address);
        ASSERT_GT(pings[i], 0);
        const int status = net.wait(pings[i]);
        ASSERT_TRUE(WIFEXITED(status));
        // ping exits 0 on a reply, 1 on none; anything else is a broken setup.
        EXPECT_EQ(WEXITSTATUS(status), cases[i].answers ? 0 : 1);
    }
    close(devNull);
}

}  // namespace
