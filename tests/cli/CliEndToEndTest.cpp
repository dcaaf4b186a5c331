#include "cli/SweepReport.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/support/TestNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <unistd.h>

namespace {

const std::string kSweep = VELMORA_SWEEP_BINARY;

ProcessResult sweepAndReport(std::vector<std::string> args, const StderrWatch& watch = {})
{
    args.insert(args.begin(), kSweep);
    return runProcess(args, watch);
}

std::string join(const std::vector<std::string>& parts)
{
    std::string all;
    for (const std::string& p : parts) {
        all += p + " ";
    }
    return all;
}

// --- statuses that need neither root nor a network --------------------------

TEST(SweepCommand, StatusesBeforeAnyProbe)
{
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    const std::string broken = dir / "broken.xlsx";
    ASSERT_TRUE(makeWorkbook("layout", hosts, {R"([["Hosts", {"A1": "127.0.0.1"}], ["Spare", {}]])"}));
    writeFile(broken, "PK\x03\x04 this is no workbook");
    // A workbook named like a report: its dated copy would be the report beside it.
    const std::string csvNamed = dir / "book.csv";
    std::filesystem::copy_file(hosts, csvNamed);
    const std::string hostsBytes = readFile(hosts);
    const std::string brokenBytes = readFile(broken);
    const std::string dated = dir / ("hosts-" + dateStamp() + ".xlsx");

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* out;  // expected in standard output
        const char* err;  // expected in standard error
    };
    const Case kCases[] = {
        {{"--help"}, 0, "Usage: velmora-sweep WORKBOOK --sheets", ""},
        {{"--version"}, 0, "velmora-sweep 1.0.0.1\n", ""},
        {{"-V"}, 0, "velmora-sweep 1.0.0.1\n", ""},
        {{hosts, "--sheets", "all", "--quiet", "--ping-lines"}, 2, "", "--quiet and --ping-lines"},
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
        {{csvNamed, "--sheets", "all", "--report-beside"}, 2, "", "would overwrite"},
        // A workbook that cannot be read fails before anything is written.
        {{broken, "--sheets", "all"}, 1, "", "velmora-sweep: opening the workbook failed: cannot open "},
        {{broken, "--list-sheets"}, 1, "", "velmora-sweep: opening the workbook failed: cannot open "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(join(c.args));
        const ProcessResult r = sweepAndReport(c.args);
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.status == 2) {
            EXPECT_EQ(splitLines(r.err).size(), 1u) << r.err;
            EXPECT_NE(r.err.find("--help"), std::string::npos) << "the hint points to --help";
        }
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"book.csv", "broken.xlsx", "hosts.xlsx"}));
        EXPECT_EQ(readFile(hosts), hostsBytes);
        EXPECT_EQ(readFile(broken), brokenBytes);
    }
}

// --- whole sweeps in a test network ----------------------------------------

class SweepInNetwork : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (TestNetwork::skipReason().empty()) {
            net = std::make_unique<TestNetwork>();
        }
    }
    static void TearDownTestSuite() { net.reset(); }

    void SetUp() override
    {
        if (const std::string reason = TestNetwork::skipReason(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
        ASSERT_TRUE(net && net->ok()) << (net ? net->error() : "no network");
    }

    // Runs velmora-sweep inside the client namespace, optionally as another user.
    ProcessResult sweepInClient(std::vector<std::string> args, const StderrWatch& watch = {},
                                const std::vector<std::string>& asUser = {})
    {
        args.insert(args.begin(), kSweep);
        args.insert(args.begin(), asUser.begin(), asUser.end());
        TestNetwork::ClientScope inClient(*net);
        if (!inClient.entered()) {
            return {};
        }
        return runProcess(args, watch);
    }

    static std::unique_ptr<TestNetwork> net;
};

std::unique_ptr<TestNetwork> SweepInNetwork::net;

const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

TEST_F(SweepInNetwork, ColoursTheDatedCopyAndReportsEveryProbe)
{
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    const std::string report = dir / "report.csv";
    const std::string layout = R"([["Hosts", {"A1": "127.0.0.1", "A2": ")" + net->liveHost() + R"(", "A3": ")" +
                               net->silentHost() +
                               R"(", "A4": ["127.0.0.1", "FF0000FF"], "B1": 127,
                                 "B2": "router.local", "B3": "255.255.255.0",
                                 "C1": ["note", "FF00FF00"]}],
                               ["Far, \"q\"", {"D4": "127.0.0.2", "E6": "10.1"}],
                               ["Spare", {"A1": "127.0.0.3"}]])";
    std::string why;
    ASSERT_TRUE(makeWorkbook("layout", hosts, {layout}));
    const std::string chosenBytes = readFile(hosts);
    CellMap before;
    ASSERT_TRUE(readWorkbook(hosts, &before, &why)) << why;

    const std::string day = dateStamp();
    const ProcessResult r = sweepInClient({hosts, "--sheets", "2,Hosts", "--report", report, "--progress"});
    ASSERT_EQ(r.exitCode, 3) << "completed, one address unreachable\n" << r.out << r.err;
    const std::string dated = dir / ("hosts-" + day + ".xlsx");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"hosts-" + day + ".xlsx", "hosts.xlsx", "report.csv"}));
    EXPECT_EQ(readFile(hosts), chosenBytes);

    // Painted cells as their hosts behave; every other cell as it was.
    const CellMap painted = {
        {{"Hosts", "A1"}, {"white", ""}}, {{"Hosts", "A2"}, {"white", ""}},      {{"Hosts", "A3"}, {"red", ""}},
        {{"Hosts", "A4"}, {"white", ""}}, {{"Far, \"q\"", "D4"}, {"white", ""}},
    };
    CellMap after;
    ASSERT_TRUE(readWorkbook(dated, &after, &why)) << why;
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [key, was] : before) {
        SCOPED_TRACE(key.first + "!" + key.second);
        const auto p = painted.find(key);
        EXPECT_EQ(after[key].value, was.value);
        EXPECT_EQ(after[key].fill, p == painted.end() ? was.fill : p->second.fill);
    }

    // The report: listed order, then scan order; and it agrees with the fills.
    // (The fields after the result are checked by ReportsEveryAddressFieldByField.)
    std::string firstFields;
    const std::vector<std::string> rows = splitLines(readFile(report));
    for (const std::string& row : rows) {
        const std::vector<std::string> f = splitCsvLine(row);
        ASSERT_EQ(f.size(), 16u) << row;
        firstFields += csvField(f[0]) + "," + f[1] + "," + f[2] + "," + f[3] + "," + f[4] + "\n";
    }
    EXPECT_EQ(firstFields, "sheet,cell,text,verdict,result\n"
                           "\"Far, \"\"q\"\"\",D4,127.0.0.2,reachable,0\n"
                           "Hosts,A1,127.0.0.1,reachable,0\n"
                           "Hosts,A2," +
                               net->liveHost() +
                               ",reachable,0\n"
                               "Hosts,A3," +
                               net->silentHost() +
                               ",unreachable,-4\n"
                               "Hosts,A4,127.0.0.1,reachable,0\n");
    for (size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> f = splitCsvLine(rows[i]);
        const std::string expected = f[3] == "reachable" ? "white" : "red";
        EXPECT_EQ(after[std::make_pair(f[0], f[1])].fill, expected) << rows[i];
    }

    // Standard output, line for line: one line per distinct address as it is
    // decided (in any order), then the summary. 127.0.0.1 stands in two cells.
    std::vector<std::string> out = splitLines(r.out);
    const auto summary = std::find(out.begin(), out.end(), "addresses probed: 5");
    ASSERT_NE(summary, out.end()) << r.out;
    std::vector<std::string> decided(out.begin(), summary);
    for (std::string& line : decided) {
        // Round-trip times vary: each reachable line carries three.
        const std::regex times(R"( reachable \(\d+\.\d{3} \d+\.\d{3} \d+\.\d{3} ms\)$)");
        line = std::regex_replace(line, times, " reachable (T T T ms)");
    }
    std::sort(decided.begin(), decided.end());
    std::vector<std::string> expected = {"127.0.0.1 reachable (T T T ms)", "127.0.0.2 reachable (T T T ms)",
                                         net->liveHost() + " reachable (T T T ms)",
                                         net->silentHost() + " unreachable (no reply within 5 s)"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(decided, expected) << r.out;
    EXPECT_EQ(
        std::vector<std::string>(summary, summary + 5),
        (std::vector<std::string>{"addresses probed: 5", "reachable: 4", "unreachable: 1",
                                  out.size() > static_cast<size_t>(summary - out.begin()) + 3 ? *(summary + 3) : "",
                                  "output: " + dated}))
        << r.out;
    EXPECT_EQ(r.out.find("Pinging"), std::string::npos) << r.out;
    const std::vector<std::string> err = splitLines(r.err);
    const auto has = [&err](const std::string& line) { return std::find(err.begin(), err.end(), line) != err.end(); };
    // Each sheet's progress counts its own address cells, Far's 1 (listed
    // first) and Hosts' 4, and ends at the total it shows.
    EXPECT_TRUE(has("正在处理[Far, \"q\"] 0/1")) << r.err;
    EXPECT_TRUE(has("正在处理[Far, \"q\"] 1/1")) << r.err;
    EXPECT_TRUE(has("正在处理[Hosts] 4/4")) << r.err;
    EXPECT_TRUE(has("正在绘制背景色[Hosts] 4/4")) << r.err;
    // The dialog's end sentence has no place on a terminal: the summary says it.
    EXPECT_EQ(r.err.find("操作完成"), std::string::npos) << r.err;
}

