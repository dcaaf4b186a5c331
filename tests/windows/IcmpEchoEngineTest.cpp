// The Windows echo engine against real hosts: run under Wine inside a
// network namespace that run_under_wine.sh makes (loopback up, one network
// behind a blackhole route), never on the machine's own network.

#include "platform/windows/IcmpStatus.h"
#include "probe/EchoEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Runs the engine until every address is decided, or 30 s pass.
std::map<uint64_t, EchoVerdict> sweep(const std::vector<std::string>& addresses, EchoSettings settings = {})
{
    std::string lines;
    settings.log = [&lines](const std::string& text) { lines += text; };
    EchoEngine engine(settings);
    std::string why;
    EXPECT_TRUE(engine.open(&why)) << why;
    for (size_t i = 0; i < addresses.size(); ++i) {
        engine.add(i, addresses[i]);
    }
    std::map<uint64_t, EchoVerdict> verdicts;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (engine.undecided() > 0 && std::chrono::steady_clock::now() < until) {
        std::vector<EchoVerdict> decided;
        engine.run(std::chrono::milliseconds(200), &decided);
        for (const EchoVerdict& verdict : decided) {
            verdicts[verdict.key] = verdict;
        }
    }
    EXPECT_EQ(engine.undecided(), 0u) << "still undecided after 30 s; log:\n" << lines;
    return verdicts;
}

const char* blackholed()
{
    const char* address = std::getenv("VELMORA_BLACKHOLED");
    return address ? address : "";
}

TEST(WindowsEchoEngine, JudgesEachAddressByTheLinuxRule)
{
    if (!*blackholed()) {
        GTEST_SKIP() << "VELMORA_BLACKHOLED names no address behind a blackhole route (run_under_wine.sh sets it)";
    }
    struct Case {
        const char* address;
        int result;
        int replies;
    };
    const Case kCases[] = {
        {"127.0.0.1", kPingReachable, 3},
        {"127.0.0.2", kPingReachable, 3},
        {"127.000.000.001", kPingReachable, 3},
        {blackholed(), kPingTimedOut, 0},
        {"127.0.0.256", kPingHostNotFound, 0},
        {"224.0.0.1", kPingHostNotFound, 0},
    };
    std::vector<std::string> addresses;
    for (const Case& c : kCases) {
        addresses.push_back(c.address);
    }
    const auto start = std::chrono::steady_clock::now();
    const std::map<uint64_t, EchoVerdict> verdicts = sweep(addresses);
    for (size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(kCases[i].address);
        ASSERT_EQ(verdicts.count(i), 1u);
        const EchoVerdict& verdict = verdicts.at(i);
        EXPECT_EQ(verdict.result, kCases[i].result);
        EXPECT_EQ(verdict.detail.replies, kCases[i].replies);
        if (kCases[i].result == kPingReachable) {
            EXPECT_EQ(verdict.detail.warmUp, kWarmUpAnswered);
        }
    }
    // A refused send decides at once, as Linux's sendto refusal does; the
    // blackholed address waits out no 5 s (generous margin).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST(WindowsEchoEngine, ManyAddressesInFlightAtOnce)
{
    std::vector<std::string> addresses;
    for (int host = 1; host <= 200; ++host) {
        addresses.push_back("127.0.1." + std::to_string(host));
    }
    const std::map<uint64_t, EchoVerdict> verdicts = sweep(addresses);
    ASSERT_EQ(verdicts.size(), addresses.size());
    for (const auto& [key, verdict] : verdicts) {
        SCOPED_TRACE(addresses[key]);
        EXPECT_EQ(verdict.result, kPingReachable);
    }
}

TEST(WindowsEchoEngine, CancelDecidesEveryAddressAtOnce)
{
    EchoEngine engine;
    ASSERT_TRUE(engine.open());
    engine.add(1, "127.0.0.1");
    engine.add(2, "127.0.0.2");
    std::vector<EchoVerdict> decided;
    engine.cancel(&decided);
    ASSERT_EQ(decided.size(), 2u);
    for (const EchoVerdict& verdict : decided) {
        EXPECT_EQ(verdict.result, kPingTimedOut);
    }
    EXPECT_EQ(engine.undecided(), 0u);
}

// Every IP_STATUS a request can end with, as the Linux probe sees the same
// event: the ICMP type and code it would read, or the errno of its sendto.
TEST(WindowsEchoStatus, MapsEveryStatusToTheLinuxMeaning)
{
    using Kind = windows::EchoStatus::Kind;
    struct Case {
        unsigned long status;
        Kind kind;
        int type;
        int code;
        int error;
    };
    const Case kCases[] = {
        {0, Kind::Reply, 0, 0, 0},              // IP_SUCCESS
        {11010, Kind::NoReply, 0, 0, 0},        // IP_REQ_TIMED_OUT
        {11002, Kind::IcmpError, 3, 0, 0},      // IP_DEST_NET_UNREACHABLE
        {11003, Kind::IcmpError, 3, 1, 0},      // IP_DEST_HOST_UNREACHABLE
        {11004, Kind::IcmpError, 3, 2, 0},      // IP_DEST_PROT_UNREACHABLE
        {11005, Kind::IcmpError, 3, 3, 0},      // IP_DEST_PORT_UNREACHABLE
        {11009, Kind::IcmpError, 3, 4, 0},      // IP_PACKET_TOO_BIG
        {11012, Kind::IcmpError, 3, 5, 0},      // IP_BAD_ROUTE
        {11016, Kind::IcmpError, 4, 0, 0},      // IP_SOURCE_QUENCH
        {11013, Kind::IcmpError, 11, 0, 0},     // IP_TTL_EXPIRED_TRANSIT
        {11014, Kind::IcmpError, 11, 1, 0},     // IP_TTL_EXPIRED_REASSEM
        {11015, Kind::IcmpError, 12, 0, 0},     // IP_PARAM_PROBLEM
        {11007, Kind::IcmpError, 12, 0, 0},     // IP_BAD_OPTION
        {11001, Kind::Failure, 0, 0, ENOBUFS},  // IP_BUF_TOO_SMALL
        {11006, Kind::Failure, 0, 0, ENOBUFS},  // IP_NO_RESOURCES
        {11017, Kind::Failure, 0, 0, EMSGSIZE}, // IP_OPTION_TOO_BIG
        {11011, Kind::Failure, 0, 0, EINVAL},   // IP_BAD_REQ
        {11018, Kind::Failure, 0, 0, EINVAL},   // IP_BAD_DESTINATION
        {11008, Kind::Failure, 0, 0, EIO},      // IP_HW_ERROR
        {11050, Kind::Failure, 0, 0, EINVAL},   // IP_GENERAL_FAILURE
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.status);
        const windows::EchoStatus meaning = windows::echoStatus(c.status);
        EXPECT_EQ(meaning.kind, c.kind);
        EXPECT_EQ(meaning.icmpType, c.type);
        EXPECT_EQ(meaning.icmpCode, c.code);
        EXPECT_EQ(meaning.error, c.error);
    }
}

}  // namespace
