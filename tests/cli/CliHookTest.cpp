// The --on-change command as a process: what it is given, what it is not,
// and how it is ended. Run in a fork of the test, so that the signals it
// blocks and the descriptors it opens stay there.

#include "cli/ChangeHook.h"
#include "platform/StopRequests.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <regex>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string inFolder(const std::string& command, const TempDir& dir)
{
    return std::regex_replace(command, std::regex("OUT"), dir.path().string());
}

// Runs the command in a fork that catches stop requests, as main does; what
// the fork writes on standard output is the outcome: stopped|timedOut|problem.
ProcessResult runHook(const std::string& command, const std::string& input, std::chrono::milliseconds limit,
                      const std::string& stray = "/dev/null")
{
    return runFunction([=] {
        platform::catchStopRequests();
        // A descriptor without close-on-exec, as a library might leave one:
        // the command must not get it.
        const int strayFd = ::open(stray.c_str(), O_RDONLY | O_CREAT, 0600);
        const ChangeCommandOutcome outcome = runChangeCommand(command, input, {"VELMORA_X=1"}, limit);
        std::printf("%d|%d|%s", outcome.stopped ? 1 : 0, outcome.timedOut ? 1 : 0, outcome.problem.c_str());
        std::fflush(stdout);
        ::close(strayFd);
        return 0;
    });
}

TEST(ChangeCommand, ReadsAFileAndHoldsNothingOfTheSweeps)
{
    TempDir dir;
    // The input as a regular file (not a pipe a process left running could
    // hold), read whole; of the sweep's descriptors it has none but its
    // standard input, output and error.
    const std::string command = inFolder("stat -L -c %F /dev/stdin > OUT/kind; cat > OUT/input; "
                                         "ls -l /proc/$$/fd > OUT/fds; echo said; echo $VELMORA_X",
                                         dir);
    const std::string input(200 * 1024, 'x');
    const ProcessResult r = runHook(command, input, kChangeCommandTimeLimit, dir / "stray");
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.out, "0|0|");
    EXPECT_EQ(readFile(dir / "kind"), "regular file\n");
    EXPECT_EQ(readFile(dir / "input"), input);
    const std::string fds = readFile(dir / "fds");
    EXPECT_EQ(fds.find("stray"), std::string::npos) << fds;
    EXPECT_NE(fds.find("0 -> /"), std::string::npos) << fds;
    // Its standard output and standard error reach the sweep's standard error.
    EXPECT_EQ(r.err, "said\n1\n");
}

TEST(ChangeCommand, IsEndedWithItsGroupByAStopOrTheTimeLimit)
{
    struct Case {
        const char* what;
        const char* command;  // writes its group's id to OUT/group
        std::chrono::milliseconds limit;
        const char* outcome;
    };
    const Case kCases[] = {
        {"a stop signal", "echo $$ > OUT/group; sleep 30 & kill -TERM $PPID; wait", kChangeCommandTimeLimit,
         "1|0|was ended by a stop signal"},
        {"the time limit", "echo $$ > OUT/group; sleep 30 & wait", std::chrono::milliseconds(1000),
         "0|1|ran longer than 1000 ms and was ended"},
        // SIGTERM is ignored by the whole group: SIGKILL after the grace.
        {"a group that ignores SIGTERM", "trap '' TERM; echo $$ > OUT/group; sleep 30 & kill -TERM $PPID; wait",
         kChangeCommandTimeLimit, "1|0|was ended by a stop signal"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto started = Clock::now();
        const ProcessResult r = runHook(inFolder(c.command, dir), "{}", c.limit);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_EQ(r.out, c.outcome);
        // Ended at once (the limit, the grace and a wide margin), not after
        // the 30 s its sleep would take.
        EXPECT_LT(seconds, 15.0);
        if (const pid_t group = idInFile(dir / "group"); group > 0) {
            EXPECT_TRUE(processGroupGone(group)) << "group " << group << " is still there";
        }
    }
}

TEST(ChangeCommand, WaitsForTheCommandNotForWhatItLeftRunning)
{
    struct Case {
        const char* what;
        const char* command;
    };
    // A daemon with the command's standard input, or with its output, does
    // not hold the sweep: the input is a file and the output a pipe that is
    // closed once the command itself has ended.
    const Case kCases[] = {
        {"its own output", "setsid -f sh -c 'echo $$ > OUT/daemon; exec sleep 30' >/dev/null 2>&1"},
        {"the sweep's output", "setsid -f sh -c 'echo $$ > OUT/daemon; exec sleep 30'; echo left"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto started = Clock::now();
        const ProcessResult r = runHook(inFolder(c.command, dir), std::string(256 * 1024, 'x'),
                                        kChangeCommandTimeLimit);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_EQ(r.out, "0|0|");
        EXPECT_LT(seconds, 15.0);
        // The daemon is the test's to end.
        const pid_t daemon = idInFile(dir / "daemon");
        ASSERT_GT(daemon, 0);
        ::kill(daemon, SIGKILL);
    }
}

}  // namespace
