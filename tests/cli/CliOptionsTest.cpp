/*
 * Table-driven checks of the command-line parser and the sheet resolver. Each case either feeds an
 * argument vector to parseArguments and compares the resulting CliOptions fields, or feeds a sheet
 * value and name list to resolveSheets and compares the SheetChoice. A case names a substring the
 * usage error must contain, or gives an empty error, and only then are the parsed fields compared.
 * The probing, history and report groups share the fixed workbook and "--sheets all" prefix from
 * parseAfterSheetsAll, so only the option under test varies. reportBesidePath is checked on its
 * own as a path-to-path function.
 */
#include "cli/CliOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// --- command line -----------------------------------------------------------

CliOptions parseAfterSheetsAll(const std::vector<std::string>& extra)
{
    // The prefix names a workbook and a sheet choice, which the parser demands for a sweep
    // ({"h.xlsx"} alone is refused for lacking --sheets), so an extra option is judged on its own
    // and not refused for something else.
    std::vector<std::string> args = {"h.xlsx", "--sheets", "all"};
    // Extras follow the prefix, so an option at the very end of extra has no value after it, which
    // is how the "needs a value" cases arise.
    args.insert(args.end(), extra.begin(), extra.end());
    return parseArguments(args);
}

// True when the options were accepted as expected (error ""), so the rest
// of the case is to be checked.
bool errorIsAsExpected(const CliOptions& o, const char* error)
{
    // A non-empty expected error is matched only as a substring, so wording may grow around it;
    // the fields of a refused parse are never compared.
    if (*error != '\0') {
        EXPECT_NE(o.error.find(error), std::string::npos) << o.error;
        return false;
    }
    // An accepted case must leave error exactly empty, not merely free of some text; the caller
    // goes on to compare the parsed fields.
    EXPECT_EQ(o.error, "");
    return true;
}

TEST(ParseArguments, AcceptsAndRefuses)
{
    // workbook, sheets and report are read only for accepted cases; refused cases leave them
    // empty.
    struct Case {
        std::vector<std::string> args;
        const char* error;  // substring of the usage error; "" when accepted
        const char* workbook;
        const char* sheets;
        const char* report;
    };
    // "--" ends option parsing, so "-odd.xlsx" is the workbook; --help does not stop the scan, as
    // a later unknown option is still refused; "--sheets=" with nothing after the sign counts as a
    // missing value; --brief goes with --progress but not with --verbose, --quiet or --ping-lines.
    // --keep takes 0 to 36500 inclusive and refuses 36501, an exponent form and a negative number.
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
        {{"h.xlsx", "--list-sheets", "--report-beside"}, "--list-sheets takes no", "", "", ""},
        {{"h.xlsx", "--list-sheets", "--tcp-check", "22"}, "--list-sheets probes nothing", "", "", ""},
        {{"h.xlsx", "--sheets", "all", "--brief", "--progress"}, "", "h.xlsx", "all", ""},
        {{"h.xlsx", "--sheets", "all", "--brief", "--verbose"}, "--brief and --verbose", "", "", ""},
        {{"h.xlsx", "--sheets", "all", "--brief", "-q"}, "--brief and --quiet", "", "", ""},
        {{"h.xlsx", "--sheets", "all", "--brief", "--ping-lines"}, "--brief and --ping-lines", "", "", ""},
        {{"h.xlsx", "--list-sheets", "--brief"}, "--list-sheets sweeps nothing", "", "", ""},
        {{"h.xlsx", "--sheets", "all", "--metrics="}, "--metrics needs a file name", "", "", ""},
        {{"h.xlsx", "--sheets", "all", "--metrics", "a.prom", "--metrics", "b.prom"}, "given twice", "", "", ""},
        {{"h.xlsx", "--list-sheets", "--metrics", "m.prom"}, "--list-sheets sweeps nothing", "", "", ""},
        {{"h.xlsx", "--sheets", "all", "--keep", "0"}, "", "h.xlsx", "all", ""},
        {{"h.xlsx", "--sheets", "all", "--keep", "36500"}, "", "h.xlsx", "all", ""},
        {{"h.xlsx", "--sheets", "all", "--keep", "36501"}, "--keep needs a number of days", "", "", ""},
        {{"h.xlsx", "--sheets", "all", "--keep", "1e3"}, "--keep needs a number of days", "", "", ""},
        {{"h.xlsx", "--sheets", "all", "--keep", "-1"}, "--keep needs a number of days", "", "", ""},
        {{"h.xlsx", "--sheets", "all", "--keep=1", "--keep=2"}, "given twice", "", "", ""},
        {{"h.xlsx", "--list-sheets", "--keep", "3"}, "--list-sheets sweeps nothing", "", "", ""},
    };
    // SCOPED_TRACE prints the whole argument vector, so a failing case in the loop can be told
    // from the others.
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CliOptions o = parseArguments(c.args);
        // Same rule as errorIsAsExpected, written out inline: a refused case checks only the
        // message.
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
        // warmUp defaults to true and tcpPorts to empty, so cases that do not mention them expect
        // those defaults.
        bool warmUp = true;
        std::vector<uint16_t> tcpPorts = {};
    };
    // The empty case gives the defaults: rate 2000, not one at a time. --rate accepts 1 and 200000
    // inclusive; 0.5, 200001, a word and "nan" share one range message. --one-at-a-time refuses
    // --rate. A bad --tcp-check port is quoted back in the message, as '0' is here.
    const Case kCases[] = {
        {{}, "", 2000, false},
        {{"--rate", "250"}, "", 250, false},
        {{"--rate", "200000"}, "", 200000, false},
        {{"--rate=0.5"}, "from 1 to 200000", 0, false},
        {{"--rate", "200001"}, "from 1 to 200000", 0, false},
        {{"--rate", "fast"}, "from 1 to 200000", 0, false},
        {{"--rate", "nan"}, "from 1 to 200000", 0, false},
        {{"--rate", "10", "--rate", "20"}, "given twice", 0, false},
        {{"--one-at-a-time"}, "", 2000, true},
        {{"--one-at-a-time", "--rate", "10"}, "takes no --rate", 0, false},
        {{"--no-warm-up"}, "", 2000, false, false},
        {{"--one-at-a-time", "--no-warm-up"}, "", 2000, true, false},
        {{"--tcp-check", "22,443"}, "", 2000, false, true, {22, 443}},
        {{"--tcp-check=3389", "--one-at-a-time"}, "", 2000, true, true, {3389}},
        {{"--tcp-check", "22,0"}, "--tcp-check needs ports from 1 to 65535 separated by commas: '0' is not", 0, false},
        {{"--tcp-check", ""}, "--tcp-check needs ports from 1 to 65535", 0, false},
        {{"--tcp-check"}, "needs a value", 0, false},
        {{"--tcp-check", "22", "--tcp-check", "80"}, "given twice", 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.extra));
        const CliOptions o = parseAfterSheetsAll(c.extra);
        if (!errorIsAsExpected(o, c.error)) {
            continue;
        }
        // Exact equality on a double holds because each expected rate is a whole number the parser
        // reads without rounding.
        EXPECT_EQ(o.rate, c.rate);
        EXPECT_EQ(o.oneAtATime, c.oneAtATime);
        EXPECT_EQ(o.warmUp, c.warmUp);
        EXPECT_EQ(o.tcpPorts, c.tcpPorts);
    }
}

