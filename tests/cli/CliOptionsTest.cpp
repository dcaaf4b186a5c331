#include "CliOptions.h"
#include "CsvReport.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

// --- command line -----------------------------------------------------------

CliOptions ParseAfterSheetsAll(const std::vector<std::string>& extra)
{
    std::vector<std::string> args = {"h.xlsx", "--sheets", "all"};
    args.insert(args.end(), extra.begin(), extra.end());
    return ParseArguments(args);
}

// True when the options were accepted as expected (error ""), so the rest
// of the case is to be checked.
bool ErrorIsAsExpected(const CliOptions& o, const char* error)
{
    if (*error != '\0') {
        EXPECT_NE(o.error.find(error), std::string::npos) << o.error;
        return false;
    }
    EXPECT_EQ(o.error, "");
    return true;
}

TEST(ParseArguments, AcceptsAndRefuses)
{
    struct Case {
        std::vector<std::string> args;
        const char* error;  // substring of the usage error; "" when accepted
        const char* workbook;
        const char* sheets;
        const char* report;
    };
    const Case kCases[] = {
        {{"h.xlsx", "--sheets", "all"}, "", "h.xlsx", "all", ""},
        {{"--sheets=2,1", "h.xlsx", "--report", "r.csv"}, "", "h.xlsx", "2,1", "r.csv"},
        {{"--report=r.csv", "--sheets", "A,B", "--", "-odd.xlsx"}, "", "-odd.xlsx", "A,B", "r.csv"},
        {{"h.xlsx", "--list-sheets"}, "", "h.xlsx", "", ""},
        {{"--help", "--bogus"}, "unknown option '--bogus'", "", "", ""},
        {{"h.xlsx", "--sheets", "all", "-x"}, "unknown option '-x'", "", "", ""},
        {{"h.xlsx"}, "--sheets", "", "", ""},
        {{"--sheets", "all"}, "no workbook", "", "", ""},
        {{"a.xlsx", "b.xlsx", "--sheets", "all"}, "only one workbook", "", "", ""},
        {{"h.xlsx", "--sheets"}, "needs a value", "", "", ""},
        {{"h.xlsx", "--sheets="}, "needs a value", "", "", ""},
        {{"h.xlsx", "--sheets", "1", "--sheets", "2"}, "given twice", "", "", ""},
        {{"h.xlsx", "--sheets", "1", "--report"}, "needs a value", "", "", ""},
        {{"h.xlsx", "--list-sheets", "--sheets", "1"}, "--list-sheets takes no", "", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CliOptions o = ParseArguments(c.args);
        if (*c.error != '\0') {
            EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
            continue;
        }
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.workbook, c.workbook);
        EXPECT_EQ(o.sheets, c.sheets);
        EXPECT_EQ(o.reportPath, c.report);
    }
}

TEST(ParseArguments, ProbingSettings)
{
    struct Case {
        std::vector<std::string> extra;  // after "h.xlsx --sheets all"
        const char* error;               // substring of the usage error; "" when accepted
        double rate;
        bool oneAtATime;
    };
    const Case kCases[] = {
        {{}, "", 2000, false},
        {{"--rate", "250"}, "", 250, false},
        {{"--rate=0.5"}, "from 1 to 6000", 0, false},
        {{"--rate", "6001"}, "from 1 to 6000", 0, false},
        {{"--rate", "fast"}, "from 1 to 6000", 0, false},
        {{"--rate", "nan"}, "from 1 to 6000", 0, false},
        {{"--rate", "10", "--rate", "20"}, "given twice", 0, false},
        {{"--one-at-a-time"}, "", 2000, true},
        {{"--one-at-a-time", "--rate", "10"}, "takes no --rate", 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.extra));
        const CliOptions o = ParseAfterSheetsAll(c.extra);
        if (!ErrorIsAsExpected(o, c.error))
            continue;
        EXPECT_EQ(o.rate, c.rate);
        EXPECT_EQ(o.oneAtATime, c.oneAtATime);
    }
}