// --ping-lines: each address's lines as the probe prints them, together.
TEST_F(SweepInNetwork, PingLinesGiveTheProbesOwnLines)
{
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    ASSERT_TRUE(
        makeWorkbook("layout", hosts,
                     {R"([["Hosts", {"A1": ")" + net->liveHost() + R"(", "A2": ")" + net->silentHost() + R"("}]])"}));
    const ProcessResult r = sweepInClient({hosts, "--sheets", "all", "--ping-lines"});
    ASSERT_EQ(r.exitCode, 3) << r.out << r.err;
    const std::string live = net->liveHost();
    const std::string silent = net->silentHost();
    const std::regex reply("Reply from " + std::regex_replace(live, std::regex(R"(\.)"), R"(\.)") +
                           R"(: bytes=32 time=\d+ms TTL=\d+\n)");
    const std::string liveLines = "Pinging " + live + " with 32 bytes of data: \n";
    const size_t at = r.out.find(liveLines);
    ASSERT_NE(at, std::string::npos) << r.out;
    std::smatch m;
    std::string rest = r.out.substr(at + liveLines.size());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(std::regex_search(rest, m, reply, std::regex_constants::match_continuous)) << r.out;
        rest = m.suffix();
    }
    EXPECT_NE(r.out.find("Pinging " + silent + " with 32 bytes of data: \nRequest time out\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(" reachable ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("addresses probed: 2\nreachable: 1\nunreachable: 1\n"), std::string::npos) << r.out;
}

// --ping-lines on a terminal: the progress line is drawn on the same screen,
// so each address's lines go above it, together, never into it.
TEST_F(SweepInNetwork, PingLinesOnATerminalStayAboveTheProgressLine)
{
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    const std::string live = net->liveHost();
    const std::string silent = net->silentHost();
    ASSERT_TRUE(
        makeWorkbook("layout", hosts, {R"([["Hosts", {"A1": ")" + live + R"(", "A2": ")" + silent + R"("}]])"}));
    ProcessResult r;
    {
        TestNetwork::ClientScope inClient(*net);
        ASSERT_TRUE(inClient.entered());
        r = runProcess(
            {"script", "-qec", "exec '" + kSweep + "' '" + hosts + "' --sheets all --ping-lines", "/dev/null"});
    }
    ASSERT_EQ(r.exitCode, 3) << r.out << r.err;
    // The terminal turns each line break into \r\n.
    const std::regex liveBlock(
        "Pinging " + std::regex_replace(live, std::regex(R"(\.)"), R"(\.)") +
        R"( with 32 bytes of data: \r\n(Reply from [0-9.]+: bytes=32 time=\d+ms TTL=\d+\r\n){3})");
    EXPECT_TRUE(std::regex_search(r.out, liveBlock)) << r.out;
    EXPECT_NE(r.out.find("Pinging " + silent + " with 32 bytes of data: \r\nRequest time out\r\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("正在处理[Hosts]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("addresses probed: 2\r\nreachable: 1\r\nunreachable: 1\r\n"), std::string::npos) << r.out;
}

// One report row, as both formats must give it.
struct ExpectedRow {
    const char* what;
    std::string cell;
    std::string text;
    const char* verdict;
    int result;
    int replies;
    std::string reason;  // for a slow reply: the start only, the milliseconds follow
};

std::string joinFields(const std::vector<std::string>& fields)
{
    std::string all;
    for (const std::string& f : fields) {
        all += (all.empty() ? "" : "|") + f;
    }
    return all;
}

// The addresses of a JSON report, one tab-separated line each, in the CSV
// report's field order, as Python's own JSON reader sees them.
std::vector<std::vector<std::string>> readJsonRows(const std::string& path, std::string* meta)
{
    const char* script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "s = d['settings']\n"
        "print('\\t'.join([d['workbook'], d['output'], str(d['previous_copy']), ','.join(s['sheets']),\n"
        "                  str(s['rate']), str(s['one_at_a_time']), str(d['counts']['unreachable']),\n"
        "                  str(d['started'] <= d['finished'])]))\n"
        "for a in d['addresses']:\n"
        "    rtt = ['%.3f' % t for t in a['rtt_ms']] + [''] * (3 - len(a['rtt_ms']))\n"
        "    longer = a['down_longer_than_history']\n"
        "    assert longer is None if a['down_since'] is None else longer in (True, False), a\n"
        "    down = (a['down_since'] or '') + (' or earlier' if longer else '')\n"
        "    print('\\t'.join([a['sheet'], a['cell'], a['text'], a['verdict'], str(a['result']),\n"
        "                      str(a['replies'])] + rtt + [a['reason'] or '', a['previous'] or '',\n"
        "                      a['warm_up'] or '', a['tcp'] or '', down,\n"
        "                      str(a['sweeps_in_state'] or ''), a['last_reachable'] or '']))\n";
    const ProcessResult r = runPython({"-c", script, path});
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : splitLines(r.out)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
            fields.push_back(line.substr(start, tab - start));
        }
        fields.push_back(line.substr(start));
        rows.push_back(fields);
    }
    if (rows.empty()) {
        *meta = "no JSON: " + r.err;
        return rows;
    }
    *meta = joinFields(rows.front());
    rows.erase(rows.begin());
    return rows;
}

// previous and warmUps: the two fields of each row after the reason;
// history: the three after those, "down_since|sweeps_in_state|last_reachable".
void expectRows(const std::vector<std::vector<std::string>>& rows, const std::vector<ExpectedRow>& expected,
                const std::vector<std::string>& previous, const std::vector<std::string>& warmUps,
                const std::vector<std::string>& history)
{
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const ExpectedRow& e = expected[i];
        const std::vector<std::string>& f = rows[i];
        SCOPED_TRACE(e.what);
        ASSERT_EQ(f.size(), 16u);
        EXPECT_EQ(f[0], "Hosts");
        EXPECT_EQ(f[1], e.cell);
        EXPECT_EQ(f[2], e.text);
        EXPECT_EQ(f[3], e.verdict);
        EXPECT_EQ(f[4], std::to_string(e.result));
        EXPECT_EQ(f[5], std::to_string(e.replies));
        // A round-trip time for each reply received, none for the rest.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(f[6 + k].empty(), k >= e.replies) << "rtt" << k + 1 << " '" << f[6 + k] << "'";
            if (k < e.replies) {
                EXPECT_GE(std::stod(f[6 + k]), 0.0);
            }
        }
        if (e.result == -5) {
            const double slowest = std::stod(f[6]);
            EXPECT_GT(slowest, 1000.0);
            EXPECT_EQ(f[9], e.reason + std::to_string(static_cast<long>(slowest)) + " ms");
        } else {
            EXPECT_EQ(f[9], e.reason);
        }
        EXPECT_EQ(f[10], previous[i]);
        EXPECT_EQ(f[11], warmUps[i]);
        EXPECT_EQ(f[12], "") << "no TCP without --tcp-check";
        // The JSON report's date with its "or earlier" is the CSV report's
        // phrase (ReportsEachCellsHistory checks the date itself).
        const std::string downSince = std::regex_replace(f[13], std::regex(R"(^\d{4}-\d{2}-\d{2} or earlier$)"),
                                                         "longer than the history");
        EXPECT_EQ(downSince + "|" + f[14] + "|" + f[15], history[i]);
    }
}

