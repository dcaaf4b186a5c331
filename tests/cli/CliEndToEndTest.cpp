#include "CliTestSupport.h"
#include "TestNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

const std::string kSweep = VELMORA_SWEEP_BINARY;

ProcessResult Sweep(std::vector<std::string> args, const StderrWatch& watch = {})
{
    args.insert(args.begin(), kSweep);
    return RunProcess(args, watch);
}

std::string Join(const std::vector<std::string>& parts)
{
    std::string all;
    for (const std::string& p : parts)
        all += p + " ";
    return all;
}

// --- statuses that need neither root nor a network --------------------------

TEST(SweepCommand, StatusesBeforeAnyProbe)
{
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    const std::string broken = dir / "broken.xlsx";
    std::string why;
    ASSERT_TRUE(MakeWorkbook(hosts, R"([["Hosts", {"A1": "127.0.0.1"}], ["Spare", {}]])", &why)) << why;
    WriteFile(broken, "PK\x03\x04 this is no workbook");
    const std::string hostsBytes = ReadFile(hosts);
    const std::string brokenBytes = ReadFile(broken);
    const std::string dated = dir / ("hosts-" + DateStamp() + ".xlsx");

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // expected in standard output
        const char* err;  // expected in standard error
    };
    const Case kCases[] = {
        {{"--help"}, 0, "Usage: velmora-sweep WORKBOOK --sheets", ""},
        {{"--version"}, 0, "velmora-sweep 1.0.0.1\n", ""},
        {{hosts, "--list-sheets"}, 0, "1\tHosts\n2\tSpare\n", ""},
        // Usage errors: one line naming the problem, nothing copied.
        {{hosts, "--sheets", "Nope"}, 2, "", "unknown sheet 'Nope'"},
        {{hosts, "--sheets", "1,3"}, 2, "", "unknown sheet '3'"},
        {{hosts}, 2, "", "--sheets"},
        {{hosts, "--sheets", "all", "--bogus"}, 2, "", "unknown option '--bogus'"},
        {{dir / "missing.xlsx", "--sheets", "all"}, 2, "", "no such workbook"},
        {{dir.path(), "--sheets", "all"}, 2, "", "is not a file"},
        {{hosts, "--sheets", "all", "--report", dir / "no/r.csv"}, 2, "", "no folder"},
        {{hosts, "--sheets", "all", "--report", hosts}, 2, "", "would overwrite"},
        {{hosts, "--sheets", "all", "--report", dated}, 2, "", "would overwrite"},
        // A workbook that cannot be read fails before anything is written.
        {{broken, "--sheets", "all"}, 1, "", "打开Excel文件失败\n"},
        {{broken, "--list-sheets"}, 1, "", "打开Excel文件失败\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(Join(c.args));
        const ProcessResult r = Sweep(c.args);
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.status == 2) {
            EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
            EXPECT_NE(r.err.find("--help"), std::string::npos) << "the hint points to --help";
        }
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"broken.xlsx", "hosts.xlsx"}));
        EXPECT_EQ(ReadFile(hosts), hostsBytes);
        EXPECT_EQ(ReadFile(broken), brokenBytes);
    }
}

// --- whole sweeps in a test network ----------------------------------------

class SweepInNetwork : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (TestNetwork::SkipReason().empty())
            s_net = std::make_unique<TestNetwork>();
    }
    static void TearDownTestSuite() { s_net.reset(); }

    void SetUp() override
    {
        if (const std::string reason = TestNetwork::SkipReason(); !reason.empty())
            GTEST_SKIP() << reason;
        ASSERT_TRUE(s_net && s_net->ok()) << (s_net ? s_net->error() : "no network");
    }

    // Runs velmora-sweep inside the client namespace, optionally as another user.
    ProcessResult SweepInClient(std::vector<std::string> args, const StderrWatch& watch = {},
                                const std::vector<std::string>& asUser = {})
    {
        args.insert(args.begin(), kSweep);
        args.insert(args.begin(), asUser.begin(), asUser.end());
        TestNetwork::ClientScope inClient(*s_net);
        if (!inClient.entered())
            return {};
        return RunProcess(args, watch);
    }

    static std::unique_ptr<TestNetwork> s_net;
};

std::unique_ptr<TestNetwork> SweepInNetwork::s_net;

const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

