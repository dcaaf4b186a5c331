/*
 * Builds the command's help text as one string from separate blocks, each returned by its own
 * function. The blocks are the synopsis with a short description, then the option groups for
 * sheets, reports, probing, post-sweep work and general flags, then the description of what is
 * printed with the exit statuses, and finally the notes for the Windows build. usageText joins
 * them in that fixed order. Most blocks are plain literals, but the probing and post-sweep blocks
 * splice in constants from the echo settings, the TCP check and the cell history. The defaults and
 * limits printed therefore follow those constants rather than numbers written into the text.
 */
#include "cli/UsageText.h"

#include "probe/EchoSettings.h"
#include "probe/TcpCheck.h"
#include "sweep/CellHistory.h"

#include <string>

namespace {

// How the command is called, and what it does.
std::string synopsisText()
{
    // Continuation lines are indented to sit under the first argument after the program name. The
    // trailing empty line separates the description from the option list that sheetOptionsText
    // starts.
    return "Usage: velmora-sweep WORKBOOK --sheets all|N,M|NAME,...\n"
           "                    [--report FILE | --report-beside] [--format csv|json]\n"
           "                    [--rate N | --one-at-a-time]\n"
           "                    [--no-warm-up] [--ping-lines] [--tcp-check PORTS]\n"
           "                    [--history N] [--on-change COMMAND] [--metrics FILE]\n"
           "                    [--keep DAYS]\n"
           "                    [--quiet | --brief | --verbose] [--progress]\n"
           "       velmora-sweep WORKBOOK --list-sheets\n"
           "       velmora-sweep --help | --version\n"
           "\n"
           "Pings every cell of the chosen worksheets whose text is a dotted-quad IPv4\n"
           "address (three echo requests, one failure makes it unreachable) and saves a\n"
           "copy named with today's date next to WORKBOOK (hosts.xlsx -> hosts-YYYYMMDD.xlsx)\n"
           "with reachable address cells filled white and unreachable ones red.\n"
           "WORKBOOK itself is never changed.\n"
           "\n";
}

// Which worksheets.
std::string sheetOptionsText()
{
    // Option names are padded so that every description starts after 29 characters, and
    // continuation lines use the same 29 spaces. The doubled backslash prints as a single one, so
    // the text reads \, for a comma within a name.
    return "  --sheets all|N,M|NAME,...  worksheets to sweep, in this order: all of them,\n"
           "                             numbers as --list-sheets prints them, or names\n"
           "                             (\\, is a comma within a name in a list)\n"
           "  --list-sheets              print the worksheet numbers and names, then exit\n";
}

// The report of every probed cell.
std::string reportOptionsText()
{
    // The columns named here follow the order of formatReport's header: sheet, cell, text,
    // verdict, result, replies, round-trip times, reason, previous verdict, warm-up, TCP hint and
    // the history fields.
    return "  --report FILE              also write one row per probed cell: sheet, cell,\n"
           "                             text, verdict, result code, replies, round-trip\n"
           "                             times, reason, verdict of the last dated copy,\n"
           "                             whether the warm-up request was answered,\n"
           "                             what --tcp-check found, and the cell's history\n"
           "                             (down since, sweeps in a row, last reachable);\n"
           "                             CSV, or JSON for FILE.json; - is standard\n"
           "                             output (the sweep's lines then go to standard\n"
           "                             error)\n"
           "  --report-beside            write that report beside the dated copy, named\n"
           "                             after it: hosts-YYYYMMDD.csv (.json with\n"
           "                             --format json)\n"
           "  --format csv|json          the report's format, whatever FILE's name\n"
           "  --metrics FILE             write the counts, the changes, the duration and\n"
           "                             the end time as Prometheus text, replaced in one\n"
           "                             step (for the node exporter's textfile folder)\n"
           "  --keep DAYS                after the sweep, remove this workbook's own dated\n"
           "                             copies and reports dated more than DAYS days ago\n"
           "                             (regular files of this user's only), each named\n";
}

// How the addresses are probed and shown.
std::string probeOptionsText()
{
    // The literal is split around each number and rejoined with std::string, so the following
    // line's padding stays inside the literal. The rates are cast to int before printing, so a
    // fractional default would print truncated, 2.5 as 2.
    return "  --rate N                   send at most N echo requests per second, evenly\n"
           "                             spaced (default " +
           std::to_string(static_cast<int>(kDefaultEchoRate)) + ", at most " +
           std::to_string(static_cast<int>(kMaxEchoRate)) +
           ");\n"
           "                             addresses are probed at once, at most " +
           std::to_string(kDefaultEchoWindow) +
           " of\n"
           "                             them on this machine's own links\n"
           "  --one-at-a-time            probe one address after another, with never more\n"
           "                             than one request on the network (slow: each\n"
           "                             unreachable address takes 5 s)\n"
           "  --no-warm-up               send only the three counted requests; by default\n"
           "                             each address first gets one request that decides\n"
           "                             nothing, so a router that drops the first packet\n"
           "                             to a host it must look up cannot make it red\n"
           "  --ping-lines               print the probe's own lines for each address\n"
           "                             (\"Pinging A with 32 bytes of data:\", \"Reply from\n"
           "                             A: ...\", \"Request time out\") instead of one line\n"
           "                             per address\n";
}

// What follows the verdicts: the TCP hint, the history, the hook.
std::string afterSweepOptionsText()
{
    // kMaxTcpCheckPorts and kDefaultHistoryDepth are printed through std::to_string, so the limit
    // and the default shown always match those constants. The words around each number keep the
    // 29-character indent on the following line.
    return "  --tcp-check PORTS          after the sweep, try a TCP connection to these\n"
           "                             ports (such as 22,80,443,3389; at most " +
           std::to_string(kMaxTcpCheckPorts) +
           ")\n"
           "                             at each unreachable address; an accepted or\n"
           "                             refused connection shows a host that ignores\n"
           "                             ping. The reason in the summary and report says\n"
           "                             so; the verdict and the colour stay as they are\n"
           "  --history N                read the newest N earlier dated copies for each\n"
           "                             cell's history: since when it is down, how many\n"
           "                             sweeps in a row it has been as it is, when it\n"
           "                             was last reachable (default " +
           std::to_string(kDefaultHistoryDepth) +
           "; 0 reads none)\n"
           "  --on-change COMMAND        once the copy is saved, when some verdict differs\n"
           "                             from the newest earlier dated copy's (newly\n"
           "                             unreachable, back again or new), run COMMAND with\n"
           "                             /bin/sh -c, the JSON report on its standard input\n"
           "                             and the counts in VELMORA_* variables; its output\n"
           "                             goes to standard error, and its failure is\n"
           "                             reported without changing the exit status\n";
}

// The options every command has.
std::string generalOptionsText()
{
    // Short forms come first. An option without one is indented four more spaces, the width of
    // "-q, ", so all long names start in the same column.
    return "  -q, --quiet                print nothing but errors\n"
           "      --brief                print only the summary and the addresses whose\n"
           "                             verdict changed since the last copy, one line each\n"
           "  -v, --verbose              name every unreachable address in the summary,\n"
           "                             even on a terminal or when standard output is none\n"
           "      --progress             show progress on standard error even when it is\n"
           "                             not a terminal\n"
           "  -h, --help                 show this text\n"
           "  -V, --version              show the version\n";
}

// What the command prints and what its exit status says.
std::string outputText()
{
    // The statuses listed are the values of ExitStatus: 0 for completed, 3 for unreachable
    // addresses, 4 for saved with a later problem, 1 for failed and 2 for usage. The two sample
    // lines show an address line's shape: the address, the verdict, then the reply times or the
    // reason in parentheses.
    return "\n"
           "Standard output gets one line per address as it is decided, then the summary:\n"
           "  10.0.0.1 reachable (0.412 0.388 0.395 ms)    round-trip time of each reply\n"
           "  10.0.0.9 unreachable (no reply within 5 s)   why it counts as unreachable\n"
           "Progress (on a terminal only) and errors go to standard error.\n"
           "The summary names the unreachable addresses, what changed since the newest\n"
           "earlier dated copy (newly unreachable, back again, new in the workbook) and\n"
           "the addresses down for two sweeps or more, with the day they went down; when\n"
           "standard output is not a terminal it gives the counts and the changes only.\n"
           "Under systemd each line carries its syslog priority for the journal.\n"
           "Exit status: 0 the sweep completed, saved, and every address answered;\n"
           "3 it completed and was saved, but some addresses are unreachable;\n"
           "4 it was saved, but a step after that failed (the report, the flush to disk,\n"
           "standard output); 1 it failed; 2 usage error.\n"
           "Sending ICMP needs the raw-socket capability (installed as root, velmora-sweep\n"
           "has it) or a group within net.ipv4.ping_group_range.\n";
}

// What differs in velmora-sweep.exe, the Windows build.
std::string windowsNotesText()
{
    // The opening empty line sets these notes apart from the exit statuses. usageText adds this
    // block on every platform, not only in the Windows build.
    return "\n"
           "On Windows (velmora-sweep.exe) the echo requests go through the system's ICMP\n"
           "service (IcmpSendEcho2), which needs no administrator right: there is no\n"
           "prober and no capability to grant. --tcp-check is not available there yet.\n"
           "--on-change runs with cmd.exe /c, which expands %NAME% anywhere in the\n"
           "command (%VELMORA_OUTPUT% reads the variable, as $VELMORA_OUTPUT does with\n"
           "/bin/sh): a % meant as text must not enclose a variable's name.\n";
}

}  // namespace

std::string usageText()
{
    // The pieces are printed in the order they are joined here. No separator is added between
    // them, so each block's own leading or trailing newlines supply the spacing.
    return synopsisText() + sheetOptionsText() + reportOptionsText() + probeOptionsText() + afterSweepOptionsText() +
           generalOptionsText() + outputText() + windowsNotesText();
}