// A live host, a silent one, an address on the link with nobody behind it
// (the client's own stack answers as a router would: host unreachable), a
// responder that refuses as a router, one that answers late, and a text that
// names no host: each row, in both formats, says what happened and why.
TEST_F(SweepInNetwork, ReportsEveryAddressFieldByField)
{
    const std::string slow = net->responderAddress(0);
    const std::string refused = net->responderAddress(1);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t responder = net->spawn(
        net->responderNamespace(),
        {VELMORA_ECHO_RESPONDER, net->responderHost(), slow + "=delay:1300", refused + "=unreachable"}, ready[1]);
    ::close(ready[1]);
    char word[6] = {};
    const bool up = responder > 0 && ::read(ready[0], word, 5) == 5 && std::string(word) == "ready";
    ::close(ready[0]);
    ASSERT_TRUE(up) << "echo_responder did not start";

    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    ASSERT_TRUE(makeWorkbook("layout", hosts,
                             {R"([["Hosts", {"A1": ")" + net->liveHost() + R"(", "A2": ")" + net->silentHost() +
                              R"(", "A3": ")" + net->absentHost() + R"(", "A4": ")" + refused + R"(", "A5": ")" + slow +
                              R"(", "A6": "198.18.0.256"}]])"}));
    const std::string unreachable = "ICMP destination unreachable from ";
    const std::vector<ExpectedRow> expected = {
        {"live host", "A1", net->liveHost(), "reachable", 0, 3, ""},
        {"silent host", "A2", net->silentHost(), "unreachable", -4, 0, "no reply within 5 s"},
        {"nobody behind the address", "A3", net->absentHost(), "unreachable", -4, 0,
         unreachable + net->clientAddress() + ", code 1 (host unreachable)"},
        {"a router's refusal", "A4", refused, "unreachable", -4, 0,
         unreachable + net->responderHost() + ", code 1 (host unreachable)"},
        {"slow reply", "A5", slow, "unreachable", -5, 1, "reply after "},
        {"no usable address", "A6", "198.18.0.256", "unreachable", -2, 0, "not a usable address"},
    };

    // First day: CSV, nothing earlier to compare with.
    const std::string csv = dir / "report.csv";
    const ProcessResult first = sweepInClient({hosts, "--sheets", "all", "--report", csv, "--verbose"});
    ASSERT_EQ(first.exitCode, 3) << first.out << first.err;
    std::vector<std::vector<std::string>> csvRows;
    for (const std::string& line : splitLines(readFile(csv))) {
        csvRows.push_back(splitCsvLine(line));
    }
    ASSERT_FALSE(csvRows.empty());
    EXPECT_EQ(joinFields(csvRows.front()),
              "sheet|cell|text|verdict|result|replies|rtt1_ms|rtt2_ms|rtt3_ms|reason|previous|warm_up|tcp|"
              "down_since|sweeps_in_state|last_reachable");
    csvRows.erase(csvRows.begin());
    // The slow host's answer to the warm-up comes while its counted request
    // waits, and is noted; an address that names no host gets none.
    // No earlier copy: no history either.
    expectRows(csvRows, expected, std::vector<std::string>(expected.size(), ""),
               {"answered", "unanswered", "unanswered", "unanswered", "answered", ""},
               std::vector<std::string>(expected.size(), "||"));
    // The summary names every unreachable cell and why (standard output is no terminal).
    for (size_t i = 1; i < expected.size(); ++i) {
        const std::string line = "  Hosts!" + expected[i].cell + " " + expected[i].text + ": " + csvRows[i][9] + "\n";
        EXPECT_NE(first.out.find(line), std::string::npos) << line << first.out;
    }
    EXPECT_NE(first.out.find("compared with: no earlier dated copy\n"), std::string::npos) << first.out;

    // That copy becomes an earlier day's; the next sweep, in JSON and one
    // address at a time (PingHost's own detail), compares with it.
    const std::string earlier = dir / "hosts-20200101.xlsx";
    std::filesystem::rename(dir / ("hosts-" + dateStamp() + ".xlsx"), earlier);
    const std::string json = dir / "report.json";
    const ProcessResult second = sweepInClient({hosts, "--sheets", "Hosts", "--report", json, "--one-at-a-time"});
    ASSERT_EQ(second.exitCode, 3) << second.out << second.err;
    std::string meta;
    const std::vector<std::vector<std::string>> jsonRows = readJsonRows(json, &meta);
    EXPECT_EQ(meta, hosts + "|" + (dir / ("hosts-" + dateStamp() + ".xlsx")).string() + "|" + earlier +
                        "|Hosts|2000|True|5|True");
    // One at a time, the warm-up's answer is awaited for the gap only.
    const std::string red = "longer than the history|2|";
    expectRows(jsonRows, expected,
               {"reachable", "unreachable", "unreachable", "unreachable", "unreachable", "unreachable"},
               {"answered", "unanswered", "unanswered", "unanswered", "unanswered", ""},
               {"|2|" + isoDay(dateStamp()), red, red, red, red, red});
    EXPECT_NE(second.out.find("compared with: " + earlier +
                              "\nnewly unreachable: 0\nback again: 0\nnew in the workbook: 0\n"),
              std::string::npos)
        << second.out;
    ::kill(responder, SIGTERM);
    net->wait(responder);
}

// --report-beside, as the daily service runs it: each day's report lies
// beside that day's copy, named after it, and the summary says where.
TEST_F(SweepInNetwork, ReportBesideTakesTheDatedCopysName)
{
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    ASSERT_TRUE(makeWorkbook("layout", hosts, {R"([["Hosts", {"A1": "127.0.0.1"}]])"}));
    const std::string dated = "hosts-" + dateStamp();
    struct Case {
        std::vector<std::string> format;
        const char* extension;
    };
    const Case kCases[] = {{{}, ".csv"}, {{"--format", "json"}, ".json"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.extension);
        std::vector<std::string> args = {hosts, "--sheets", "all", "--report-beside"};
        args.insert(args.end(), c.format.begin(), c.format.end());
        const ProcessResult r = sweepInClient(args);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string report = dir / (dated + c.extension);
        EXPECT_NE(r.out.find("\nreport: " + report + "\n"), std::string::npos) << r.out;
        if (std::string(c.extension) == ".csv") {
            const std::vector<std::string> rows = splitLines(readFile(report));
            ASSERT_EQ(rows.size(), 2u) << readFile(report);
            EXPECT_EQ(splitCsvLine(rows[1])[1], "A1");
        } else {
            std::string meta;
            EXPECT_EQ(readJsonRows(report, &meta).size(), 1u) << meta;
            EXPECT_EQ(meta.rfind(hosts + "|" + (dir / (dated + ".xlsx")).string() + "|", 0), 0u) << meta;
        }
    }
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{dated + ".csv", dated + ".json", dated + ".xlsx", "hosts.xlsx"}));
}

// What a script can act on: the exit status, and with --quiet nothing else
// unless something went wrong. On a terminal the list of unreachable cells
// stops at a screenful unless --verbose asks for all.
TEST_F(SweepInNetwork, ExitStatusTable)
{
    TempDir dir;
    const std::string good = dir / "good.xlsx";
    const std::string mixed = dir / "mixed.xlsx";
    const std::string blocked = dir / "blocked.xlsx";
    ASSERT_TRUE(makeWorkbook("layout", good, {R"([["Hosts", {"A1": "127.0.0.1"}]])"}));
    ASSERT_TRUE(makeWorkbook("layout", blocked, {R"([["Hosts", {"A1": "127.0.0.1"}]])"}));
    // Forty texts that name no host are decided at once, each unreachable.
    std::string cells = "\"A1\": \"127.0.0.1\"";
    for (int i = 0; i < 40; ++i) {
        cells += ", \"B" + std::to_string(i + 1) + "\": \"10.0." + std::to_string(i) + ".300\"";
    }
    ASSERT_TRUE(makeWorkbook("layout", mixed, {"[[\"Hosts\", {" + cells + "}]]"}));
    std::filesystem::create_directory(dir / ("blocked-" + dateStamp() + ".xlsx"));

    // On a terminal of 20 rows: what fits under the other lines, then a count.
    const auto onTerminal = [](const std::vector<std::string>& args) {
        std::string command = "stty rows 20 cols 100; exec";
        for (const std::string& a : args) {
            command += " '" + a + "'";
        }
        return std::vector<std::string>{"script", "-qec", command, "/dev/null"};
    };
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        int status;
        std::vector<std::string> inOut;  // each found in standard output
        bool outEmpty;
        const char* err;  // found in standard error
    };
    const Case kCases[] = {
        {"every address answered", {kSweep, good, "--sheets", "all"}, 0, {"unreachable: 0\n"}, false, ""},
        {"some did not",
         {kSweep, mixed, "--sheets", "all"},
         3,
         {"unreachable: 40\n", "10.0.39.300 unreachable (not a usable address)\n"},
         false,
         ""},
        {"quiet", {kSweep, mixed, "--sheets", "all", "--quiet"}, 3, {}, true, ""},
        {"a failure",
         {kSweep, blocked, "--sheets", "all", "-q"},
         1,
         {},
         true,
         "velmora-sweep: the dated copy cannot be written: a folder stands at the dated name"},
        {"a usage error", {kSweep, good, "--sheets", "all", "-q", "-v"}, 2, {}, true, "give one"},
        {"a screenful on a terminal",
         onTerminal({kSweep, mixed, "--sheets", "all"}),
         3,
         {"  Hosts!B6 10.0.5.300: not a usable address\r\n  and 34 more\r\n"},
         false,
         ""},
        {"all of them with --verbose",
         onTerminal({kSweep, mixed, "--sheets", "all", "--verbose"}),
         3,
         {"  Hosts!B40 10.0.39.300"},
         false,
         ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ProcessResult r;
        {
            TestNetwork::ClientScope inClient(*net);
            ASSERT_TRUE(inClient.entered());
            r = runProcess(c.argv);
        }
        EXPECT_EQ(r.exitCode, c.status) << r.out << r.err;
        for (const std::string& text : c.inOut) {
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        }
        if (c.outEmpty) {
            EXPECT_EQ(r.out, "");
        }
        if (c.outEmpty && c.status == 3) {
            EXPECT_EQ(r.err, "") << "quiet: errors only";
        }
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

TEST_F(SweepInNetwork, InterruptWritesNothing)
{
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    ASSERT_TRUE(
        makeWorkbook("layout", hosts, {R"([["Hosts", {"A1": ")" + net->silentHost() + R"(", "A2": "127.0.0.1"}]])"}));
    const std::string chosenBytes = readFile(hosts);
    // The silent host holds the worker for seconds: stop it there.
    const ProcessResult r = sweepInClient(
        {hosts, "--sheets", "all", "--report", dir / "report.csv", "--progress"},
        [](const std::string& err) { return err.find("正在处理[Hosts]") != std::string::npos ? SIGTERM : 0; });
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("操作完成"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"hosts.xlsx"}));
    EXPECT_EQ(readFile(hosts), chosenBytes);
}