TEST(ParseArguments, HistoryAndOnChange)
{
    struct Case {
        std::vector<std::string> extra;  // after "h.xlsx --sheets all"
        const char* error;               // substring of the usage error; "" when accepted
        int32_t history;
        const char* onChange;
    };
    // History defaults to 30 and takes 0 to 3650 inclusive; a unit suffix, an empty value and -1
    // all get the range message. The --on-change value is kept verbatim even when it begins with
    // "--" or contains option text; whitespace alone is refused as needing a command.
    const Case kCases[] = {
        {{}, "", 30, ""},
        {{"--history", "0"}, "", 0, ""},
        {{"--history=3650"}, "", 3650, ""},
        {{"--history", "3651"}, "from 0 to 3650", 0, ""},
        {{"--history", "-1"}, "from 0 to 3650", 0, ""},
        {{"--history", "7d"}, "from 0 to 3650", 0, ""},
        {{"--history", ""}, "from 0 to 3650", 0, ""},
        {{"--history", "3", "--history", "3"}, "given twice", 0, ""},
        // The value is a shell command line, options and all.
        {{"--on-change", "mail -s 'velmora --history' a@example.org"},
         "",
         30,
         "mail -s 'velmora --history' a@example.org"},
        {{"--on-change=--x"}, "", 30, "--x"},
        {{"--on-change", " "}, "needs a command", 0, ""},
        {{"--on-change"}, "needs a value", 0, ""},
        {{"--on-change", "a", "--on-change", "b"}, "given twice", 0, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::PrintToString(c.extra));
        const CliOptions o = parseAfterSheetsAll(c.extra);
        if (!errorIsAsExpected(o, c.error)) {
            continue;
        }
        EXPECT_EQ(o.historyDepth, c.history);
        EXPECT_EQ(o.onChange, c.onChange);
    }
    // Built by hand because the table's prefix already carries --sheets, which --list-sheets
    // refuses by itself.
    EXPECT_NE(parseArguments({"h.xlsx", "--list-sheets", "--history", "3"}).error.find("--list-sheets sweeps nothing"),
              std::string::npos);
}

