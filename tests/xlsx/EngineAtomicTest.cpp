#include "tests/support/Files.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "xlsx/AtomicFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

// A writer that writes text and succeeds.
xlsx::FileWriter writing(const std::string& text)
{
    return [text](int fd, xlsx::Error& e) {
        if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            e = {xlsx::ErrorCode::Io, "short write", {}, -1};
            return false;
        }
        return true;
    };
}

mode_t modeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

bool lockHeld(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return held;
}

bool waitUntil(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(AtomicFile, OnlyOurOwnLeftoversOfEndedWritersAreRemoved)
{
    const std::string dead = std::to_string(deadProcessId());
    struct Case {
        std::string name;
        bool locked;  // a writer of this process still holds it
        bool removed;
    };
    const Case kCases[] = {
        {".velmora-a1B2c3d4E5f6", false, true},                // ours, its writer gone
        {".velmora-" + dead + ".a1B2c3", false, true},         // an earlier version's name
        {".velmora-" + dead + ".a1B2c3.Z9y8X7", false, true},  // and libzip's file inside it
        {".velmora-a1B2c3d4E5f7", true, false},                // a writer still at work
        {".velmora-" + dead + ".a1B2c4", true, false},         // whatever its name says of its process
        {".velmora-" + dead + ".a1B2", false, false},          // not a name we make
        {".velmora-" + dead + ".a1B2c3.notes", false, false},
        {".velmora-.a1B2c3", false, false},
        {".velmora-notes", false, false},
        {"velmora-" + dead + ".a1B2c3", false, false},
        {"hosts.xlsx", false, false},
    };
    TempDir dir;
    std::vector<int> held;
    for (const Case& c : kCases) {
        writeFile(dir / c.name, "x");
        if (c.locked) {
            held.push_back(::open((dir / c.name).c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
        }
    }
    // Somebody else's file of the same shape is never touched.
    const std::string foreign = ".velmora-f0f0f0f0f0f0";
    writeFile(dir / foreign, "x");
    const bool canChown = geteuid() == 0 && chown((dir / foreign).c_str(), kNobody, kNobody) == 0;

    xlsx::removeLeftoverTemporaries(dir.path().string());

    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(access((dir / c.name).c_str(), F_OK) != 0, c.removed);
    }
    if (canChown) {
        EXPECT_EQ(access((dir / foreign).c_str(), F_OK), 0);
    }
    for (const int fd : held) {
        ::close(fd);
    }
}

// A sweep in a container, or on another machine sharing the folder, has
// process ids of its own: its temporary file stays while it holds it.
TEST(AtomicFile, AWriterInAnotherPidNamespaceKeepsItsFile)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a process in a PID namespace of its own";
    }
    TempDir dir;
    // The name carries a process id that is gone here.
    const std::string temp = dir / (".velmora-" + std::to_string(deadProcessId()) + ".a1B2c3");
    writeFile(temp, "half a workbook");
    ChildProcess writer = ChildProcess::startProgram(
        {"unshare", "--pid", "--fork", "--kill-child", "flock", "--exclusive", temp, "sleep", "600"});
    ASSERT_TRUE(writer.started());
    ASSERT_TRUE(waitUntil([&] { return lockHeld(temp); }));

    xlsx::removeLeftoverTemporaries(dir.path().string());
    EXPECT_EQ(access(temp.c_str(), F_OK), 0) << "the live writer's file was removed";

    ::kill(writer.pid(), SIGKILL);
    writer.finish();
    ASSERT_TRUE(waitUntil([&] { return !lockHeld(temp); }));
    xlsx::removeLeftoverTemporaries(dir.path().string());
    EXPECT_NE(access(temp.c_str(), F_OK), 0) << "the ended writer's file stayed";
}

TEST(AtomicFile, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    TempDir dir;
    const std::string path = dir / "hosts-20261215.xlsx";
    writeFile(path, "an earlier result");
    const xlsx::Error error = xlsx::writeAtomically(
        path,
        [](int fd, xlsx::Error& e) {
            EXPECT_EQ(::write(fd, "half", 4), 4);
            e = {xlsx::ErrorCode::Io, "the disk is full", {}, -1};
            return false;
        },
        xlsx::kNewFilePermissions);
    EXPECT_EQ(error.code, xlsx::ErrorCode::Io);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"hosts-20261215.xlsx"});
    EXPECT_EQ(readFile(path), "an earlier result");
}

// A writer killed halfway leaves nothing: the file has no name until it is
// complete.
TEST(AtomicFile, AKilledWriterLeavesNoFile)
{
    TempDir dir;
    const std::string path = dir / "hosts-20261215.xlsx";
    const std::string ready = dir / "ready";
    writeFile(path, "an earlier result");
    ChildProcess writer = ChildProcess::startFunction([&]() -> int {
        xlsx::writeAtomically(
            path,
            [&](int fd, xlsx::Error&) {
                const std::string half(1 << 20, 'x');
                if (::write(fd, half.data(), half.size()) < 0) {
                    return false;
                }
                writeFile(ready, "");
                ::pause();
                return false;
            },
            xlsx::kNewFilePermissions);
        return 0;
    });
    ASSERT_TRUE(writer.started());
    ASSERT_TRUE(waitUntil([&] { return access(ready.c_str(), F_OK) == 0; }));
    ::kill(writer.pid(), SIGKILL);
    writer.finish();
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"hosts-20261215.xlsx", "ready"}));
    EXPECT_EQ(readFile(path), "an earlier result");
}