TEST_F(SweepInNetwork, ASweepThatFailsExitsOneAndSaysWhy)
{
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    ASSERT_TRUE(makeWorkbook("layout", hosts, {R"([["Hosts", {"A1": "127.0.0.1"}]])"}));
    const std::string chosenBytes = readFile(hosts);
    // A folder where the dated copy belongs: refused before anything is probed.
    const std::string dated = dir / ("hosts-" + dateStamp() + ".xlsx");
    std::filesystem::create_directory(dated);
    const ProcessResult r = sweepInClient({hosts, "--sheets", "all", "--report", dir / "r.csv"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // In English only: the dialog's sentence would say the same again.
    EXPECT_EQ(r.err.find("打开Excel文件失败"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("velmora-sweep: the dated copy cannot be written: a folder stands at the dated name"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Pinging"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::is_directory(dated));
    EXPECT_EQ(readFile(hosts), chosenBytes);
    EXPECT_EQ(dir.entries().size(), 2u) << "no report after a failed sweep";
}

// nftables in a host's namespace, as root; false with what nft said.
bool nftIn(const std::string& netns, const std::string& input, std::string* out)
{
    ProcessOptions options;
    options.input = input;
    const ProcessResult r = runProcess(
        {"sh", "-c", "PATH=$PATH:/usr/sbin:/sbin exec ip netns exec \"$0\" nft -f -", netns}, options);
    *out = r.succeeded() ? r.out : r.describe();
    return r.succeeded();
}

// The packets each named counter of the table velmora_tcp has seen.
std::map<std::string, long> tcpCounters(const std::string& netns)
{
    std::string listing;
    std::map<std::string, long> counts;
    if (!nftIn(netns, "list counters table inet velmora_tcp\n", &listing)) {
        ADD_FAILURE() << listing;
        return counts;
    }
    const std::regex counter(R"(counter (\w+) \{\s*packets (\d+))");
    for (std::sregex_iterator it(listing.begin(), listing.end(), counter), end; it != end; ++it) {
        counts[(*it)[1]] = std::stol((*it)[2]);
    }
    return counts;
}

// Three hosts that drop echo requests: behind one a port listens, at one
// the kernel refuses (no one listens), one drops everything. --tcp-check
// tells the first two apart from the third, in the reasons of the report and
// the summary; the verdicts stay unreachable. Without the option no TCP
// packet reaches them, and with it each address gets one connection however
// many cells name it.
TEST_F(SweepInNetwork, TcpCheckNamesTheHostsThatIgnorePing)
{
    const std::string listening = net->responderAddress(10);
    const std::string refusing = net->responderAddress(11);
    const std::string silent = net->responderAddress(12);
    const std::string refusingSpelt = "198.018.000." + refusing.substr(refusing.rfind('.') + 1);
    const std::string kPort = "7777";
    // Counted before anything is dropped. The table is made afresh, so a
    // repeated run starts at 0.
    const std::string synOnly = " tcp flags & (syn | ack) == syn counter name ";
    std::string nftOut;
    if (!nftIn(net->responderNamespace(),
               "add table inet velmora_tcp\n"
               "delete table inet velmora_tcp\n"
               "table inet velmora_tcp {\n"
               "  counter tcp_all {}\n  counter syn_listening {}\n  counter syn_refusing {}\n"
               "  chain input {\n"
               "    type filter hook input priority 0;\n"
               "    ip daddr { " +
                   listening + ", " + refusing + ", " + silent +
                   " } meta l4proto tcp counter name tcp_all\n"
                   "    ip daddr " +
                   listening + synOnly +
                   "syn_listening\n"
                   "    ip daddr " +
                   refusing + synOnly +
                   "syn_refusing\n"
                   "    ip daddr " +
                   silent +
                   " drop\n"
                   "    ip daddr { " +
                   listening + ", " + refusing +
                   " } icmp type echo-request drop\n"
                   "  }\n"
                   "}\n",
               &nftOut)) {
        GTEST_SKIP() << "nftables cannot filter in a test namespace here: " << nftOut;
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const char* listener = "import socket, sys\n"
                           "s = socket.socket()\n"
                           "s.bind((sys.argv[1], int(sys.argv[2])))\n"
                           "s.listen(16)\n"
                           "print('listening', flush=True)\n"
                           "while True:\n"
                           "    s.accept()[0].close()\n";
    const pid_t server = net->spawn(net->responderNamespace(), {"/usr/bin/python3", "-c", listener, listening, kPort},
                                    ready[1]);
    ::close(ready[1]);
    char word[10] = {};
    const bool up = server > 0 && ::read(ready[0], word, 9) == 9 && std::string(word, 9) == "listening";
    ::close(ready[0]);
    ASSERT_TRUE(up) << "the listener did not start";

    // Two cells each for the listening and the refusing host, once in
    // another spelling.
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    ASSERT_TRUE(makeWorkbook("layout", hosts,
                             {R"([["Hosts", {"A1": ")" + net->liveHost() + R"(", "A2": ")" + listening +
                              R"(", "A3": ")" + refusing + R"(", "A4": ")" + silent + R"(", "A5": ")" + listening +
                              R"(", "A6": ")" + refusingSpelt + R"("}]])"}));
    const std::string noEcho = "no reply within 5 s";
    const std::string hostUp = noEcho + "; TCP " + kPort + " answered: the host is up and ignores ping";
    struct Row {
        const char* cell;
        std::string text;
        std::string reason;  // with --tcp-check
        std::string tcp;
    };
    const Row kRows[] = {
        {"A1", net->liveHost(), "", ""},
        {"A2", listening, hostUp, kPort + " accepted"},
        {"A3", refusing, hostUp, kPort + " refused"},
        {"A4", silent, noEcho, "no answer"},
        {"A5", listening, hostUp, kPort + " accepted"},
        {"A6", refusingSpelt, hostUp, kPort + " refused"},
    };
    struct Run {
        const char* what;
        bool tcpCheck;
        const char* report;
    };
    const Run kRuns[] = {{"without --tcp-check", false, "plain.csv"}, {"with --tcp-check", true, "hinted.json"}};
    for (const Run& run : kRuns) {
        SCOPED_TRACE(run.what);
        std::vector<std::string> args = {hosts, "--sheets", "all", "--report", dir / run.report, "--verbose"};
        if (run.tcpCheck) {
            args.insert(args.end(), {"--tcp-check", kPort});
        }
        const ProcessResult r = sweepInClient(args);
        ASSERT_EQ(r.exitCode, 3) << "the check changes no verdict\n" << r.out << r.err;
        EXPECT_EQ(r.err.find("TCP check"), std::string::npos) << r.err;
        std::vector<std::vector<std::string>> rows;
        if (run.tcpCheck) {
            std::string meta;
            rows = readJsonRows(dir / run.report, &meta);
        } else {
            for (const std::string& line : splitLines(readFile(dir / run.report))) {
                rows.push_back(splitCsvLine(line));
            }
            rows.erase(rows.begin());
        }
        ASSERT_EQ(rows.size(), std::size(kRows));
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& e = kRows[i];
            SCOPED_TRACE(e.cell);
            ASSERT_EQ(rows[i].size(), 16u);
            const std::string reason = run.tcpCheck || e.reason.empty() ? e.reason : noEcho;
            EXPECT_EQ(rows[i][1], e.cell);
            EXPECT_EQ(rows[i][3], i == 0 ? "reachable" : "unreachable");
            EXPECT_EQ(rows[i][9], reason);
            EXPECT_EQ(rows[i][12], run.tcpCheck ? e.tcp : "");
            if (i > 0) {
                const std::string line = std::string("  Hosts!") + e.cell + " " + e.text + ": " + reason + "\n";
                EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
            }
        }
        const std::map<std::string, long> counted = tcpCounters(net->responderNamespace());
        if (!run.tcpCheck) {
            EXPECT_EQ(counted.at("tcp_all"), 0) << "no TCP without the option";
        } else {
            EXPECT_GT(counted.at("tcp_all"), 0);
            EXPECT_EQ(counted.at("syn_listening"), 1) << "one connection per address";
            EXPECT_EQ(counted.at("syn_refusing"), 1) << "one connection per address";
        }
    }
    ::kill(server, SIGTERM);
    net->wait(server);
}

TEST_F(SweepInNetwork, WithoutTheRightToPingSaysHowToGrantIt)
{
    // Neither a raw socket (no capability) nor a datagram socket (no group).
    ASSERT_TRUE(net->setSysctl(net->clientNamespace(), "net.ipv4.ping_group_range", "1 0"));
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    ASSERT_TRUE(makeWorkbook("layout", hosts, {R"([["Hosts", {"A1": "127.0.0.1"}]])"}));
    const ProcessResult r = sweepInClient({hosts, "--sheets", "all"}, {}, kAsNobody);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("setcap"), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"hosts.xlsx"}));
}

// --- the cells' history and --on-change -----------------------------------

