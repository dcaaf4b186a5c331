#include "CliOptions.h"
#include "CsvReport.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

// --- command line -----------------------------------------------------------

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
        std::vector<std::string> args = {"h.xlsx", "--sheets", "all"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliOptions o = ParseArguments(args);
        if (*c.error != '\0') {
            EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
            continue;
        }
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.rate, c.rate);
        EXPECT_EQ(o.oneAtATime, c.oneAtATime);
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
    EXPECT_EQ(FormatReport({{"A,1", 2, 3, "10.0.0.1", false, -4}}),
              "sheet,cell,text,verdict,result\n\"A,1\",C2,10.0.0.1,unreachable,-4\n");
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