TEST_F(SweepInNetwork, ColoursTheDatedCopyAndReportsEveryProbe)
{
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    const std::string report = dir / "report.csv";
    const std::string spec = R"([["Hosts", {"A1": "127.0.0.1", "A2": ")" + s_net->liveHost() +
                             R"(", "A3": ")" + s_net->silentHost() +
                             R"(", "A4": ["127.0.0.1", "FF0000FF"], "B1": 127,
                                 "B2": "router.local", "B3": "255.255.255.0",
                                 "C1": ["note", "FF00FF00"]}],
                               ["Far, \"q\"", {"D4": "127.0.0.2", "E6": "10.1"}],
                               ["Spare", {"A1": "127.0.0.3"}]])";
    std::string why;
    ASSERT_TRUE(MakeWorkbook(hosts, spec, &why)) << why;
    const std::string chosenBytes = ReadFile(hosts);
    CellMap before;
    ASSERT_TRUE(ReadWorkbook(hosts, &before, &why)) << why;

    const std::string day = DateStamp();
    const ProcessResult r = SweepInClient({hosts, "--sheets", "2,Hosts", "--report", report});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string dated = dir / ("hosts-" + day + ".xlsx");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"hosts-" + day + ".xlsx", "hosts.xlsx",
                                                       "report.csv"}));
    EXPECT_EQ(ReadFile(hosts), chosenBytes);

    // Painted cells as their hosts behave; every other cell as it was.
    const CellMap painted = {
        {{"Hosts", "A1"}, {"white", ""}}, {{"Hosts", "A2"}, {"white", ""}},
        {{"Hosts", "A3"}, {"red", ""}},   {{"Hosts", "A4"}, {"white", ""}},
        {{"Far, \"q\"", "D4"}, {"white", ""}},
    };
    CellMap after;
    ASSERT_TRUE(ReadWorkbook(dated, &after, &why)) << why;
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [key, was] : before) {
        SCOPED_TRACE(key.first + "!" + key.second);
        const auto p = painted.find(key);
        EXPECT_EQ(after[key].value, was.value);
        EXPECT_EQ(after[key].fill, p == painted.end() ? was.fill : p->second.fill);
    }

    // The report: listed order, then scan order; and it agrees with the fills.
    EXPECT_EQ(ReadFile(report),
              "sheet,cell,text,verdict,result\n"
              "\"Far, \"\"q\"\"\",D4,127.0.0.2,reachable,0\n"
              "Hosts,A1,127.0.0.1,reachable,0\n"
              "Hosts,A2," + s_net->liveHost() + ",reachable,0\n"
              "Hosts,A3," + s_net->silentHost() + ",unreachable,-4\n"
              "Hosts,A4,127.0.0.1,reachable,0\n");
    const std::vector<std::string> rows = Lines(ReadFile(report));
    for (size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> f = SplitCsvLine(rows[i]);
        ASSERT_EQ(f.size(), 5u) << rows[i];
        const std::string expected = f[3] == "reachable" ? "white" : "red";
        EXPECT_EQ(after[std::make_pair(f[0], f[1])].fill, expected) << rows[i];
    }

    EXPECT_NE(r.out.find("Pinging " + s_net->liveHost() + " with 32 bytes of data: \n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("addresses probed: 5\nreachable: 4\nunreachable: 1\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("output: " + dated + "\n"), std::string::npos) << r.out;
    const std::vector<std::string> err = Lines(r.err);
    const auto has = [&err](const std::string& line) {
        return std::find(err.begin(), err.end(), line) != err.end();
    };
    // Progress runs over both sheets' used ranges at once: Far's D4:E6 (6
    // cells, listed first) and Hosts' A1:C4 (12).
    EXPECT_TRUE(has("正在处理[Far, \"q\"] 1/18")) << r.err;
    EXPECT_TRUE(has("正在绘制背景色[Hosts] 4/4")) << r.err;
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), "操作完成，程序将关闭");
}

TEST_F(SweepInNetwork, InterruptWritesNothing)
{
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    std::string why;
    ASSERT_TRUE(MakeWorkbook(hosts, R"([["Hosts", {"A1": ")" + s_net->silentHost() +
                                        R"(", "A2": "127.0.0.1"}]])", &why)) << why;
    const std::string chosenBytes = ReadFile(hosts);
    // The silent host holds the worker for seconds: stop it there.
    const ProcessResult r = SweepInClient(
        {hosts, "--sheets", "all", "--report", dir / "report.csv"}, [](const std::string& err) {
            return err.find("正在处理[Hosts]") != std::string::npos ? SIGTERM : 0;
        });
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("操作完成"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"hosts.xlsx"}));
    EXPECT_EQ(ReadFile(hosts), chosenBytes);
}

TEST_F(SweepInNetwork, ASweepThatFailsExitsOneAndSaysWhy)
{
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    std::string why;
    ASSERT_TRUE(MakeWorkbook(hosts, R"([["Hosts", {"A1": "127.0.0.1"}]])", &why)) << why;
    const std::string chosenBytes = ReadFile(hosts);
    // A folder where the dated copy belongs: refused before anything is probed.
    const std::string dated = dir / ("hosts-" + DateStamp() + ".xlsx");
    std::filesystem::create_directory(dated);
    const ProcessResult r = SweepInClient({hosts, "--sheets", "all", "--report", dir / "r.csv"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(Lines(r.err).front(), "打开Excel文件失败") << r.err;
    EXPECT_NE(r.err.find("velmora-sweep: the dated copy cannot be written: a folder stands at the dated name"),
              std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Pinging"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::is_directory(dated));
    EXPECT_EQ(ReadFile(hosts), chosenBytes);
    EXPECT_EQ(dir.entries().size(), 2u) << "no report after a failed sweep";
}

TEST_F(SweepInNetwork, WithoutTheRightToPingSaysHowToGrantIt)
{
    // Neither a raw socket (no capability) nor a datagram socket (no group).
    ASSERT_TRUE(s_net->SetSysctl(s_net->clientNamespace(), "net.ipv4.ping_group_range", "1 0"));
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    std::string why;
    ASSERT_TRUE(MakeWorkbook(hosts, R"([["Hosts", {"A1": "127.0.0.1"}]])", &why)) << why;
    const ProcessResult r = SweepInClient({hosts, "--sheets", "all"}, {}, kAsNobody);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("setcap"), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"hosts.xlsx"}));
}

}  // namespace
