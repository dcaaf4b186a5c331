// What velmora-sweep leaves on disk when things go wrong around the dated
// file: kills, a full disk, failed writes, two sweeps of one workbook. Only
// loopback addresses are probed.
#include "sweep/WorkbookLock.h"
#include "tests/cli/CliTestSupport.h"
#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kSweep = VELMORA_SWEEP_BINARY;

class DataSafety : public testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root: raw ICMP to 127.0.0.1, and a private tmpfs for the full disk";
        }
    }
};

// A sheet of count loopback addresses in column A.
std::string loopbackLayout(int count)
{
    std::string cells;
    for (int i = 1; i <= count; ++i) {
        cells += (i > 1 ? ", " : "") + std::string("\"A") + std::to_string(i) + "\": \"127.0." +
                 std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "\"";
    }
    return "[[\"Hosts\", {" + cells + "}]]";
}

std::vector<std::string> leftovers(const TempDir& dir)
{
    std::vector<std::string> found;
    for (const std::string& name : dir.entries()) {
        if (name.rfind(".velmora-", 0) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// Every address cell white: the complete result of a sweep of loopbackLayout.
bool isCompleteResult(const std::string& path, int count)
{
    CellMap cells;
    std::string why;
    if (!readWorkbook(path, &cells, &why) || static_cast<int>(cells.size()) != count) {
        return false;
    }
    for (const auto& [where, cell] : cells) {
        if (cell.fill != "white") {
            return false;
        }
    }
    return true;
}

TEST_F(DataSafety, KilledAtAnyMomentLeavesTheEarlierResultOrTheNewOne)
{
    constexpr int kAddresses = 600;
    constexpr int kKills = 24;
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    const std::string dated = dir / ("hosts-" + dateStamp() + ".xlsx");
    ASSERT_TRUE(makeWorkbook("layout", hosts, {loopbackLayout(kAddresses)}));
    const std::string chosenBytes = readFile(hosts);
    // The earlier result of the same day, and how long a whole sweep takes.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(runProcess({kSweep, hosts, "--sheets", "all"}).exitCode, 0);
    const double whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(isCompleteResult(dated, kAddresses));
    const std::string earlier = readFile(dated);

    std::mt19937 random(20261215);
    std::uniform_real_distribution<double> moment(0.0, whole * 1.2);
    int completed = 0;
    for (int k = 0; k < kKills; ++k) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f", moment(random));
        SCOPED_TRACE(std::string("killed after ") + seconds + " s");
        const ProcessResult r = runProcess({"timeout", "-s", "KILL", seconds, kSweep, hosts, "--sheets", "all"});
        completed += r.exitCode == 0 ? 1 : 0;
        EXPECT_EQ(readFile(hosts), chosenBytes);
        const std::string now = readFile(dated);
        EXPECT_TRUE(now == earlier || isCompleteResult(dated, kAddresses)) << "a damaged dated file";
    }
    // A killed writer's temporary file is removed by the next sweep that saves.
    ASSERT_EQ(runProcess({kSweep, hosts, "--sheets", "all"}).exitCode, 0);
    EXPECT_TRUE(leftovers(dir).empty());
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{fs::path(dated).filename().string(), "hosts.xlsx"}));
    EXPECT_LT(completed, kKills) << "no run was killed in time";
}