// The new file's mode is the one asked for, less the umask: never the mode of
// what stood at the name (a planted file's 0666 would make our data
// world-writable), never through a link, never set-uid or set-gid. A link is
// replaced as a name and its target keeps its mode and content.
TEST(AtomicFile, TheModeIsTheOneAskedForNeverTheReplacedFiles)
{
    const mode_t mask = [] {
        const mode_t current = ::umask(022);
        ::umask(current);
        return current;
    }();
    struct Case {
        const char* existing;  // what stands at the name before the save
        mode_t mode;           // of what stands there, or of the link's target
        mode_t asked;
    };
    const Case kCases[] = {
        {"nothing", 0, 0640},  {"file", 0600, 0640},   {"file", 0666, 0640},
        {"file", 0777, 0666},  {"file", 06755, 06755},  // set-uid asked for, or standing there: never given
        {"link", 06755, 0600},                          // a link to a set-uid program
        {"link", 0666, 0640},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.existing) + " " + std::to_string(c.mode) + " asked " + std::to_string(c.asked));
        TempDir dir;
        const std::string path = dir / "hosts-20261215.xlsx";
        const std::string target = dir / "target";
        if (std::string(c.existing) == "file") {
            writeFile(path, "earlier");
            ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        } else if (std::string(c.existing) == "link") {
            writeFile(target, "a program");
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        }
        const xlsx::Error error = xlsx::writeAtomically(path, writing("new"), c.asked);
        ASSERT_TRUE(error.ok()) << error.toString();
        EXPECT_TRUE(S_ISREG(modeOf(path)));
        EXPECT_EQ(modeOf(path) & 07777, c.asked & 0777 & ~mask);
        EXPECT_EQ(readFile(path), "new");
        if (std::string(c.existing) == "link") {
            EXPECT_EQ(modeOf(target) & 07777, c.mode);
            EXPECT_EQ(readFile(target), "a program");
        }
    }
}

// A link at an output's name that leads nowhere, not even to a folder, has
// nothing to write into: it is replaced like any link, and nothing is made
// where it pointed.
TEST(AtomicFile, AnOutputLinkIntoAMissingFolderIsReplaced)
{
    TempDir dir;
    const std::string path = dir / "r.csv";
    const std::string missing = dir / "gone" / "r.csv";
    ASSERT_EQ(::symlink(missing.c_str(), path.c_str()), 0);
    ASSERT_TRUE(xlsx::checkOutput(path).ok());
    const xlsx::Error error = xlsx::writeOutput(path, writing("report"));
    ASSERT_TRUE(error.ok()) << error.toString();
    EXPECT_TRUE(S_ISREG(modeOf(path)));
    EXPECT_EQ(readFile(path), "report");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"r.csv"});
}

// In a folder shared with a group, another member watches for our temporary
// name and swaps a link to one of our files in at it, over and over. The
// save may fail, but never gives that file our mode or our data, and what it
// reports as saved is our file.
TEST(AtomicFile, ALinkSwappedInAtTheTemporaryNameGetsNothing)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the swapping as another user";
    }
    TempDir dir;
    const std::string shared = dir / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chown(shared.c_str(), 0, kNobody), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0770), 0);
    const std::string victim = dir / "bashrc";
    writeFile(victim, "secrets");
    ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
    const std::string watching = shared + "/watching";

    ChildProcess swapper = ChildProcess::startFunction([&]() -> int {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
            return 90;
        }
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, shared.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
            return 91;
        }
        ::close(::open(watching.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t n = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                const std::string name = event->len > 0 ? event->name : "";
                if (name.rfind(".velmora-", 0) == 0) {
                    const std::string swap = shared + "/.swap";
                    ::symlink(victim.c_str(), swap.c_str());
                    ::rename(swap.c_str(), (shared + "/" + name).c_str());
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    });
    ASSERT_TRUE(swapper.started());
    if (!waitUntil([&] { return access(watching.c_str(), F_OK) == 0; })) {
        ::kill(swapper.pid(), SIGKILL);
        FAIL() << "the swapping never started: " << swapper.finish().describe();
    }

    const std::string path = shared + "/hosts-20261215.xlsx";
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE(run);
        const xlsx::Error error = xlsx::writeAtomically(path, writing("result " + std::to_string(run)),
                                                        xlsx::kNewFilePermissions);
        if (error.ok()) {
            EXPECT_TRUE(S_ISREG(modeOf(path)));
            EXPECT_EQ(readFile(path), "result " + std::to_string(run));
        }
    }
    ::kill(swapper.pid(), SIGKILL);
    swapper.finish();
    EXPECT_EQ(modeOf(victim) & 07777, 0600);
    EXPECT_EQ(readFile(victim), "secrets");
}

}  // namespace
