// The reports velmora-sweep writes: their fields, their wording of every
// reason, and whole files only.

#include "cli/SweepReport.h"
#include "cli/TerminalView.h"
#include "cli/Utf8Text.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace {

TEST(CsvReport, Quoting)
{
    struct FieldCase {
        const char* text;
        const char* field;
    };
    // A field with a comma, quote or newline is quoted with inner quotes doubled. A field starting
    // with =, +, -, @ or a tab gets a leading apostrophe, placed inside the quotes when it needs
    // them too; an = later in the field is left alone.
    const FieldCase kFields[] = {{"10.0.0.1", "10.0.0.1"},
                                 {"", ""},
                                 {"a,b", "\"a,b\""},
                                 {"say \"hi\"", "\"say \"\"hi\"\"\""},
                                 {"two\nlines", "\"two\nlines\""},
                                 {"主机", "主机"},
                                 // What a spreadsheet application would run as a formula stays text.
                                 {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
                                 {"+1", "'+1"},
                                 {"-2+3", "'-2+3"},
                                 {"@SUM(A1)", "'@SUM(A1)"},
                                 {"\tcmd", "'\tcmd"},
                                 {"a=b", "a=b"}};
    for (const FieldCase& c : kFields) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(csvField(c.text), c.field);
    }
    // One row pins the header order and each mapping: row 2, column 3 becomes C2; the timeout code
    // becomes verdict unreachable, result -4 and the 5 s reason; unset replies and RTTs stay 0 and
    // empty.
    ReportRow row;
    row.sheet = "A,1";
    row.row = 2;
    row.column = 3;
    row.text = "10.0.0.1";
    row.resultCode = kPingTimedOut;
    row.detail.warmUp = kWarmUpAnswered;
    EXPECT_EQ(formatReport({row}),
              "sheet,cell,text,verdict,result,replies,rtt1_ms,rtt2_ms,rtt3_ms,reason,previous,warm_up,tcp,"
              "down_since,sweeps_in_state,last_reachable\n"
              "\"A,1\",C2,10.0.0.1,unreachable,-4,0,,,,no reply within 5 s,,answered,,,,\n");
}