TEST(ParseArguments, ReportFormatAndOutputAmount)
{
    struct Case {
        std::vector<std::string> extra;  // after "h.xlsx --sheets all"
        const char* error;               // substring of the usage error; "" when accepted
        bool json;
        bool quiet;
        bool verbose;
        // beside defaults to false, so only the --report-beside cases set it.
        bool beside = false;
    };
    // The format follows the report's extension without regard to case (R.JSON gives JSON) unless
    // --format overrides it, either way. --format with no report is refused, and so are
    // --report-beside together with --report, and --quiet together with --verbose.
    const Case kCases[] = {
        {{"--report", "r.csv"}, "", false, false, false},
        {{"--report-beside"}, "", false, false, false, true},
        {{"--report-beside", "--format", "json"}, "", true, false, false, true},
        {{"--report-beside", "--report", "r.csv"}, "give one", false, false, false},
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
        const CliOptions o = parseAfterSheetsAll(c.extra);
        if (!errorIsAsExpected(o, c.error)) {
            continue;
        }
        EXPECT_EQ(o.jsonReport, c.json);
        EXPECT_EQ(o.quiet, c.quiet);
        EXPECT_EQ(o.verbose, c.verbose);
        EXPECT_EQ(o.reportBeside, c.beside);
    }
}

TEST(ReportBesidePath, TakesTheDatedCopysNameWithTheReportsExtension)
{
    struct Case {
        const char* datedCopy;
        bool json;
        const char* report;
    };
    // The extension is the part after the last dot of the final path component: a name with two
    // dots loses only its last part, and a dot in a folder name or at the start of the file name
    // begins no extension, so the report's extension is simply appended.
    const Case kCases[] = {
        {"/srv/net/hosts-20250301.xlsx", false, "/srv/net/hosts-20250301.csv"},
        {"/srv/net/hosts-20250301.xlsx", true, "/srv/net/hosts-20250301.json"},
        {"hosts.v2-20250301.xlsx", false, "hosts.v2-20250301.csv"},
        // No extension: a dot in a folder's name or a leading dot starts none.
        {"/srv/net.old/hosts-20250301", false, "/srv/net.old/hosts-20250301.csv"},
        {"/srv/.hosts-20250301", true, "/srv/.hosts-20250301.json"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.datedCopy);
        EXPECT_EQ(reportBesidePath(c.datedCopy, c.json), c.report);
    }
}

TEST(ParseArguments, HelpAndVersionNeedNothingElse)
{
    // Help and version parse without a workbook or --sheets, which a sweep would need.
    EXPECT_TRUE(parseArguments({"--help"}).help);
    EXPECT_TRUE(parseArguments({"-h"}).help);
    EXPECT_TRUE(parseArguments({"--version"}).version);
    EXPECT_EQ(parseArguments({"--version"}).error, "");
}

// --- sheet choice -----------------------------------------------------------

TEST(ResolveSheets, FollowsTheListedOrder)
{
    // The names collide on purpose with a position ("2"), the list separator ("a,b"), the keyword
    // ("all") and the escape character (names holding a backslash).
    const std::vector<std::string> names = {"Hosts", "2", "a,b", "Spare", "all", "c\\d", "e\\"};
    struct Case {
        const char* value;
        std::vector<int32_t> sheets;
        const char* error;
    };
    const Case kCases[] = {
        {"all", {1, 2, 3, 4, 5, 6, 7}, ""},
        {"4,1", {4, 1}, ""},
        {"Spare,Hosts", {4, 1}, ""},
        {"2", {2}, ""},           // a position, also where a sheet is named "2"
        {"a,b", {3}, ""},         // a whole value naming a sheet wins over splitting
        {"3,1,3,1", {3, 1}, ""},  // each sheet once, like a tick
        {"Hosts,all", {1, 2, 3, 4, 5, 6, 7}, ""},
        // In a list an escaped comma belongs to the name, as \\ is a backslash.
        {"Hosts,a\\,b", {1, 3}, ""},
        {"a\\,b", {3}, ""},
        {"c\\d,Hosts", {6, 1}, ""},  // a lone backslash is itself
        {"e\\\\,Hosts", {7, 1}, ""},
        {"a\\,c", {}, "unknown sheet 'a,c'"},
        {"8", {}, "unknown sheet '8'"},
        {"0", {}, "unknown sheet '0'"},
        {"hosts", {}, "unknown sheet 'hosts'"},
        {"1,,2", {}, "empty item"},
        {"99999999999", {}, "unknown sheet"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        const SheetChoice choice = resolveSheets(c.value, names);
        // sheets is compared even for refused values, which expect it empty.
        EXPECT_EQ(choice.sheets, c.sheets);
        if (*c.error == '\0') {
            EXPECT_EQ(choice.error, "");
        } else {
            EXPECT_NE(choice.error.find(c.error), std::string::npos) << choice.error;
        }
    }
}

}  // namespace
