// What velmora-sweep leaves on disk when things go wrong around the dated
// file: kills, a full disk, failed writes, two sweeps of one workbook. Only
// loopback addresses are probed.
#include "tests/cli/CliTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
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
            first = runProcess({kSweep, hosts, "--sheets", "all", "--rate", "2"}, [&](const std::string& err) {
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
        {"the report's folder gone", "exec \"$0\" \"$1\" --sheets all --rate 2 --report \"$2\"", true, 4,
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

}  // namespace