// A sheet Hosts of one cell per address, A1 down; an address given as
// {text, "white"|"red"} carries that fill, as a sweep paints it.
std::string hostsSheet(const std::vector<std::string>& cells)
{
    std::string sheet = "[[\"Hosts\", {";
    for (size_t i = 0; i < cells.size(); ++i) {
        sheet += (i ? ", " : "") + cells[i];
    }
    return sheet + "}]]";
}

std::string cell(const std::string& ref, const std::string& text, const std::string& fill = "")
{
    const std::string value = "\"" + text + "\"";
    return "\"" + ref + "\": " + (fill.empty() ? value : "[" + value + ", \"" + fill + "\"]");
}

// Six earlier dated copies back from today, with known fills: a day without
// a copy, one that cannot be read, an address that moved. Each cell's
// history in the CSV report, in the JSON document the --on-change command
// reads (the report's own), and the long-down cells in the summary.
TEST_F(SweepInNetwork, ReportsEachCellsHistory)
{
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    // Red today: A1, A2, A4, A5, A6 (silent); white: A3, A7 (loopback).
    std::vector<std::string> text = {"", "", "127.0.0.3", "", "", "", "127.0.0.7"};
    for (const int i : {0, 1, 3, 4, 5}) {
        text[static_cast<size_t>(i)] = net->silentRangeAddress(i);
    }
    // One copy: a fill per cell ('w' white, 'r' red); moved: A5's address
    // sits in B5 and A5 holds another text.
    const auto copy = [&](const std::string& fills, bool moved) {
        std::vector<std::string> cells;
        for (size_t i = 0; i < fills.size(); ++i) {
            const std::string ref = (moved && i == 4 ? "B" : "A") + std::to_string(i + 1);
            cells.push_back(cell(ref, text[i], fills[i] == 'w' ? "white" : "red"));
        }
        if (moved) {
            cells.push_back(cell("A5", "old"));
        }
        return hostsSheet(cells);
    };
    std::vector<std::string> today;
    for (size_t i = 0; i < text.size(); ++i) {
        today.push_back(cell("A" + std::to_string(i + 1), text[i]));
    }
    const auto name = [](int daysBack) { return "hosts-" + dateStamp(daysBack) + ".xlsx"; };
    const std::string books = "{\"hosts.xlsx\": " + hostsSheet(today) + ", \"" + name(1) +
                              "\": " + copy("rrwwrrw", false) + ", \"" + name(2) + "\": \"not a workbook\", \"" +
                              name(4) + "\": " + copy("rrwwrrw", false) + ", \"" + name(5) +
                              "\": " + copy("rrrwrrw", true) + ", \"" + name(6) + "\": " + copy("wrwwrrw", true) +
                              ", \"" + name(7) + "\": " + copy("wrwrrww", true) + "}";
    ASSERT_TRUE(makeWorkbook("folder", dir.path(), {books}));

    const std::string csv = dir / "report.csv";
    const std::string json = dir / "hook.json";
    // A4 went down since yesterday: the command runs.
    const ProcessResult r = sweepInClient(
        {hosts, "--sheets", "all", "--report", csv, "--verbose", "--on-change", "cat > " + json});
    ASSERT_EQ(r.exitCode, 3) << r.out << r.err;
    const std::string day = isoDay(dateStamp());
    const auto before = [](int daysBack) { return isoDay(dateStamp(daysBack)); };
    struct Row {
        const char* cell;
        std::string history;  // down_since|sweeps_in_state|last_reachable
    };
    const Row kRows[] = {
        {"A1", before(5) + "|4|" + before(6)},  // across the unreadable copy and the day without one
        {"A2", "longer than the history|6|"},   // red in every copy read
        {"A3", "|3|" + day},                    // reachable: white today
        {"A4", day + "|1|" + before(1)},        // down today only
        {"A5", before(4) + "|3|"},              // new in A5 four days ago
        {"A6", before(6) + "|5|" + before(7)},  // six days: not counted
        {"A7", "|6|" + day},
    };
    std::map<std::string, std::string> csvHistory;
    for (const std::string& line : splitLines(readFile(csv))) {
        const std::vector<std::string> f = splitCsvLine(line);
        ASSERT_EQ(f.size(), 16u) << line;
        csvHistory[f[1]] = f[13] + "|" + f[14] + "|" + f[15];
    }
    std::string meta;
    std::map<std::string, std::string> jsonHistory;
    for (const std::vector<std::string>& f : readJsonRows(json, &meta)) {
        ASSERT_EQ(f.size(), 16u);
        jsonHistory[f[1]] = f[13] + "|" + f[14] + "|" + f[15];
    }
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.cell);
        EXPECT_EQ(csvHistory[row.cell], row.history);
        // The JSON report keeps down_since a date, and says apart that the
        // run began before the oldest copy read.
        EXPECT_EQ(jsonHistory[row.cell],
                  std::regex_replace(row.history, std::regex("^longer than the history"), before(7) + " or earlier"));
    }
    const ProcessResult unreadable = runPython(
        {"-c", "import json, sys; print(json.load(open(sys.argv[1]))['history_unreadable'])", json});
    EXPECT_EQ(unreadable.out, "['" + (dir / name(2)).string() + "']\n") << unreadable.describe();
    EXPECT_NE(r.err.find("unreadable dated copy: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(name(2)), std::string::npos) << r.err;

    // The longest down first; A4 is down since today only.
    const std::string listed = "history: 5 earlier dated copies read\n"
                               "down 7 days or more: 1\n"
                               "down for 2 sweeps or more:\n"
                               "  Hosts!A2 " +
                               text[1] + ": down longer than the history (since " + before(7) +
                               " or earlier, 6 sweeps)\n"
                               "  Hosts!A6 " +
                               text[5] + ": down since " + before(6) + " (5 sweeps)\n" + "  Hosts!A1 " + text[0] +
                               ": down since " + before(5) + " (4 sweeps)\n" + "  Hosts!A5 " + text[4] +
                               ": down since " + before(4) + " (3 sweeps)\n";
    EXPECT_NE(r.out.find(listed), std::string::npos) << listed << r.out;
}

// --on-change: run once a changed sweep is saved, with the report's JSON on
// its standard input and the counts in its environment; not run when nothing
// changed; its failure is told and leaves the exit status alone.
TEST_F(SweepInNetwork, OnChangeRunsTheCommandOnlyWhenAVerdictChanged)
{
    struct Case {
        const char* what;
        const char* earlier;  // 127.0.0.1's fill yesterday
        bool report;          // --report r.json too
        const char* command;  // OUT is the test's folder
        bool ran;
        const char* err;  // found in standard error
    };
    const Case kCases[] = {
        {"back again: the report's document", "red", true, "cat > OUT/in.json; env > OUT/env; echo said", true,
         "said\n"},
        {"the same document without --report", "red", false, "cat > OUT/in.json; env > OUT/env", true, ""},
        {"nothing changed", "white", true, "cat > OUT/in.json", false, ""},
        {"a failing command", "red", false, "cat > OUT/in.json; exit 7", true,
         "velmora-sweep: the --on-change command exited with status 7\n"},
        {"a killed command", "red", false, "cat > OUT/in.json; kill -KILL $$", true,
         "velmora-sweep: the --on-change command was killed by signal 9"},
        {"a command that does not exist", "red", false, "velmora-no-such-command", false,
         "velmora-sweep: the --on-change command exited with status 127\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string hosts = dir / "hosts.xlsx";
        const std::string yesterday = "hosts-" + dateStamp(1) + ".xlsx";
        ASSERT_TRUE(makeWorkbook("folder", dir.path(),
                                 {"{\"hosts.xlsx\": " + hostsSheet({cell("A1", "127.0.0.1")}) + ", \"" + yesterday +
                                  "\": " + hostsSheet({cell("A1", "127.0.0.1", c.earlier)}) + "}"}));
        const std::string command = std::regex_replace(c.command, std::regex("OUT"), dir.path().string());
        std::vector<std::string> args = {hosts, "--sheets", "all", "--on-change", command};
        if (c.report) {
            args.insert(args.end(), {"--report", dir / "r.json"});
        }
        const ProcessResult r = sweepInClient(args);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // Standard output is the sweep's own: the summary ends it.
        EXPECT_EQ(r.out.find("said"), std::string::npos) << r.out;
        const std::string input = readFile(dir / "in.json");
        EXPECT_EQ(!input.empty(), c.ran) << input;
        if (c.report && c.ran) {
            EXPECT_EQ(input, readFile(dir / "r.json"));
        }
        if (!c.ran || std::string(c.command).find("env") == std::string::npos) {
            continue;
        }
        std::string meta;
        const std::vector<std::vector<std::string>> rows = readJsonRows(dir / "in.json", &meta);
        ASSERT_EQ(rows.size(), 1u) << input;
        EXPECT_EQ(joinFields({rows[0][1], rows[0][3], rows[0][10], rows[0][14]}), "A1|reachable|unreachable|1");
        const std::vector<std::string> env = splitLines(readFile(dir / "env"));
        for (const std::string& variable :
             {"VELMORA_WORKBOOK=" + hosts, "VELMORA_OUTPUT=" + (dir / ("hosts-" + dateStamp() + ".xlsx")).string(),
              "VELMORA_PREVIOUS_COPY=" + (dir / yesterday).string(), std::string("VELMORA_REACHABLE=1"),
              std::string("VELMORA_UNREACHABLE=0"), std::string("VELMORA_NEWLY_UNREACHABLE=0"),
              std::string("VELMORA_BACK_AGAIN=1"), std::string("VELMORA_NEW_ADDRESSES=0"),
              std::string("VELMORA_DOWN_7_DAYS=0")}) {
            EXPECT_NE(std::find(env.begin(), env.end(), variable), env.end()) << variable;
        }
    }
}

// A command that leaves a daemon running, with a report too big for a pipe
// (64 KiB): the sweep waits for the command, not for the daemon, whether the
// daemon keeps the command's output or its own.
TEST_F(SweepInNetwork, OnChangeThatLeavesADaemonDoesNotHoldTheSweep)
{
    struct Case {
        const char* what;
        const char* command;  // OUT is the test's folder
    };
    const Case kCases[] = {
        {"its output redirected", "setsid -f sh -c 'echo $$ > OUT/daemon; exec sleep 30' >/dev/null 2>&1"},
        {"its output the command's", "setsid -f sh -c 'echo $$ > OUT/daemon; exec sleep 30'"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string hosts = dir / "hosts.xlsx";
        ASSERT_TRUE(makeWorkbook("loopback", hosts, {"400"}));
        // An earlier copy without the addresses: every one is new, a change.
        ASSERT_TRUE(
            makeWorkbook("folder", dir.path(), {"{\"hosts-" + dateStamp(1) + ".xlsx\": [[\"Loopback\", {}]]}"}));
        const std::string command = std::regex_replace(c.command, std::regex("OUT"), dir.path().string());
        const auto started = std::chrono::steady_clock::now();
        const ProcessResult r = sweepInClient(
            {hosts, "--sheets", "all", "--quiet", "--report", dir / "r.json", "--on-change", command});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_GT(readFile(dir / "r.json").size(), 64u * 1024);
        // The sweep alone takes about a second; the daemon 30.
        EXPECT_LT(seconds, 20.0) << r.describe();
        const pid_t daemon = idInFile(dir / "daemon");
        ASSERT_GT(daemon, 0) << "the command did not run: " << r.describe();
        ::kill(daemon, SIGKILL);
    }
}

// A stop signal while the command runs ends its process group and the sweep
// at once; the copy is saved already, so the status is the sweep's own.
TEST_F(SweepInNetwork, AStopWhileOnChangeRunsEndsItAndKeepsTheCopy)
{
    for (const int stop : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(stop));
        TempDir dir;
        const std::string hosts = dir / "hosts.xlsx";
        ASSERT_TRUE(makeWorkbook("folder", dir.path(),
                                 {"{\"hosts.xlsx\": " + hostsSheet({cell("A1", "127.0.0.1")}) + ", \"hosts-" +
                                  dateStamp(1) + ".xlsx\": " + hostsSheet({cell("A1", "127.0.0.1", "red")}) + "}"}));
        const std::string command = "echo $$ > " + (dir / "group").string() + "; echo started; sleep 30";
        const auto started = std::chrono::steady_clock::now();
        const ProcessResult r = sweepInClient(
            {hosts, "--sheets", "all", "--quiet", "--on-change", command},
            [stop](const std::string& err) { return err.find("started\n") != std::string::npos ? stop : 0; });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_NE(r.err.find("velmora-sweep: interrupted; the --on-change command was ended\n"), std::string::npos)
            << r.err;
        EXPECT_LT(seconds, 20.0) << r.describe();
        EXPECT_TRUE(std::filesystem::exists(dir / ("hosts-" + dateStamp() + ".xlsx")));
        const pid_t group = idInFile(dir / "group");
        ASSERT_GT(group, 0) << r.describe();
        EXPECT_TRUE(processGroupGone(group)) << "the command's group " << group << " is still there";
    }
}

// Bytes that are not UTF-8, in a sheet name and in the workbook's file name:
// the JSON report, the document the --on-change command reads and its
// variables are UTF-8 (U+FFFD in their place), as a strict parser demands;
// the terminal shows them as \xHH and the dated copy's name keeps them.
TEST_F(SweepInNetwork, BytesThatAreNotUtf8LeaveAsUtf8)
{
    TempDir dir;
    const std::string hosts = dir / "hosts\xff.xlsx";
    ASSERT_TRUE(makeWorkbook("raw-sheet-name", hosts, {R"({"A1": "127.0.0.1"})"}));
    // Red yesterday: back again, so the command runs.
    ASSERT_TRUE(makeWorkbook("raw-sheet-name", dir / ("hosts\xff-" + dateStamp(1) + ".xlsx"),
                             {R"({"A1": ["127.0.0.1", "red"]})"}));
    const std::string check = dir / "check.py";
    // Strict: bytes in, UTF-8 or an exception; the names as Python sees them.
    writeFile(check, "import json, os, sys\n"
                     "d = json.load(sys.stdin.buffer if sys.argv[1] == '-' else open(sys.argv[1], 'rb'))\n"
                     "names = [d['addresses'][0]['sheet'], d['settings']['sheets'][0], d['workbook'], d['output'],\n"
                     "         d['previous_copy']]\n"
                     "if sys.argv[1] == '-':\n"
                     "    names += [os.environb[v].decode('utf-8') for v in\n"
                     "              (b'VELMORA_WORKBOOK', b'VELMORA_OUTPUT', b'VELMORA_PREVIOUS_COPY')]\n"
                     "print('\\n'.join(os.path.basename(n) for n in names))\n");
    const std::string command = "/usr/bin/python3 " + check + " - > " + (dir / "hook.out").string();
    const ProcessResult r = sweepInClient(
        {hosts, "--sheets", "all", "--report", dir / "r.json", "--verbose", "--progress", "--on-change", command});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const std::string sheet = "Raw\xEF\xBF\xBD\xEF\xBF\xBDName";
    const std::string book = "hosts\xEF\xBF\xBD.xlsx";
    const std::string dated = "hosts\xEF\xBF\xBD-" + dateStamp() + ".xlsx";
    const std::string earlier = "hosts\xEF\xBF\xBD-" + dateStamp(1) + ".xlsx";
    const std::vector<std::string> fromReport = {sheet, sheet, book, dated, earlier};
    std::vector<std::string> fromHook = fromReport;
    fromHook.insert(fromHook.end(), {book, dated, earlier});
    EXPECT_EQ(splitLines(readFile(dir / "hook.out")), fromHook) << r.err;
    const ProcessResult report = runPython({check, dir / "r.json"});
    EXPECT_EQ(splitLines(report.out), fromReport) << report.describe();
    // The terminal gets the bytes spelt out, the file system the bytes.
    EXPECT_NE(r.err.find("Raw\\xFF\\xFEName"), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find('\xff'), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir / ("hosts\xff-" + dateStamp() + ".xlsx")));
}

// A sheet of the newest earlier copy that cannot be read, damaged or
// inflating past its bound (half as much again as the workbook's own sheet
// and 1 MiB): its cells are not compared, never new, and the --on-change
// command does not run for them; the summary, the report and the command's
// variables say which copy and sheet were passed over.
TEST_F(SweepInNetwork, ASheetTheEarlierCopyCannotGiveIsNotCompared)
{
    struct Case {
        const char* what;
        const char* how;        // planted-copy's HOW for the copy's sheet Hosts
        const char* reason;     // found in the reason given
        const char* otherFill;  // sheet Other's A1 in the copy: red makes it back again
    };
    const Case kCases[] = {
        {"a damaged sheet", "cut", "cannot read sheet \"Hosts\"", "white"},
        {"a sheet inflating to 8 MiB from 8 KB", "pad:8", "inflates beyond the size limit", "white"},
        {"beside a change on another sheet", "cut", "cannot read sheet \"Hosts\"", "red"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string hosts = dir / "hosts.xlsx";
        const std::string copy = dir / ("hosts-" + dateStamp(1) + ".xlsx");
        const auto sheets = [](const std::string& fill, const std::string& otherFill) {
            return "[[\"Hosts\", {" + cell("A1", "127.0.0.1", fill) + ", " + cell("A2", "127.0.0.2", fill) + ", " +
                   cell("A3", "127.0.0.3", fill) + "}], [\"Other\", {" + cell("A1", "127.0.0.9", otherFill) + "}]]";
        };
        ASSERT_TRUE(makeWorkbook(
            "folder", dir.path(),
            {"{\"hosts.xlsx\": " + sheets("", "") + ", \"earlier.xlsx\": " + sheets("white", c.otherFill) + "}"}));
        ASSERT_TRUE(makeWorkbook("planted-copy", copy, {dir / "earlier.xlsx", "xl/worksheets/sheet1.xml", c.how}));
        const std::string json = dir / "r.json";
        const ProcessResult r = sweepInClient({hosts, "--sheets", "all", "--report", json, "--on-change",
                                               "env > " + (dir / "env").string() + "; cat > /dev/null"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const bool changed = std::string(c.otherFill) == "red";
        EXPECT_NE(r.out.find("new in the workbook: 0\nnot compared: 3\npassed over: sheet Hosts of " + copy + ": "),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("sheet Hosts of " + copy + " is passed over, its cells not compared: "), std::string::npos)
            << r.err;
        std::string meta;
        std::map<std::string, std::string> previous;
        for (const std::vector<std::string>& f : readJsonRows(json, &meta)) {
            previous[f[0] + "!" + f[1]] = f[10];
        }
        EXPECT_EQ(previous, (std::map<std::string, std::string>{{"Hosts!A1", "not compared"},
                                                                {"Hosts!A2", "not compared"},
                                                                {"Hosts!A3", "not compared"},
                                                                {"Other!A1", changed ? "unreachable" : "reachable"}}));
        const ProcessResult passed = runPython(
            {"-c",
             "import json, sys; d = json.load(open(sys.argv[1])); p = d['passed_over']; "
             "print(d['counts']['not_compared'], len(p), p[0]['copy'], p[0]['sheet'], sys.argv[2] in p[0]['reason'])",
             json, c.reason});
        EXPECT_EQ(passed.out, "3 1 " + copy + " Hosts True\n") << passed.describe();
        // Only a change that happened runs the command.
        const std::vector<std::string> env = splitLines(readFile(dir / "env"));
        EXPECT_EQ(!env.empty(), changed);
        for (const char* variable :
             {"VELMORA_NEW_ADDRESSES=0", "VELMORA_BACK_AGAIN=1", "VELMORA_NOT_COMPARED=3", "VELMORA_PASSED_OVER=1"}) {
            EXPECT_EQ(std::find(env.begin(), env.end(), variable) != env.end(), changed) << variable;
        }
    }
}

// A name that carries no day of the calendar is no dated copy: the history
// passes it by, so an address red for over a week is counted as down for 7
// days or more, not as down since a year 0.
TEST_F(SweepInNetwork, ANameWithoutARealDateIsNoDatedCopy)
{
    TempDir dir;
    const std::string address = net->silentRangeAddress(0);
    const std::string red = hostsSheet({cell("A1", address, "red")});
    std::string books = "{\"hosts.xlsx\": " + hostsSheet({cell("A1", address)});
    for (const std::string& name : {"hosts-" + dateStamp(1) + ".xlsx", "hosts-" + dateStamp(8) + ".xlsx",
                                    std::string("hosts-00000101.xlsx"), std::string("hosts-20250229.xlsx")}) {
        books += ", \"" + name + "\": " + red;
    }
    ASSERT_TRUE(makeWorkbook("folder", dir.path(), {books + "}"}));
    const ProcessResult r = sweepInClient({dir / "hosts.xlsx", "--sheets", "all", "--verbose"});
    ASSERT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("history: 2 earlier dated copies read\ndown 7 days or more: 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Hosts!A1 " + address + ": down longer than the history (since " + isoDay(dateStamp(8)) +
                         " or earlier, 3 sweeps)"),
              std::string::npos)
        << r.out;
}

}  // namespace

namespace {

std::string statusLine(const std::string& status, const char* name)
{
    for (const std::string& line : splitLines(status)) {
        if (line.rfind(name, 0) == 0) {
            return line;
        }
    }
    return {};
}

// The sweeping process holds no raw socket of its own (the prober does), so
// it leaves root's bounding set as it is: a hook root runs has root's
// rights, and can run ping, which takes CAP_NET_RAW from its file.
TEST_F(SweepInNetwork, RootsHookRunsWithRootsRights)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    const std::string yesterday = "hosts-" + dateStamp(1) + ".xlsx";
    ASSERT_TRUE(makeWorkbook("folder", dir.path(),
                             {"{\"hosts.xlsx\": " + hostsSheet({cell("A1", "127.0.0.1")}) + ", \"" + yesterday +
                              "\": " + hostsSheet({cell("A1", "127.0.0.1", "red")}) + "}"}));
    const std::string out = dir.path().string();
    const std::string hook = "cat > /dev/null; cat /proc/self/status > " + out + "/status; ping -c 1 -W 5 127.0.0.1 " +
                             ">/dev/null 2>&1; echo $? > " + out + "/ping";
    const ProcessResult r = sweepInClient({hosts, "--sheets", "all", "--on-change", hook});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(readFile(dir / "ping"), "0\n") << "root's hook could not run ping";
    EXPECT_EQ(statusLine(readFile(dir / "status"), "CapBnd:"), statusLine(readFile("/proc/self/status"), "CapBnd:"));
}

}  // namespace

// Formulas stored without a result (fixtures.py make formulas): the text
// ones are computed, probed and painted, their formulas kept in the copy;
// the others are named, with why, in the summary and in both reports.
TEST_F(SweepInNetwork, FormulasWithoutAResultAreComputedOrNamed)
{
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    ASSERT_TRUE(makeWorkbook("formulas", hosts));
    std::string why;
    CellMap before;
    ASSERT_TRUE(readWorkbook(hosts, &before, &why)) << why;
    const ProcessResult r = sweepInClient({hosts, "--sheets", "Hosts", "--report", dir / "r.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const ProcessResult json = sweepInClient({hosts, "--sheets", "Hosts", "--report", dir / "r.json", "--quiet"});
    ASSERT_EQ(json.exitCode, 0) << json.out << json.err;

    const std::vector<std::string> computed = {"A1", "A2", "A3", "A4", "A5", "A6", "A8", "A9", "A13", "A14", "A15"};
    CellMap after;
    ASSERT_TRUE(readWorkbook(dir / ("hosts-" + dateStamp() + ".xlsx"), &after, &why)) << why;
    for (const auto& [key, was] : before) {
        SCOPED_TRACE(key.first + "!" + key.second);
        const bool painted = key.first == "Hosts" &&
                             std::find(computed.begin(), computed.end(), key.second) != computed.end();
        EXPECT_EQ(after[key].value, was.value);  // the formula, as openpyxl reads it
        EXPECT_EQ(after[key].fill, painted ? "white" : was.fill);
    }

    struct Case {
        const char* cell;
        const char* reason;
    };
    const Case kCases[] = {
        {"A10", "circular reference"},
        {"A11", "circular reference"},
        {"A12", "function SUM is not computed"},
        {"A16", "array formulas are not computed"},
        {"A17", "there is no sheet named Missing"},
    };
    const std::string csv = readFile(dir / "r.csv");
    const std::string report = readFile(dir / "r.json");
    EXPECT_NE(r.out.find("addresses probed: 11\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("formulas not computed: 5 (no stored result; open and save the workbook in a spreadsheet "
                         "program first)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(report.find("\"formulas_not_computed\": 5}"), std::string::npos) << report;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.cell);
        EXPECT_NE(r.out.find(std::string("  Hosts!") + c.cell + ": " + c.reason + "\n"), std::string::npos) << r.out;
        EXPECT_NE(csv.find(std::string("Hosts,") + c.cell + ",,not computed,,,,,," + c.reason + ",,,,,,\n"),
                  std::string::npos)
            << csv;
        EXPECT_NE(report.find(std::string("{\"sheet\": \"Hosts\", \"cell\": \"") + c.cell + "\", \"reason\": \"" +
                              c.reason + "\"}"),
                  std::string::npos)
            << report;
    }
}

// --- output for a journal ----------------------------------------------------

// A daily sweep whose standard output and error are no terminal, as under
// systemd: no progress, one line per address and a summary of the counts and
// the changes, or with --brief the summary and the changed addresses alone.
// The second day's workbook has 10 rows more than the first day's copy:
// 10 addresses new in the workbook.
TEST_F(SweepInNetwork, LinesOfADailySweepAwayFromATerminal)
{
    struct Case {
        bool brief;
        bool secondDay;
        size_t outLines;
    };
    // The first day: the counts, the elapsed time, the copy and "no earlier
    // dated copy" (6 lines); the second adds the three changes, the changed
    // heading with its 10 cells and the history's two lines.
    const Case kCases[] = {
        {false, false, 2000 + 6},
        {false, true, 2010 + 5 + 4 + 11 + 2},
        {true, false, 6},
        {true, true, 5 + 4 + 11 + 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.brief ? "--brief" : "default") + (c.secondDay ? ", second day" : ", first day"));
        TempDir dir;
        const std::string hosts = dir / "hosts.xlsx";
        ASSERT_TRUE(makeWorkbook("loopback-rows", hosts, {"2000"}));
        if (c.secondDay) {
            ASSERT_TRUE(sweepInClient({hosts, "--sheets", "all", "--quiet"}).succeeded());
            std::filesystem::rename(dir / ("hosts-" + dateStamp() + ".xlsx"),
                                    dir / ("hosts-" + dateStamp(1) + ".xlsx"));
            ASSERT_TRUE(makeWorkbook("loopback-rows", hosts, {"2010"}));
        }
        std::vector<std::string> args = {hosts, "--sheets", "all", "--rate", "20000"};
        if (c.brief) {
            args.push_back("--brief");
        }
        const ProcessResult r = sweepInClient(args);
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_EQ(splitLines(r.out).size(), c.outLines) << r.out;
        EXPECT_EQ(r.err, "");
        if (c.secondDay) {
            EXPECT_NE(r.out.find("new in the workbook: 10\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("  Hosts!A2010 127.0.7.218: new in the workbook\n"), std::string::npos) << r.out;
        }
    }
}

// Under systemd each line carries its priority for the journal, the
// unreachable changes a warning and the errors an error, but only when
// JOURNAL_STREAM names the stream the lines go to.
TEST_F(SweepInNetwork, PriorityPrefixesOnlyOnTheJournalsStream)
{
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    const std::string yesterday = "hosts-" + dateStamp(1) + ".xlsx";
    const std::string unreadable = "hosts-" + dateStamp(2) + ".xlsx";
    ASSERT_TRUE(makeWorkbook(
        "folder", dir.path(),
        {"{\"hosts.xlsx\": " + hostsSheet({cell("A1", "127.0.0.1"), cell("A2", "10.0.5.300")}) + ", \"" + yesterday +
         "\": " + hostsSheet({cell("A1", "127.0.0.1", "white"), cell("A2", "10.0.5.300", "white")}) + ", \"" +
         unreadable + "\": \"not a workbook\"}"}));
    struct Case {
        const char* stream;  // JOURNAL_STREAM, in the shell's words
        bool prefixed;
    };
    const Case kCases[] = {
        {"$(stat -L -c %d:%i /dev/stderr)", true},
        {"1:1", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.stream);
        std::filesystem::remove(dir / ("hosts-" + dateStamp() + ".xlsx"));
        const std::string command = std::string("JOURNAL_STREAM=") + c.stream + " exec \"$0\" \"$@\"";
        const ProcessResult run = sweepInClient({hosts, "--sheets", "all", "--brief"}, {}, {"sh", "-c", command});
        EXPECT_EQ(run.exitCode, 3) << run.describe();
        const std::vector<std::string> out = splitLines(run.out);
        const std::vector<std::string> err = splitLines(run.err);
        ASSERT_FALSE(out.empty());
        ASSERT_EQ(err.size(), 1u) << run.err;
        const std::string changed = "  Hosts!A2 10.0.5.300: newly unreachable";
        for (const std::string& line : out) {
            const bool isChange = line.find(changed) != std::string::npos;
            EXPECT_EQ(line.rfind(c.prefixed ? (isChange ? "<4>" : "<6>") : "<", 0) == 0, c.prefixed) << line;
        }
        EXPECT_NE(std::find(out.begin(), out.end(), (c.prefixed ? "<4>" : "") + changed), out.end()) << run.out;
        EXPECT_EQ(
            err[0].rfind(c.prefixed ? "<3>velmora-sweep: the history passes over" : "velmora-sweep: the history", 0),
            0u)
            << run.err;
    }
}

// --- monitoring --------------------------------------------------------------

// The JSON counts carry the changes and its paths are absolute, also for a
// sweep given relative names; --metrics writes the same counts in
// Prometheus' text format, which promtool accepts.
TEST_F(SweepInNetwork, MetricsAndTheJsonCountsAgree)
{
    TempDir dir;
    const std::string yesterday = "hosts-" + dateStamp(1) + ".xlsx";
    // A1 stays reachable, A2 goes down, A3 comes back, A4 is new.
    ASSERT_TRUE(makeWorkbook("folder", dir.path(),
                             {"{\"hosts.xlsx\": " +
                              hostsSheet({cell("A1", "127.0.0.1"), cell("A2", "10.0.5.300"), cell("A3", "127.0.0.3"),
                                          cell("A4", "127.0.0.4")}) +
                              ", \"" + yesterday + "\": " +
                              hostsSheet({cell("A1", "127.0.0.1", "white"), cell("A2", "10.0.5.300", "white"),
                                          cell("A3", "127.0.0.3", "red")}) +
                              "}"}));
    const std::string inFolder = "cd '" + dir.path().string() + "' && exec \"$0\" \"$@\"";
    const ProcessResult r = sweepInClient(
        {"hosts.xlsx", "--sheets", "all", "--report", "r.json", "--metrics", "m.prom"}, {}, {"sh", "-c", inFolder});
    ASSERT_EQ(r.exitCode, 3) << r.describe();
    const char* script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "print(d['workbook'], d['output'], d['previous_copy'])\n"
        "c = d['counts']\n"
        "print(' '.join('%s=%d' % (k, c[k]) for k in ('reachable', 'unreachable', 'newly_unreachable',\n"
        "                'back_again', 'new_addresses', 'not_compared')))\n"
        "m = {}\n"
        "for line in open(sys.argv[2]):\n"
        "    if not line.startswith('#'):\n"
        "        name, value = line.rsplit(' ', 1)\n"
        "        m[name] = float(value)\n"
        "label = 'workbook=\"%s\"' % d['workbook']\n"
        "print(' '.join('%s=%d' % (k, m['velmora_address_cells{%s,state=\"%s\"}' % (label, k)])\n"
        "               for k in ('reachable', 'unreachable')) + ' ' +\n"
        "      ' '.join('%s=%d' % (k, m['velmora_changed_cells{%s,change=\"%s\"}' % (label, k)])\n"
        "               for k in ('newly_unreachable', 'back_again', 'new_addresses', 'not_compared')))\n"
        "import time\n"
        "print(0 <= m['velmora_sweep_duration_seconds{%s}' % label] < 600,\n"
        "      abs(m['velmora_sweep_end_time_seconds{%s}' % label] - time.time()) < 600)\n";
    const ProcessResult read = runPython({"-c", script, dir / "r.json", dir / "m.prom"});
    const std::string counts =
        "reachable=3 unreachable=1 newly_unreachable=1 back_again=1 new_addresses=1 not_compared=0";
    EXPECT_EQ(splitLines(read.out), (std::vector<std::string>{(dir / "hosts.xlsx").string() + " " +
                                                                  (dir / ("hosts-" + dateStamp() + ".xlsx")).string() +
                                                                  " " + (dir / yesterday).string(),
                                                              counts, counts, "True True"}))
        << read.describe();
    // Read by the node exporter as the user it runs as.
    EXPECT_EQ(std::filesystem::status(dir / "m.prom").permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read);
    if (runProcess({"sh", "-c", "command -v promtool"}).exitCode != 0) {
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus package; scripts/install-deps.sh --test)";
    }
    const ProcessResult check = runProcess({"sh", "-c", "promtool check metrics < \"$0\"", dir / "m.prom"});
    EXPECT_EQ(check.exitCode, 0) << check.describe() << readFile(dir / "m.prom");
    EXPECT_EQ(check.out + check.err, "") << readFile(dir / "m.prom");
}

// --- pruning -----------------------------------------------------------------

// --keep 30 in a folder of many people's files: only this workbook's own
// dated copies and reports, regular files of this user's with real dates
// more than 30 days back, are removed, and each is named.
TEST_F(SweepInNetwork, KeepRemovesOnlyThisWorkbooksOwnOldCopies)
{
    TempDir dir;
    TempDir elsewhere;
    const std::string hosts = dir / "hosts.xlsx";
    ASSERT_TRUE(
        makeWorkbook("folder", dir.path(), {"{\"hosts.xlsx\": " + hostsSheet({cell("A1", "127.0.0.1")}) + "}"}));
    const std::string old = "hosts-" + dateStamp(31);
    const std::vector<std::string> removed = {old + ".csv", old + ".json", old + ".xlsx", "hosts-20200101.xlsx"};
    for (const std::string& name : removed) {
        writeFile(dir / name, "an old day");
    }
    struct Kept {
        const char* what;
        std::string name;
    };
    const Kept kKept[] = {
        {"30 days old", "hosts-" + dateStamp(30) + ".xlsx"},
        {"another user's", "hosts-20200102.xlsx"},
        {"a link", "hosts-20200103.xlsx"},
        {"a folder", "hosts-20200104.csv"},
        {"no real date", "hosts-20250229.xlsx"},
        {"another workbook's", "other-20200101.xlsx"},
        {"a longer name's", "hosts-old-20200101.xlsx"},
        {"another kind of file", "hosts-20200101.txt"},
        {"the workbook itself", "hosts.xlsx"},
    };
    for (const Kept& k : kKept) {
        if (k.name == "hosts-20200103.xlsx") {
            writeFile(elsewhere / "target.xlsx", "not ours to remove");
            std::filesystem::create_symlink(elsewhere / "target.xlsx", dir / k.name);
        } else if (k.name == "hosts-20200104.csv") {
            std::filesystem::create_directory(dir / k.name);
        } else if (k.name != "hosts.xlsx") {
            writeFile(dir / k.name, k.what);
        }
    }
    ASSERT_EQ(::chown((dir / "hosts-20200102.xlsx").c_str(), 65534, 65534), 0);

    const ProcessResult r = sweepInClient({hosts, "--sheets", "all", "--history", "0", "--keep", "30"});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    for (const std::string& name : removed) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / name)));
        EXPECT_NE(r.out.find("removed, older than 30 days: " + (dir / name).string() + "\n"), std::string::npos)
            << r.out;
    }
    for (const Kept& k : kKept) {
        SCOPED_TRACE(k.what);
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir / k.name)));
        EXPECT_EQ(r.out.find(k.name + "\n"), std::string::npos) << r.out;
    }
    EXPECT_EQ(readFile(elsewhere / "target.xlsx"), "not ours to remove");
    EXPECT_TRUE(std::filesystem::exists(dir / ("hosts-" + dateStamp() + ".xlsx")));
}