// Names and texts from the workbook reach the terminal with their control
// characters spelled out: an escape sequence would retitle or recolour it.
TEST(TerminalText, ControlCharactersAreSpelledOut)
{
    struct Case {
        const char* text;
        const char* shown;
    };
    // The escape and DEL bytes and the \xC2\x9B pair are written as \xHH, one per byte, while a
    // newline passes through unchanged; bytes that are not valid UTF-8, including a multi-byte
    // sequence cut short, are shown the same way.
    const Case kCases[] = {
        {"Hosts", "Hosts"},
        {"主机 1", "主机 1"},
        {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
        {"red\x1b[31m", "red\\x1B[31m"},
        {"c1\xc2\x9b"
         "31m",
         "c1\\xC2\\x9B31m"},
        {"del\x7f", "del\\x7F"},
        {"two\nlines", "two\nlines"},
        // Bytes that are not UTF-8 are shown by value, so the name can be told.
        {"Raw\xff\xfeName", "Raw\\xFF\\xFEName"},
        {"cut \xe4\xb8", "cut \\xE4\\xB8"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(terminalText(c.text), c.shown);
    }
}

// What JSON and the --on-change variables carry: well-formed UTF-8 as it
// is, every other byte as U+FFFD (RFC 3629's rules for what is well formed).
TEST(Utf8Text, EveryByteThatIsNotUtf8BecomesAReplacementCharacter)
{
    struct Case {
        const char* what;
        std::string text;
        std::string valid;
    };
    // r is the three-byte UTF-8 form of U+FFFD.
    const std::string r = "\xEF\xBF\xBD";
    // Each rejected byte gets its own replacement, so a cut two-byte sequence yields two and a bad
    // four-byte form yields four. The NUL case is built with an explicit length, since a C string
    // would end at it.
    const Case kCases[] = {
        {"ASCII", "Hosts 1", "Hosts 1"},
        {"two, three and four bytes", "\xC3\xA9\xE4\xB8\xBB\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xBB\xF0\x9F\x98\x80"},
        {"the replacement character itself", r, r},
        {"stray bytes", "Raw\xff\xfeName", "Raw" + r + r + "Name"},
        {"a lone continuation byte",
         "a\x80"
         "b",
         "a" + r + "b"},
        {"a sequence cut short", "\xE4\xB8", r + r},
        {"an overlong slash", "\xC0\xAF", r + r},
        {"an overlong three-byte form", "\xE0\x80\xAF", r + r + r},
        {"a surrogate", "\xED\xA0\x80", r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"NUL stays", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(validUtf8(c.text), c.valid);
    }
}

// The reasons a test network cannot bring about; the others are read from
// real sweeps in the end-to-end tests.
TEST(CsvReport, NamesEveryReason)
{
    // failedCall and socketError combine into "socket error: <call>: <strerror text>", as the
    // expected reasons show.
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
    // Copying the time-exceeded detail keeps its sender and icmpError flag; only the type and code
    // change.
    ProbeDetail prohibited = ttlExceeded;
    prohibited.errorType = 3;
    prohibited.errorCode = 13;
    ProbeDetail slow;
    // addReply takes microseconds (1000999 shows as 1000.999 ms). The fourth reply is not kept, so
    // replies stays 3 and the reason gives the third, 3000 ms.
    slow.addReply(900000);
    slow.addReply(1000999);
    slow.addReply(3000000);
    slow.addReply(4000000);  // never more than three
    struct Case {
        int result;
        // A reference is enough here, as every ProbeDetail is declared before kCases in the same
        // scope and outlives it.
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
        {kPingTimedOut, prohibited,
         "ICMP destination unreachable from 192.0.2.1, code 13 (administratively prohibited)"},
        {kPingTooSlow, slow, "reply after 3000 ms"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(unreachableReason(c.result, c.detail), c.reason);
    }
    EXPECT_EQ(slow.replies, 3);
    EXPECT_EQ(rttText(1000999), "1000.999");
    // Row comes before column: row 3, column 1 gives A3. A name with an apostrophe and a space is
    // quoted with the apostrophe doubled, while the non-ASCII name is not quoted.
    EXPECT_EQ(sheetCellName("Hosts", 3, 1), "Hosts!A3");
    EXPECT_EQ(sheetCellName("机房A", 1, 2), "机房A!B1");
    EXPECT_EQ(sheetCellName("Bob's hosts", 1, 1), "'Bob''s hosts'!A1");
}

// What --tcp-check adds: the hint after the reason, and the tcp field. A
// host that answered some echo requests, too late, does not ignore ping.
TEST(CsvReport, TcpHints)
{
    ProbeDetail slow;
    slow.addReply(1300000);
    struct Case {
        const char* what;
        bool reachable;
        int result;
        ProbeDetail detail;
        TcpCheckResult tcp;
        const char* reason;
        const char* field;
    };
    // Accepted and Refused both add the hint; Silent leaves the reason alone yet still fills the
    // field with "no answer". After a too-slow echo the hint drops "ignores ping", since the host
    // did answer.
    const Case kCases[] = {
        {"not checked", false, kPingTimedOut, {}, {}, "no reply within 5 s", ""},
        {"accepted",
         false,
         kPingTimedOut,
         {},
         {TcpAnswer::Accepted, 22},
         "no reply within 5 s; TCP 22 answered: the host is up and ignores ping",
         "22 accepted"},
        {"refused",
         false,
         kPingTimedOut,
         {},
         {TcpAnswer::Refused, 3389},
         "no reply within 5 s; TCP 3389 answered: the host is up and ignores ping",
         "3389 refused"},
        {"no answer", false, kPingTimedOut, {}, {TcpAnswer::Silent, 0}, "no reply within 5 s", "no answer"},
        {"a slow echo reply",
         false,
         kPingTooSlow,
         slow,
         {TcpAnswer::Refused, 80},
         "reply after 1300 ms; TCP 80 answered: the host is up",
         "80 refused"},
        {"reachable", true, kPingReachable, {}, {}, "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ReportRow row;
        row.reachable = c.reachable;
        row.resultCode = c.result;
        row.detail = c.detail;
        row.tcp = c.tcp;
        EXPECT_EQ(reportReason(row), c.reason);
        EXPECT_EQ(tcpAnswerText(row.tcp), c.field);
        // The CSV is a header plus one line, and by the header's order index 12 is the tcp field.
        const std::vector<std::string> csv = splitLines(formatReport({row}));
        ASSERT_EQ(csv.size(), 2u);
        EXPECT_EQ(splitCsvLine(csv[1]).at(12), c.field);
        const std::string json = formatJsonReport({}, {row});
        // In JSON an empty reason or tcp becomes null; requiring down_since right after tcp pins
        // the field order as well.
        const std::string reasonField = *c.reason ? "\"reason\": \"" + std::string(c.reason) + "\""
                                                  : "\"reason\": null";
        EXPECT_NE(json.find(reasonField), std::string::npos) << json;
        const std::string tcpField = (*c.field ? "\"tcp\": \"" + std::string(c.field) + "\""
                                               : std::string("\"tcp\": null")) +
                                     ", \"down_since\"";
        EXPECT_NE(json.find(tcpField), std::string::npos) << json;
    }
}

TEST(CsvReport, WritesWholeFilesOnly)
{
    const TempDir dir;
    const std::string path = (dir / "r.csv").string();
    // The old content is longer than the new, so leftover bytes would show if the file were
    // rewritten in place instead of replaced whole.
    std::ofstream(path) << "old content that is longer than the new";
    std::string why;
    ASSERT_TRUE(writeReport(path, "new\n", &why)) << why;
    EXPECT_EQ(readFile(path), "new\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // umask reports the current mask only by setting a new one, so it is set to 0 and restored at
    // once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "a report gets the user's usual mode";
    // Only the report itself: no temporary file stays behind.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"r.csv"});

    // A folder that does not exist makes the write fail, and the reason given names the path.
    EXPECT_FALSE(writeReport((dir / "missing" / "r.csv").string(), "x", &why));
    EXPECT_NE(why.find("missing"), std::string::npos) << why;
}

}  // namespace