TEST(ParseArguments, ReportFormatAndOutputAmount)
{
    struct Case {
        std::vector<std::string> extra;  // after "h.xlsx --sheets all"
        const char* error;               // substring of the usage error; "" when accepted
        bool json;
        bool quiet;
        bool verbose;
    };
    const Case kCases[] = {
        {{"--report", "r.csv"}, "", false, false, false},
        {{"--report", "r.json"}, "", true, false, false},
        {{"--report", "R.JSON"}, "", true, false, false},
        {{"--report", "r.txt", "--format", "json"}, "", true, false, false},
        {{"--report", "r.json", "--format=csv"}, "", false, false, false},
        {{"--report", "r", "--format", "xml"}, "csv or json", false, false, false},
        {{"--format", "json"}, "needs --report", false, false, false},
        {{"--report", "r", "--format", "csv", "--format", "csv"}, "given twice", false, false, false},
        {{"--quiet"}, "", false, true, false},
        {{"-q"}, "", false, true, false},
        {{"--verbose"}, "", false, false, true},
        {{"-v"}, "", false, false, true},
        {{"--quiet", "--verbose"}, "give one", false, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.extra));
        const CliOptions o = ParseAfterSheetsAll(c.extra);
        if (!ErrorIsAsExpected(o, c.error))
            continue;
        EXPECT_EQ(o.jsonReport, c.json);
        EXPECT_EQ(o.quiet, c.quiet);
        EXPECT_EQ(o.verbose, c.verbose);
    }
}

TEST(ParseArguments, HelpAndVersionNeedNothingElse)
{
    EXPECT_TRUE(ParseArguments({"--help"}).help);
    EXPECT_TRUE(ParseArguments({"-h"}).help);
    EXPECT_TRUE(ParseArguments({"--version"}).version);
    EXPECT_EQ(ParseArguments({"--version"}).error, "");
}

// --- sheet choice -----------------------------------------------------------

TEST(ResolveSheets, FollowsTheListedOrder)
{
    const std::vector<std::string> names = {"Hosts", "2", "a,b", "Spare", "all"};
    struct Case {
        const char* value;
        std::vector<int32_t> sheets;
        const char* error;
    };
    const Case kCases[] = {
        {"all", {1, 2, 3, 4, 5}, ""},
        {"4,1", {4, 1}, ""},
        {"Spare,Hosts", {4, 1}, ""},
        {"2", {2}, ""},            // a position, also where a sheet is named "2"
        {"a,b", {3}, ""},          // a whole value naming a sheet wins over splitting
        {"3,1,3,1", {3, 1}, ""},   // each sheet once, like a tick
        {"Hosts,all", {1, 2, 3, 4, 5}, ""},
        {"6", {}, "unknown sheet '6'"},
        {"0", {}, "unknown sheet '0'"},
        {"hosts", {}, "unknown sheet 'hosts'"},
        {"1,,2", {}, "empty item"},
        {"99999999999", {}, "unknown sheet"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        const SheetChoice choice = ResolveSheets(c.value, names);
        EXPECT_EQ(choice.sheets, c.sheets);
        if (*c.error == '\0')
            EXPECT_EQ(choice.error, "");
        else
            EXPECT_NE(choice.error.find(c.error), std::string::npos) << choice.error;
    }
}

// --- report -----------------------------------------------------------------

TEST(CsvReport, CellReferencesAndQuoting)
{
    struct RefCase {
        int32_t row, column;
        const char* ref;
    };
    const RefCase kRefs[] = {{1, 1, "A1"}, {3, 2, "B3"},       {7, 26, "Z7"},
                             {1, 27, "AA1"}, {9, 702, "ZZ9"}, {1, 703, "AAA1"},
                             {1048576, 16384, "XFD1048576"}};
    for (const RefCase& c : kRefs) {
        SCOPED_TRACE(c.ref);
        EXPECT_EQ(CellReference(c.row, c.column), c.ref);
    }
    struct FieldCase {
        const char* text;
        const char* field;
    };
    const FieldCase kFields[] = {{"10.0.0.1", "10.0.0.1"}, {"", ""},
                                 {"a,b", "\"a,b\""},      {"say \"hi\"", "\"say \"\"hi\"\"\""},
                                 {"two\nlines", "\"two\nlines\""}, {"主机", "主机"}};
    for (const FieldCase& c : kFields) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CsvField(c.text), c.field);
    }
    ReportRow row;
    row.sheet = "A,1";
    row.row = 2;
    row.column = 3;
    row.text = "10.0.0.1";
    row.resultCode = kPingTimedOut;
    EXPECT_EQ(FormatReport({row}),
              "sheet,cell,text,verdict,result,replies,rtt1_ms,rtt2_ms,rtt3_ms,reason,previous\n"
              "\"A,1\",C2,10.0.0.1,unreachable,-4,0,,,,no reply within 5 s,\n");
}

