#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// --on-change COMMAND: the administrator's own command, run once a sweep
// that changed something has saved its copy, as cron and version-control
// hooks run theirs.

// What the command is told in its environment: the counts and the paths,
// never anything read from the workbook (that goes only to its standard
// input, in the JSON report).
struct ChangeSummary {
    std::string workbook;
    std::string output;        // the dated copy
    std::string previousCopy;  // the newest earlier dated copy compared with
    int64_t reachable = 0;
    int64_t unreachable = 0;
    int64_t newlyUnreachable = 0;
    int64_t backAgain = 0;
    int64_t newAddresses = 0;
    int64_t downAWeekOrMore = 0;
    // Cells on a sheet the earlier copy could not give (neither changed nor
    // new), and those sheets by their numbers in the workbook, as
    // --list-sheets prints them ("2,5"): a number says which sheet without
    // carrying the workbook's own text into the environment.
    int64_t notCompared = 0;
    std::string passedOverSheets;
};

// Some verdict differs from the newest earlier copy's. A new address counts:
// nobody has been told its verdict before, and a workbook that gained hosts
// is news in itself. Without an earlier copy nothing is compared, so nothing
// changed.
bool verdictsChanged(const ChangeSummary& summary);

// VELMORA_WORKBOOK, VELMORA_OUTPUT, VELMORA_PREVIOUS_COPY,
// VELMORA_REACHABLE, VELMORA_UNREACHABLE, VELMORA_NEWLY_UNREACHABLE,
// VELMORA_BACK_AGAIN, VELMORA_NEW_ADDRESSES, VELMORA_DOWN_7_DAYS,
// VELMORA_NOT_COMPARED and VELMORA_PASSED_OVER, as NAME=value. A path that
// is not UTF-8 reads U+FFFD where its stray bytes are, as in the JSON
// report, so that every variable is text.
std::vector<std::string> changeEnvironment(const ChangeSummary& summary);

// How long the command may run before it is ended: a hook that hangs (a mail
// server that never answers) must not keep a daily sweep running into the
// next day's.
constexpr std::chrono::minutes kChangeCommandTimeLimit{10};
// How long the command's process group has to end after SIGTERM before it
// gets SIGKILL.
constexpr std::chrono::seconds kChangeCommandGrace{2};

struct ChangeCommandOutcome {
    // Empty when it exited with status 0, else what happened ("exited with
    // status 2", "was killed by signal 9 (Killed)", "could not be started:
    // ...", "ran longer than 10 minutes and was ended").
    std::string problem;
    bool stopped = false;   // a stop signal came while it ran, and it was ended
    bool timedOut = false;  // it ran past the limit and was ended
};

// Runs command with /bin/sh -c in a process group of its own, with input on
// its standard input and the variables added to this program's environment.
// Its standard input is an unlinked file, not a pipe, so a process it leaves
// running cannot hold the sweep by keeping the input unread; its standard
// output and standard error are relayed to this program's standard error
// (keeping standard output for the sweep's own lines) until the command
// itself ends, whatever it left running. It inherits no other descriptor of
// this program. A stop request (platform/StopRequests.h, caught since main
// began), or the time limit, ends its process group: SIGTERM, then SIGKILL
// after the grace (on Windows: cmd.exe in a job object, ended with it).
ChangeCommandOutcome runChangeCommand(const std::string& command, const std::string& input,
                                      const std::vector<std::string>& variables,
                                      std::chrono::milliseconds limit = kChangeCommandTimeLimit);