TEST_F(DataSafety, FailedWritesAreReportedAndKeepTheEarlierResult)
{
    struct Case {
        const char* name;
        std::vector<std::string> wrapper;  // run velmora-sweep under this
        bool fillTheDisk;
        const char* reason;
    };
    const Case kCases[] = {
        {"the disk is full", {}, true, "No space left on device"},
        {"flushing the new file fails",
         {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:error=EIO"},
         false,
         "cannot flush the new file: Input/output error"},
    };
    TempDir source;
    ASSERT_TRUE(makeWorkbook("layout", source / "hosts.xlsx", {loopbackLayout(40)}));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A private mount of a small file system, gone when the shell ends:
        // the checks run inside it and report what they saw. The program's
        // messages go to a file outside it, where there is room.
        TempDir dir;
        TempDir logs;
        const std::string dated = "hosts-" + dateStamp() + ".xlsx";
        std::string wrapper;
        for (const std::string& part : c.wrapper) {
            wrapper += part + " ";
        }
        const std::string script = "set -e; mount -t tmpfs -o size=2m velmora-test \"$1\"; cd \"$1\";"
                                   "cp \"$2\" hosts.xlsx; echo 'an earlier result' > " +
                                   dated + ";" + (c.fillTheDisk ? "cat /dev/zero > fill 2>/dev/null || true;" : "") +
                                   "status=0; " + wrapper +
                                   "\"$3\" hosts.xlsx --sheets all >/dev/null 2>\"$4\" || status=$?;"
                                   "echo \"status=$status\"; cmp -s hosts.xlsx \"$2\" && echo chosen-intact;"
                                   "grep -qx 'an earlier result' " +
                                   dated +
                                   " && echo earlier-intact;"
                                   "ls -A | grep '^\\.velmora-' || echo no-leftovers; cat \"$4\"";
        const ProcessResult r = runProcess({"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                                            dir.path().string(), source / "hosts.xlsx", kSweep, logs / "err"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("status=1\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("chosen-intact\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("earlier-intact\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("no-leftovers\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("velmora-sweep: saving the dated copy failed: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
    }
}

// One sweep per dated name: also when an editor saved the workbook meanwhile
// by renaming a new file over it, which gives the name another inode. The
// first sweep then ends without a copy, since its workbook is gone.
TEST_F(DataSafety, ASecondSweepOfTheSameWorkbookIsRefusedAtOnce)
{
    struct Case {
        const char* name;
        bool replaceFirst;  // rename a new copy over the workbook before the second starts
    };
    const Case kCases[] = {
        {"the same file", false},
        {"replaced by an editor's save", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string hosts = dir / "hosts.xlsx";
        ASSERT_TRUE(makeWorkbook("layout", hosts, {loopbackLayout(4)}));
        ASSERT_TRUE(makeWorkbook("layout", dir / "saved.xlsx", {loopbackLayout(4)}));
        // Two requests a second keep the first sweep busy for a few seconds.
        std::atomic<bool> probing{false};
        ProcessResult first;
        std::thread firstRun([&] {
            first = runProcess({kSweep, hosts, "--sheets", "all", "--rate", "2", "--progress"},
                               [&](const std::string& err) {
                                   if (err.find("正在处理") != std::string::npos) {
                                       probing = true;
                                   }
                                   return 0;
                               });
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!probing && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (c.replaceFirst) {
            std::filesystem::rename(dir / "saved.xlsx", hosts);
        }
        const ProcessResult second = runProcess({kSweep, hosts, "--sheets", "all"});
        firstRun.join();
        ASSERT_TRUE(probing) << first.err;

        EXPECT_EQ(second.exitCode, 1) << second.err;
        EXPECT_NE(second.err.find("another sweep of " + hosts + " is running"), std::string::npos) << second.err;
        EXPECT_EQ(second.out.find("Pinging"), std::string::npos) << second.out;
        const std::string dated = dir / ("hosts-" + dateStamp() + ".xlsx");
        if (c.replaceFirst) {
            EXPECT_EQ(first.exitCode, 1) << first.err;
            EXPECT_NE(first.err.find("while it was being swept; nothing was saved"), std::string::npos) << first.err;
            EXPECT_FALSE(std::filesystem::exists(dated));
        } else {
            EXPECT_EQ(first.exitCode, 0) << first.err;
            EXPECT_TRUE(isCompleteResult(dated, 4));
        }
    }
}

// The stop signals are blocked before anything else in main: a stop that
// comes while the workbook is still being read is taken by the sweep's own
// wait, which says that nothing was written.
TEST_F(DataSafety, AStopAtStartUpSaysWhatItLeft)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const std::string hosts = dir / "hosts.xlsx";
        ASSERT_TRUE(makeWorkbook("layout", hosts, {loopbackLayout(2)}));
        ChildProcess sweep = ChildProcess::startProgram({kSweep, hosts, "--sheets", "all"});
        ASSERT_TRUE(sweep.started());
        const std::string status = "/proc/" + std::to_string(sweep.pid()) + "/status";
        const auto blocked = [&] {
            std::ifstream in(status);
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind("SigBlk:", 0) == 0) {
                    return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
                }
            }
            return false;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!blocked() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ::kill(sweep.pid(), signal);
        const ProcessResult r = sweep.finish();
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_NE(r.err.find("interrupted; nothing was written"), std::string::npos) << r.err;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"hosts.xlsx"});
    }
}

// A step that fails after the dated copy replaced the earlier one is
// reported as what it is, with its own status; one that fails when nothing
// was saved is a plain failure.
TEST_F(DataSafety, AFailureAfterTheSaveIsToldApartFromNothingSaved)
{
    struct Case {
        const char* name;
        const char* shell;        // run with the program as $0, the workbook as $1, the report as $2
        bool removeReportFolder;  // while the sweep probes
        int status;
        const char* says;
        bool saved;
    };
    const Case kCases[] = {
        {"standard output on a full device", "exec \"$0\" \"$1\" --sheets all > /dev/full", false, 4,
         "was saved, but cannot write standard output: No space left on device", true},
        {"the report's folder gone", "exec \"$0\" \"$1\" --sheets all --rate 2 --progress --report \"$2\"", true, 4,
         "was saved, but the report could not be written", true},
        {"nothing saved, output on a full device", "exec \"$0\" \"$1\" --list-sheets > /dev/full", false, 1,
         "velmora-sweep: cannot write standard output: No space left on device", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string hosts = dir / "hosts.xlsx";
        const fs::path reports = dir / "reports";
        fs::create_directory(reports);
        ASSERT_TRUE(makeWorkbook("layout", hosts, {loopbackLayout(2)}));
        const ProcessResult r = runProcess(
            {"sh", "-c", c.shell, kSweep, hosts, (reports / "r.csv").string()}, [&](const std::string& err) {
                if (c.removeReportFolder && err.find("正在处理") != std::string::npos && fs::exists(reports)) {
                    fs::rename(reports, dir / "moved");
                }
                return 0;
            });
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(isCompleteResult(dir / ("hosts-" + dateStamp() + ".xlsx"), 2), c.saved);
    }
}

// --- what stands at the names a sweep writes -----------------------------------

constexpr uid_t kNobody = 65534;

// What a user of the folder may have put at a name before the sweep. The
// links lead into a folder of their own: to a file of root's, or to a copy
// of /dev/null made there with mknod (never the real one).
enum class Plant {
    Nothing,
    FileByOther0666,
    FileByOther0777,
    LinkByOtherToFile,
    LinkByOtherToDevice,
    LinkBySweeperToFile,
    LinkBySweeperToDevice,
    Fifo,
    CharDevice,
    Directory,
};

struct Planted {
    std::string secret;  // a file of root's that a link may lead to
    std::string device;  // the copy of /dev/null that a link may lead to
};

::testing::AssertionResult plant(Plant what, const std::string& path, const Planted& targets)
{
    const auto fileOfNobody = [&](mode_t mode) {
        writeFile(path, "planted\n");
        return ::chown(path.c_str(), kNobody, kNobody) == 0 && ::chmod(path.c_str(), mode) == 0;
    };
    const auto linkTo = [&](const std::string& target, uid_t owner) {
        return ::symlink(target.c_str(), path.c_str()) == 0 && ::lchown(path.c_str(), owner, owner) == 0;
    };
    bool done = true;
    switch (what) {
    case Plant::Nothing:
        break;
    case Plant::FileByOther0666:
        done = fileOfNobody(0666);
        break;
    case Plant::FileByOther0777:
        done = fileOfNobody(0777);
        break;
    case Plant::LinkByOtherToFile:
        done = linkTo(targets.secret, kNobody);
        break;
    case Plant::LinkByOtherToDevice:
        done = linkTo(targets.device, kNobody);
        break;
    case Plant::LinkBySweeperToFile:
        done = linkTo(targets.secret, 0);
        break;
    case Plant::LinkBySweeperToDevice:
        done = linkTo(targets.device, 0);
        break;
    case Plant::Fifo:
        done = ::mkfifo(path.c_str(), 0644) == 0;
        break;
    case Plant::CharDevice:
        done = ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
        break;
    case Plant::Directory:
        done = ::mkdir(path.c_str(), 0755) == 0;
        break;
    }
    return done ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << std::strerror(errno);
}

mode_t typeOf(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

mode_t plantedType(Plant what)
{
    switch (what) {
    case Plant::Nothing:
        return 0;
    case Plant::FileByOther0666:
    case Plant::FileByOther0777:
        return S_IFREG;
    case Plant::Fifo:
        return S_IFIFO;
    case Plant::CharDevice:
        return S_IFCHR;
    case Plant::Directory:
        return S_IFDIR;
    default:
        return S_IFLNK;
    }
}

// What a sweep leaves at a name.
enum class Left {
    OurFile,    // a regular file of root's with the mode of the outcome
    AsPlanted,  // what was planted, of the same type, as it was
    Nothing,
};

struct Outcome {
    int status;
    const char* says;  // found in standard error
    Left left;
    mode_t mode;  // OurFile's
};

// The workbook is 0640 and the umask 022: the dated copy is 0640 (never more
// than the workbook), the report 0644, whatever stood at their names. Only a
// regular file, a link (never its target) or nothing is replaced; a report
// name that is a device or a FIFO, or a link to one that may be followed, is
// written into; the lock follows a link only by the rule, locks only a
// regular file, and says what stands in its way.
TEST_F(DataSafety, WhatStandsAtTheDatedReportAndLockNamesDecidesTheOutcome)
{
    const char* kRefused = "refused to follow the link";
    struct Case {
        const char* what;
        Plant plant;
        Outcome dated;
        Outcome report;
        Outcome lock;
    };
    const Case kCases[] = {
        {"nothing",
         Plant::Nothing,
         {0, "", Left::OurFile, 0640},
         {0, "", Left::OurFile, 0644},
         {0, "", Left::Nothing, 0}},
        {"a file 0666 of another user's",
         Plant::FileByOther0666,
         {0, "", Left::OurFile, 0640},
         {0, "", Left::OurFile, 0644},
         {0, "", Left::Nothing, 0}},
        {"a file 0777 of another user's",
         Plant::FileByOther0777,
         {0, "", Left::OurFile, 0640},
         {0, "", Left::OurFile, 0644},
         {0, "", Left::Nothing, 0}},
        {"another user's link to a file of root's",
         Plant::LinkByOtherToFile,
         {0, "", Left::OurFile, 0640},
         {0, "", Left::OurFile, 0644},
         {1, kRefused, Left::AsPlanted, 0}},
        {"another user's link to a device",
         Plant::LinkByOtherToDevice,
         {0, "", Left::OurFile, 0640},
         {2, kRefused, Left::AsPlanted, 0},
         {1, kRefused, Left::AsPlanted, 0}},
        {"the sweeper's link to a file",
         Plant::LinkBySweeperToFile,
         {0, "", Left::OurFile, 0640},
         {0, "", Left::OurFile, 0644},
         {0, "", Left::AsPlanted, 0}},
        {"the sweeper's link to a device",
         Plant::LinkBySweeperToDevice,
         {0, "", Left::OurFile, 0640},
         {0, "", Left::AsPlanted, 0},
         {1, "is a character device", Left::AsPlanted, 0}},
        {"a FIFO",
         Plant::Fifo,
         {1, "a FIFO owned by root stands at the dated name", Left::AsPlanted, 0},
         {0, "", Left::AsPlanted, 0},
         {1, "is a FIFO owned by root", Left::AsPlanted, 0}},
        {"a character device",
         Plant::CharDevice,
         {1, "a character device stands at the dated name", Left::AsPlanted, 0},
         {0, "", Left::AsPlanted, 0},
         {1, "is a character device", Left::AsPlanted, 0}},
        {"a directory",
         Plant::Directory,
         {1, "a folder stands at the dated name", Left::AsPlanted, 0},
         {2, "is a folder", Left::AsPlanted, 0},
         {1, "is a directory owned by root", Left::AsPlanted, 0}},
    };
    enum Name { kDated, kReport, kLock };
    for (const Case& c : kCases) {
        for (const Name name : {kDated, kReport, kLock}) {
            const Outcome& expected = name == kDated ? c.dated : name == kReport ? c.report : c.lock;
            SCOPED_TRACE(std::string(c.what) + " at the " +
                         (name == kDated    ? "dated"
                          : name == kReport ? "report"
                                            : "lock") +
                         " name");
            TempDir dir;
            const std::string hosts = dir / "hosts.xlsx";
            ASSERT_TRUE(makeWorkbook("layout", hosts, {loopbackLayout(2)}));
            ASSERT_EQ(::chmod(hosts.c_str(), 0640), 0);
            const std::string dated = dir / ("hosts-" + dateStamp() + ".xlsx");
            const std::string report = dir / "r.csv";
            const std::string lock = dir / WorkbookLock::fileNameFor(dated);
            const std::string at = name == kDated ? dated : name == kReport ? report : lock;
            const fs::path elsewhere = dir / "elsewhere";
            fs::create_directory(elsewhere);
            const Planted targets{elsewhere / "secret", elsewhere / "null"};
            writeFile(targets.secret, "secret\n");
            ASSERT_EQ(::chmod(targets.secret.c_str(), 0600), 0);
            ASSERT_EQ(::mknod(targets.device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
            ASSERT_TRUE(plant(c.plant, at, targets));
            // A FIFO is written into only while somebody reads it.
            const int reader = c.plant == Plant::Fifo && name == kReport
                                   ? ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                                   : -1;

            const ProcessResult r = runProcess(
                {"sh", "-c", "umask 022; exec \"$0\" \"$@\"", kSweep, hosts, "--sheets", "all", "--report", report});
            EXPECT_EQ(r.exitCode, expected.status) << r.describe();
            EXPECT_NE(r.err.find(expected.says), std::string::npos) << r.err;
            if (expected.left == Left::OurFile) {
                struct stat info {};
                ASSERT_EQ(::lstat(at.c_str(), &info), 0);
                EXPECT_TRUE(S_ISREG(info.st_mode));
                EXPECT_EQ(info.st_mode & 07777, expected.mode);
                EXPECT_EQ(info.st_uid, 0u);
            } else if (expected.left == Left::AsPlanted) {
                EXPECT_EQ(typeOf(at), plantedType(c.plant));
            } else {
                EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
            }
            if (reader >= 0) {
                char text[64] = {};
                EXPECT_GT(::read(reader, text, sizeof text - 1), 0) << "nothing was written into the FIFO";
                EXPECT_EQ(std::string(text).rfind("sheet,cell,text,verdict", 0), 0u) << text;
                ::close(reader);
            }
            // Where the links lead stays as it was.
            EXPECT_EQ(readFile(targets.secret), "secret\n");
            EXPECT_EQ(typeOf(targets.device), static_cast<mode_t>(S_IFCHR));
            struct stat secret {};
            ASSERT_EQ(::stat(targets.secret.c_str(), &secret), 0);
            EXPECT_EQ(secret.st_mode & 07777, 0600u);
        }
    }
}

// A link at the workbook's name is followed only when it belongs to the
// sweeping user or to the owner of the workbook it leads to (or is root's in a
// folder only root may change): in a folder the sweeping user shares with
// others, a member's link to a third user's workbook would otherwise give
// the member a copy of it. The folder is not sticky, so the kernel's own
// rule for links (fs.protected_symlinks) does not decide.
TEST_F(DataSafety, ALinkAtTheWorkbooksNameIsFollowedOnlyByTheRule)
{
    constexpr uid_t kThrowaway = 4242;  // a user without a name
    const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    struct Case {
        const char* what;
        bool sweepAsNobody;
        uid_t linkOwner;
        uid_t workbookOwner;
        bool inRootsFolder;  // the link lies in a folder of root's that no one else may write
        const char* says;    // empty: followed, the sheets are listed
    };
    const Case kCases[] = {
        {"a member's link to a third user's workbook", true, kThrowaway, 0, false,
         "refused to follow the link shared/hosts.xlsx (owned by uid 4242) to shared/../private/hosts.xlsx (owned by "
         "root): "
         "a link is followed only when it belongs to this user (nobody) or to the owner of the file it leads to"},
        {"the same, swept by root", false, kNobody, kThrowaway, false,
         "refused to follow the link shared/hosts.xlsx (owned by nobody) to shared/../private/hosts.xlsx (owned by uid "
         "4242)"},
        {"a link to the link owner's own workbook", true, kThrowaway, kThrowaway, false, ""},
        {"the sweeping user's own link", true, kNobody, 0, false, ""},
        {"root's link in root's folder", true, 0, kThrowaway, true, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path shared = dir / "shared";
        const fs::path priv = dir / "private";
        fs::create_directory(shared);
        fs::create_directory(priv);
        ASSERT_EQ(::chmod(shared.c_str(), c.inRootsFolder ? 0755 : 0777), 0);
        const std::string workbook = priv / "hosts.xlsx";
        ASSERT_TRUE(makeWorkbook("layout", workbook, {loopbackLayout(2)}));
        ASSERT_EQ(::chown(workbook.c_str(), c.workbookOwner, c.workbookOwner), 0);
        ASSERT_EQ(::chmod(workbook.c_str(), 0644), 0);
        const std::string link = shared / "hosts.xlsx";
        ASSERT_EQ(::symlink("../private/hosts.xlsx", link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);

        // Run in the folder, so that the names in the messages are short.
        std::vector<std::string> argv = {"sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", dir.path().string()};
        if (c.sweepAsNobody) {
            argv.insert(argv.end(), asNobody.begin(), asNobody.end());
        }
        argv.insert(argv.end(), {kSweep, "shared/hosts.xlsx"});
        if (c.sweepAsNobody) {
            argv.push_back("--list-sheets");
        } else {
            argv.insert(argv.end(), {"--sheets", "all", "--report-beside"});
        }
        const ProcessResult r = runProcess(argv);
        if (*c.says == '\0') {
            EXPECT_EQ(r.exitCode, 0) << r.describe();
            EXPECT_EQ(r.out, "1\tHosts\n");
        } else {
            EXPECT_EQ(r.exitCode, 1) << r.describe();
            EXPECT_NE(r.err.find("opening the workbook failed: cannot open shared/hosts.xlsx: "), std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
        // Whatever happened, nothing was written beside the link.
        EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
    }
}

// `--report -` is standard output, and so is a link like /dev/stdout (here
// a copy in the test's folder, never the real one): the report goes into the
// pipe, a strict JSON parser reads it whole, and nothing replaces the link.
// With `-` the sweep's own lines go to standard error, so that the pipe
// holds the report alone.
TEST_F(DataSafety, TheReportGoesIntoAPipeForAParser)
{
    TempDir dir;
    const std::string hosts = dir / "hosts.xlsx";
    ASSERT_TRUE(makeWorkbook("layout", hosts, {loopbackLayout(2)}));
    const std::string standardOutput = dir / "stdout";
    ASSERT_EQ(::symlink("/proc/self/fd/1", standardOutput.c_str()), 0);
    const std::string parse =
        "import json,sys; d=json.load(sys.stdin); print('parsed', d['counts']['probed'], len(d['addresses']))";
    struct Case {
        const char* what;
        std::vector<std::string> report;  // the options that name it
        const char* err;                  // found in standard error
    };
    const Case kCases[] = {
        {"-", {"--report", "-"}, "addresses probed: 2\n"},
        // Quiet: the summary would go into the same pipe.
        {"a link to /proc/self/fd/1", {"--report", standardOutput, "--quiet"}, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {"bash",
                                         "-c",
                                         "parse=$1; shift; \"$@\" | /usr/bin/python3 -c \"$parse\"; "
                                         "echo \"statuses ${PIPESTATUS[*]}\"",
                                         "bash",
                                         parse,
                                         kSweep,
                                         hosts,
                                         "--sheets",
                                         "all",
                                         "--format",
                                         "json"};
        argv.insert(argv.end(), c.report.begin(), c.report.end());
        const ProcessResult r = runProcess(argv);
        EXPECT_EQ(r.out, "parsed 2 2\nstatuses 0 0\n") << r.describe();
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(typeOf(standardOutput), static_cast<mode_t>(S_IFLNK));
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"hosts-" + dateStamp() + ".xlsx", "hosts.xlsx", "stdout"}));
}

}  // namespace