// The reasons a test network cannot bring about; the others are read from
// real sweeps in the end-to-end tests.
TEST(CsvReport, NamesEveryReason)
{
    ProbeDetail noSocket;
    noSocket.failedCall = "socket";
    noSocket.socketError = EPERM;
    ProbeDetail receiveFailed;
    receiveFailed.failedCall = "recvfrom";
    receiveFailed.socketError = ENOBUFS;
    ProbeDetail refusedSend;
    refusedSend.failedCall = "sendto";
    refusedSend.socketError = ENETUNREACH;
    ProbeDetail ttlExceeded;
    ttlExceeded.icmpError = true;
    ttlExceeded.errorFrom = htonl(0xC0000201);  // 192.0.2.1
    ttlExceeded.errorType = 11;
    ProbeDetail prohibited = ttlExceeded;
    prohibited.errorType = 3;
    prohibited.errorCode = 13;
    ProbeDetail slow;
    slow.addReply(900000);
    slow.addReply(1000999);
    slow.addReply(3000000);
    slow.addReply(4000000);  // never more than three
    struct Case {
        int result;
        const ProbeDetail& detail;
        const char* reason;
    };
    const ProbeDetail none;
    const Case kCases[] = {
        {kPingReachable, none, ""},
        {kPingNoSocket, noSocket, "socket error: socket: Operation not permitted"},
        {kPingWaitFailed, receiveFailed, "socket error: recvfrom: No buffer space available"},
        {kPingTimedOut, refusedSend, "socket error: sendto: Network is unreachable"},
        {kPingTimedOut, ttlExceeded, "ICMP time exceeded from 192.0.2.1, code 0"},
        {kPingTimedOut, prohibited, "ICMP destination unreachable from 192.0.2.1, code 13 (administratively prohibited)"},
        {kPingTooSlow, slow, "reply after 3000 ms"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(UnreachableReason(c.result, c.detail), c.reason);
    }
    EXPECT_EQ(slow.replies, 3);
    EXPECT_EQ(RttText(1000999), "1000.999");
    EXPECT_EQ(CellName("Hosts", 3, 1), "Hosts!A3");
    EXPECT_EQ(CellName("机房A", 1, 2), "机房A!B1");
    EXPECT_EQ(CellName("Bob's hosts", 1, 1), "'Bob''s hosts'!A1");
}

TEST(CsvReport, WritesWholeFilesOnly)
{
    const TempDir dir;
    const std::string path = (dir / "r.csv").string();
    std::ofstream(path) << "old content that is longer than the new";
    std::string why;
    ASSERT_TRUE(WriteFileAtomically(path, "new\n", &why)) << why;
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "new\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "a report gets the user's usual mode";
    // Only the report itself: no temporary file stays behind.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"r.csv"});

    EXPECT_FALSE(WriteFileAtomically((dir / "missing" / "r.csv").string(), "x", &why));
    EXPECT_NE(why.find("missing"), std::string::npos) << why;
}

}  // namespace
