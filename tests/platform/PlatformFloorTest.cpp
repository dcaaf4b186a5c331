// The platform floor (platform/*.h) against the real system, on every
// platform: the Linux build runs these here, the Windows build cross-builds
// the same file into its Wine run (tests/windows). Whatever must cross a
// process boundary (a lock, a hook's arguments, console output) is checked
// through a second process, velmora_floor_helper.

#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/LocalClock.h"
#include "platform/Processes.h"
#include "platform/StopRequests.h"
#include "platform/Terminal.h"
#include "tests/platform/FloorTestSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A fresh folder for one test, removed with what it holds.
class ScratchFolder {
public:
    // Each scratch folder is the system's temporary folder plus "velmora-floor-<pid>-<n>": the
    // process id keeps test processes run side by side apart, and the counter keeps folders apart
    // within one process. create_directories throws when the folder cannot be made, which fails
    // the test at once.
    ScratchFolder()
    {
        static int made = 0;
        m_path = fs::temp_directory_path() /
                 ("velmora-floor-" + std::to_string(currentProcessId()) + "-" + std::to_string(++made));
        fs::create_directories(m_path);
    }
    ~ScratchFolder()
    {
        // The error_code overload of remove_all never throws, so a folder that cannot be removed
        // is left behind rather than ending the run from a destructor.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    // A copy would remove the same folder a second time when it went out of scope.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // A name in the folder, as the UTF-8 path the floor takes.
    std::string operator/(const std::string& name) const { return (m_path / fs::u8path(name)).u8string(); }

private:
    fs::path m_path;
};

// The outcome from runHook, together with every piece of text its output callback delivered,
// joined in order of arrival.
struct HookRun {
    platform::HookOutcome outcome;
    std::string output;
};

// The request is taken by value, so a caller's input, variables, limit and grace survive while
// command, arguments and output are set here. The callback captures run by reference, which holds
// because runHook returns before run is copied out.
HookRun runHelper(const std::vector<std::string>& arguments, platform::HookRequest request = {})
{
    HookRun run;
    request.command = helperCommand();
    request.arguments = arguments;
    request.output = [&run](const std::string& text) { run.output += text; };
    run.outcome = platform::runHook(request);
    return run;
}

// The UTC calendar of a moment (H. Hinnant's civil_from_days), computed
// here without the system, to check the platform's local time against.
platform::LocalTime utcAt(int64_t seconds)
{
    // Floors toward minus infinity for moments before the epoch. For -1 it gives days -1 and inDay
    // 86399, which is 1969-12-31 23:59:59.
    const int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const int64_t inDay = seconds - days * 86400;
    // Counts days from 0000-03-01, so a leap day falls at the end of its year. For seconds 0: z
    // 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, mp 10, giving 1970-01-01.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    // mp 0 to 9 are March to December; 10 and 11 are January and February, which belong to the
    // next civil year, hence the +1 on the following line.
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
    return {year,
            month,
            day,
            static_cast<int>(inDay / 3600),
            static_cast<int>(inDay % 3600 / 60),
            static_cast<int>(inDay % 60),
            0};
}

// The inverse of utcAt. It reads the fields as UTC and ignores utcOffsetMinutes, so callers
// subtract the offset themselves.
int64_t secondsOf(const platform::LocalTime& time)
{
    const int64_t year = time.year - (time.month <= 2 ? 1 : 0);
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (time.month + (time.month > 2 ? -3 : 9)) + 2) / 5 + time.day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const int64_t days = era * 146097 + dayOfEra - 719468;
    return days * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

// --- The local clock -------------------------------------------------------

TEST(FloorClock, LocalTimeIsUtcShiftedByItsOffset)
{
    struct Case {
        const char* what;
        int64_t seconds;
    };
    const Case kCases[] = {
        {"the epoch", 0},
        {"2000-02-29, a leap day of a century", 951782400},
        {"2024-12-31 23:59:59 UTC, the year's last second", 1735689599},
        {"2025-07-01 12:00 UTC, summer in the north", 1751371200},
        {"2038-01-19 03:14:08 UTC, past 32-bit time", 2147483648LL},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const platform::LocalTime local = platform::localTimeAt(c.seconds);
        // Offsets in use run from UTC-12 to UTC+14, so anything outside ±840 minutes is a wrong
        // offset.
        EXPECT_LE(std::abs(local.utcOffsetMinutes), 14 * 60);
        // Local fields read as UTC, minus the offset, must give back the moment. At the epoch
        // under UTC+8, 08:00 is 28800 s, and 28800 - 480*60 = 0.
        EXPECT_EQ(secondsOf(local) - local.utcOffsetMinutes * 60, c.seconds);
        const platform::LocalTime utc = utcAt(c.seconds - 0);
        // This checks only that the two calendar helpers undo each other, so a fault in them
        // cannot hide a fault in the floor.
        EXPECT_EQ(secondsOf(utc), c.seconds);
    }
}

TEST(FloorClock, NowIsTheClockNow)
{
    const auto before = std::chrono::system_clock::now();
    const platform::LocalTime now = platform::localTimeNow();
    const auto after = std::chrono::system_clock::now();
    // The floor's fields hold whole seconds, so the result must lie between the two readings
    // truncated to seconds.
    const int64_t seconds = secondsOf(now) - now.utcOffsetMinutes * 60;
    EXPECT_GE(seconds, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
    EXPECT_LE(seconds, std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count());
}

// --- The lock --------------------------------------------------------------

TEST(FloorLock, HeldLockIsRefusedToAnotherProcessUntilReleased)
{
    ScratchFolder folder;
    // A name with Chinese and a space checks that the lock takes UTF-8 paths.
    const std::string path = folder / ".velmora-lock-测试 名";
    platform::FileLock lock;
    const platform::LockResult taken = lock.acquire(path);
    ASSERT_EQ(taken.state, platform::LockState::Held) << taken.message;
    EXPECT_TRUE(fs::exists(fs::u8path(path)));

    const HookRun refused = runHelper({"trylock", path});
    // The helper exits with 3 only for HeldElsewhere, so exit 1 (a failure) cannot pass as a
    // refusal.
    EXPECT_EQ(refused.outcome.exitCode, 3) << refused.outcome.problem << "\n" << refused.output;
    platform::FileLock second;
    // A second FileLock in this same process is refused too, so holding is per lock object, not
    // per process.
    EXPECT_EQ(second.acquire(path).state, platform::LockState::HeldElsewhere);

    lock.release();
    // Releasing removes the lock file, as well as the lock on it.
    EXPECT_FALSE(fs::exists(fs::u8path(path))) << "the lock file stays after its release";
    const HookRun granted = runHelper({"trylock", path});
    EXPECT_EQ(granted.outcome.exitCode, 0) << granted.outcome.problem << "\n" << granted.output;
}

TEST(FloorLock, KernelLetsTheLockGoWhenItsProcessEnds)
{
    ScratchFolder folder;
    const std::string path = folder / "lock";
    // The helper ends through _Exit with the lock still taken. Exit 0 therefore means it held the
    // lock at its end.
    const HookRun died = runHelper({"lock-and-exit", path});
    ASSERT_EQ(died.outcome.exitCode, 0) << died.outcome.problem << "\n" << died.output;
    // The file must still exist, so that the acquire below succeeds because the kernel let the
    // lock go, not because nothing was there.
    ASSERT_TRUE(fs::exists(fs::u8path(path))) << "the helper never made the lock file";
    platform::FileLock lock;
    const platform::LockResult taken = lock.acquire(path);
    EXPECT_EQ(taken.state, platform::LockState::Held) << taken.message;
}

TEST(FloorLock, AFolderAtTheNameIsNoLock)
{
    ScratchFolder folder;
    const std::string path = folder / "in the way";
    fs::create_directories(fs::u8path(path));
    platform::FileLock lock;
    const platform::LockResult result = lock.acquire(path);
    EXPECT_EQ(result.state, platform::LockState::Failed);
    // The message names the path, so a user can see what stands in the way.
    EXPECT_NE(result.message.find("in the way"), std::string::npos) << result.message;
    EXPECT_FALSE(lock.held());
}

// --- Stop requests ---------------------------------------------------------

TEST(FloorStop, EachStopRequestIsCaughtAndUsedUp)
{
    // This comes before any raise: on POSIX, a signal raised while no handler is set takes its
    // default action and would end the test process.
    platform::catchStopRequests();
    EXPECT_FALSE(platform::waitForStopRequest(std::chrono::milliseconds(50))) << "a stop nobody asked for";
    for (const StopKind& kind : stopKinds()) {
        SCOPED_TRACE(kind.name);
        std::string why;
        if (!raiseStopRequest(kind, &why)) {
            // GTEST_SKIP returns from the test, so the kinds after one that cannot be raised are
            // not tried.
            GTEST_SKIP() << why;
        }
        EXPECT_TRUE(platform::waitForStopRequest(std::chrono::seconds(10)));
        // A zero wait right after a caught stop must find nothing: each request is reported once.
        EXPECT_FALSE(platform::waitForStopRequest(std::chrono::milliseconds(0))) << "the stop was not used up";
    }
}

// --- The hook --------------------------------------------------------------

TEST(FloorHook, NamesReachTheCommandExactly)
{
    struct Case {
        const char* what;
        const char* name;
        const char* unlessShell = nullptr;  // a known fault of the shell that runs the hook here
    };
    const Case kCases[] = {
        {"spaces", "hosts 2026 final.xlsx"},
        {"double quotes", "say \"hi\" there"},
        {"a single quote", "Bob's hosts"},
        {"quotes and backslashes", "C:\\dir\\\"quoted\\\\\" end\\"},
        {"ampersand and pipe", "a & calc | more"},
        {"redirections", "a > b < c >> d"},
        {"percent variables", "%PATH% and %VELMORA_FLOOR_NAME%", kCmdReadsPercents},
        {"carets and bangs", "^a^^ !PATH! ^"},
        {"shell expansions", "$(id) `id` $HOME ; id"},
        {"parentheses", "(a) && (b) || c"},
        {"Chinese", "机房 主机清单（第二版）.xlsx"},
        {"empty", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.unlessShell && shellHasFault(c.unlessShell)) {
            // This only prints a line in gtest's style. The case is passed over, and the test does
            // not count as skipped.
            std::printf("[ SKIPPED  ] %s: the shell here %s\n", c.what, c.unlessShell);
            continue;
        }
        platform::HookRequest request;
        // The name travels by three channels (argument, environment variable, standard input), and
        // the helper reports each in hex, so the comparison is byte for byte. The empty name must
        // still arrive as an argument of its own.
        request.input = std::string("{\"workbook\": \"") + c.name + "\"}";
        request.variables = {std::string("VELMORA_FLOOR_NAME=") + c.name};
        const HookRun run = runHelper({"report", c.name, "second word"}, request);
        EXPECT_TRUE(run.outcome.started);
        EXPECT_EQ(run.outcome.problem, "");
        EXPECT_EQ(run.output, "arg " + hexOf(c.name) + "\narg " + hexOf("second word") + "\nenv " + hexOf(c.name) +
                                  "\nin " + hexOf(request.input) + "\n");
    }
}

TEST(FloorHook, ExitStatusIsTold)
{
    // The exit mode returns atoi of "7".
    const HookRun run = runHelper({"exit", "7"});
    EXPECT_EQ(run.outcome.exitCode, 7);
    EXPECT_EQ(run.outcome.problem, "exited with status 7");
}

// The pid line the helper prints first, once the relay has it.
int pidIn(const std::string& output)
{
    const size_t at = output.find("pid ");
    // Returns 0 while no "pid " has arrived, which callers read as "not yet".
    return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + 4);
}

TEST(FloorHook, TimeLimitEndsTheCommandAndWhatItStarted)
{
    platform::HookRequest request;
    // The helper sleeps 60 s, so only the 1500 ms limit, plus up to 500 ms of grace, can end it.
    // The 30 s bound separates the two.
    request.limit = std::chrono::milliseconds(1500);
    request.grace = std::chrono::milliseconds(500);
    const auto started = std::chrono::steady_clock::now();
    const HookRun run = runHelper({"sleep", "60000"}, request);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(run.outcome.timedOut);
    EXPECT_EQ(run.outcome.problem, "ran longer than 1500 ms and was ended");
    EXPECT_LT(took, std::chrono::seconds(30));
    const int pid = pidIn(run.output);
    ASSERT_GT(pid, 0) << "the helper never said its pid: " << run.output;
    // The helper is started through the shell, so its pid is not the one runHook waited for. Its
    // ending shows that the whole process tree was ended.
    EXPECT_TRUE(processEndsWithin(pid, std::chrono::seconds(10))) << "the helper (started by the shell) still runs";
}

TEST(FloorHook, StopRequestEndsTheCommand)
{
    platform::catchStopRequests();
    std::string cannot;
    // A first raise, waited out before the hook, shows that stops are caught here and leaves none
    // pending, so the only one the hook can see is the stopper's.
    if (!raiseStopRequest(stopKinds().front(), &cannot)) {
        GTEST_SKIP() << cannot;
    }
    ASSERT_TRUE(platform::waitForStopRequest(std::chrono::seconds(10)));
    std::atomic<int> pid{0};
    std::string output;
    platform::HookRequest request;
    request.command = helperCommand();
    request.arguments = {"sleep", "60000"};
    // This runs on runHook's thread. pid is atomic because the stopper thread polls it, while
    // output is touched only here.
    request.output = [&](const std::string& text) {
        output += text;
        pid = pidIn(output);
    };
    std::string why;
    std::atomic<bool> raised{false};
    std::thread stopper([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The stop is raised once the helper has said its pid, or after 20 s regardless, so the
        // hook is surely running the helper when the stop comes.
        while (pid == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        raised = raiseStopRequest(stopKinds().front(), &why);
    });
    const platform::HookOutcome outcome = platform::runHook(request);
    // Joined before raised is read, so the stopper's result and why are final.
    stopper.join();
    ASSERT_TRUE(raised) << why;
    EXPECT_TRUE(outcome.stopped) << outcome.problem << "\n" << output;
    EXPECT_EQ(outcome.problem, "was ended by a stop request");
    ASSERT_GT(pid.load(), 0);
    EXPECT_TRUE(processEndsWithin(pid, std::chrono::seconds(10)));
}

// --- The terminal ----------------------------------------------------------

TEST(FloorTerminal, ChineseTextArrivesAsUtf8)
{
    const std::string text = "工作表“机房 一”: 192.168.1.1 不可达";
    const HookRun run = runHelper({"print", text});
    // The helper writes the text to standard error and then the terminal line to standard output.
    // Both arriving, in that order, means the output callback gets both streams.
    EXPECT_EQ(run.outcome.problem, "");
    // Standard output is the hook's pipe, not a terminal.
    EXPECT_EQ(run.output, text + "\nno terminal");
}

TEST(FloorTerminal, APipeHasNoSize)
{
    // The test's own output is collected by its runner, never a terminal.
    if (platform::isTerminal(platform::Stream::Output)) {
        GTEST_SKIP() << "standard output is a terminal here";
    }
    // A stream that is not a terminal reports 0 columns.
    EXPECT_EQ(platform::terminalSize(platform::Stream::Output).columns, 0);
}

// --- Files -----------------------------------------------------------------

TEST(FloorFiles, NamesWithChineseAndSpacesAndLongPathsAreRead)
{
    struct Case {
        const char* what;
        std::vector<std::string> folders;
        const char* name;
    };
    // Each folder name is 60 'x', a space and one Chinese character. Four of them, plus the file
    // name and the scratch path, exceed 260 characters.
    const std::string longName(60, 'x');
    const Case kCases[] = {
        {"Chinese and spaces", {"网络 设备"}, "主机 清单 2026.xlsx"},
        {"past MAX_PATH (260)",
         {longName + " 一", longName + " 二", longName + " 三", longName + " 四"},
         "机房 主机.xlsx"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch;
        std::string folder = scratch / "";
        for (const std::string& name : c.folders) {
            folder = (fs::u8path(folder) / fs::u8path(name)).u8string();
        }
        makeFolders(folder);
        const std::string path = (fs::u8path(folder) / fs::u8path(c.name)).u8string();
        const std::string contents = "PK\x03\x04 not a real workbook, but bytes to read back";
        writeWholeFile(path, contents);

        const platform::OpenedFile opened = platform::openForReading(path);
        ASSERT_GE(opened.fd, 0) << opened.message;
        // fdopen takes over the descriptor, so the fclose below closes it, and no closeFile is
        // needed.
        std::FILE* file = fdopen(opened.fd, "rb");
        ASSERT_NE(file, nullptr);
        // The buffer is 16 bytes longer than the contents, so a file longer than expected shows up
        // as a mismatch instead of being cut to size.
        std::string read(contents.size() + 16, '\0');
        read.resize(std::fread(read.data(), 1, read.size(), file));
        std::fclose(file);
        EXPECT_EQ(read, contents);
    }
}

TEST(FloorFiles, AReadWorkbookMayBeWrittenAndRenamedMeanwhile)
{
    // What the user's spreadsheet program does to a workbook a sweep reads.
    ScratchFolder scratch;
    const std::string path = scratch / "主机 清单.xlsx";
    writeWholeFile(path, "before");
    const platform::OpenedFile opened = platform::openForReading(path);
    ASSERT_GE(opened.fd, 0) << opened.message;
    writeWholeFile(path, "saved by the spreadsheet program");
    std::error_code error;
    // The rename must succeed while opened.fd still holds the file. closeFile comes only after it.
    fs::rename(fs::u8path(path), fs::u8path(scratch / "renamed.xlsx"), error);
    EXPECT_FALSE(error) << error.message();
    platform::closeFile(opened.fd);
}

TEST(FloorFiles, AMissingFileIsNamedInTheError)
{
    ScratchFolder scratch;
    const platform::OpenedFile opened = platform::openForReading(scratch / "没有 这个.xlsx");
    EXPECT_EQ(opened.fd, -1);
    // Besides returning -1, the failure keeps the system's error code, so callers can tell a
    // missing file from other failures.
    EXPECT_EQ(opened.systemError, ENOENT);
    EXPECT_NE(opened.message.find("没有 这个.xlsx"), std::string::npos) << opened.message;
}

}  // namespace
