#include "sweep/SweepController.h"
#include "tests/support/Files.h"
#include "tests/support/PaintedCopy.h"
#include "tests/support/ProgressRuns.h"
#include "tests/support/Python.h"
#include "tests/support/TempDir.h"
#include "tests/sweep/RecordingView.h"
#include "tests/sweep/SweepTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One sweep as a front end runs it, through its owner, with a stand-in
// prober and a recording view. The owner stops and joins both threads when
// the run ends, so a failing test never leaves one running.
class SweepRun {
public:
    explicit SweepRun(std::map<std::string, int> codes = {}) : prober(std::move(codes))
    {
        sweep.setProbeSettings(prober.settings());
    }

    bool start(const std::string& path)
    {
        m_datesBefore = todayLocal();
        return sweep.start(path);
    }

    // What the dialog's start command does once the sheets are offered.
    ::testing::AssertionResult pressStart(const std::vector<int32_t>& sheets)
    {
        if (!view.waitForCall("list:1")) {
            return ::testing::AssertionFailure() << "the sheets were never offered";
        }
        if (!sweep.begin(sheets)) {
            return ::testing::AssertionFailure() << "the sweep refused the sheets";
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult waitForEnd()
    {
        if (!waitUntil([&] { return !sweep.running(); }, std::chrono::seconds(120))) {
            return ::testing::AssertionFailure() << "the coordinator did not end";
        }
        result = sweep.wait();
        return ::testing::AssertionSuccess();
    }

    void stop()
    {
        sweep.stop();
        result = sweep.wait();
    }

    // The dated name, allowing for a sweep that ran across midnight.
    bool isDatedCopyOf(const std::string& chosen) const
    {
        return state.m_strExcelPath == MakeDatedPath(chosen, m_datesBefore) ||
               state.m_strExcelPath == MakeDatedPath(chosen, todayLocal());
    }

    SweepState state;
    RecordingView view;
    HookObserver observer;
    StandInProber prober;
    SweepController sweep{&state, &view, &observer};
    SweepResult result;

private:
    LocalDate m_datesBefore;
};

TEST(SweepCoordinator, SweepsSelectedSheetsAndPaintsTheDatedCopy)
{
    TempDir dir;
    const std::string chosen = dir / "hosts.xlsx";
    ASSERT_TRUE(makeWorkbook("sheets", chosen));
    const std::string chosenBytes = readFile(chosen);

    SweepRun run({{"10.0.0.9", kPingTimedOut}, {"10.0.0.4", kPingHostNotFound}});
    ASSERT_TRUE(run.start(chosen));
    ASSERT_TRUE(run.pressStart({1, 2, 3}));
    ASSERT_TRUE(run.waitForEnd());

    EXPECT_EQ(run.sweep.outcome(), SweepState::Outcome::Completed);
    EXPECT_EQ(run.result.outputPath, run.state.m_strExcelPath);
    // Every ticked sheet is queued before any is painted, so probing and
    // painting overlap; each kind of call keeps its own order. Each sheet's
    // progress counts its own address cells (甲 3, Numbers none, Beta 2) and
    // names the sheet waited for, then painted; the all-number sheet queues
    // nothing and paints nothing.
    EXPECT_EQ(run.view.callsExceptStatus(),
              (std::vector<std::string>{"sheet:甲", "sheet:Numbers", "sheet:Beta", "sheet:Skipped", "select:1",
                                        "start:1", "list:1", "message:操作完成，程序将关闭", "close:"}));
    const std::vector<std::string> statuses = run.view.callsOf("status");
    EXPECT_EQ(lastOfEachRun(statuses),
              (std::vector<std::string>{"正在处理[甲] 3/3", "正在绘制背景色[甲] 3/3", "正在处理[Beta] 2/2",
                                        "正在绘制背景色[Beta] 2/2"}));
    for (const ProgressRun& progress : progressRuns(statuses)) {
        EXPECT_TRUE(progress.rises) << progress.last();
    }
    EXPECT_EQ(run.view.statusesStartingWith("正在绘制背景色"),
              (std::vector<std::string>{"正在绘制背景色[甲] 1/3", "正在绘制背景色[甲] 2/3", "正在绘制背景色[甲] 3/3",
                                        "正在绘制背景色[Beta] 1/2", "正在绘制背景色[Beta] 2/2"}));
    EXPECT_EQ(run.prober.probed(),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.9", "10.0.0.2", "10.0.0.3", "10.0.0.4"}));

    EXPECT_EQ(readFile(chosen), chosenBytes);
    ASSERT_TRUE(run.isDatedCopyOf(chosen)) << run.state.m_strExcelPath;
    // Addresses only: numbers, names and masks keep their look, the pre-filled
    // address turns white, the sheet nobody selected is left alone.
    EXPECT_TRUE(paintedCopy(chosen, run.state.m_strExcelPath,
                            {"1:A1:white", "1:A3:red", "1:B4:white", "3:C4:white", "3:D6:red"}));
}

// A caller that knows its sheets opens the workbook once, chooses from its
// sheet names and runs them: nothing is offered, and the sweep is the same.
TEST(SweepCoordinator, SheetsChosenFromTheOpenedWorkbookAreSweptWithoutAnOffer)
{
    TempDir dir;
    const std::string chosen = dir / "hosts.xlsx";
    ASSERT_TRUE(makeWorkbook("sheets", chosen));

    SweepRun run({{"10.0.0.9", kPingTimedOut}, {"10.0.0.4", kPingHostNotFound}});
    const ExcelResult opened = run.sweep.open(chosen);
    ASSERT_TRUE(opened) << opened.message;
    EXPECT_EQ(run.state.m_sheetNames, (std::vector<std::string>{"甲", "Numbers", "Beta", "Skipped"}));
    ASSERT_TRUE(run.sweep.run({1, 3}));
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_EQ(run.result.outcome, SweepOutcome::Completed) << run.result.reason();
    EXPECT_EQ(run.result.reachable, 3);
    EXPECT_EQ(run.result.unreachable, 2);
    EXPECT_EQ(run.view.callsExceptStatus(), (std::vector<std::string>{"message:操作完成，程序将关闭", "close:"}));
    EXPECT_TRUE(paintedCopy(chosen, run.state.m_strExcelPath,
                            {"1:A1:white", "1:A3:red", "1:B4:white", "3:C4:white", "3:D6:red"}));
    // One open a run: a second run needs a second open.
    EXPECT_FALSE(run.sweep.run({1}));
}

// Two sweeps of one workbook on two days, the date set where the dated name
// takes it: the second sets each verdict against the first day's copy, not
// against an older or a later one.
TEST(SweepCoordinator, ComparesWithTheNewestEarlierDatedCopy)
{
    TempDir dir;
    const std::string chosen = dir / "hosts.xlsx";
    ASSERT_TRUE(makeWorkbook("sheets", chosen));
    const LocalDate firstDay{2026, 3, 4};
    const LocalDate secondDay{2026, 3, 5};
    // Copies that must not be taken: an older one (never painted) and one
    // of a later day.
    fs::copy_file(chosen, dir / "hosts-20260303.xlsx");
    fs::copy_file(chosen, dir / "hosts-20260306.xlsx");

    SweepRun first({{"10.0.0.9", kPingTimedOut}, {"10.0.0.4", kPingHostNotFound}});
    first.sweep.setSweepDate(firstDay);
    ASSERT_TRUE(first.start(chosen));
    ASSERT_TRUE(first.pressStart({1, 3}));
    ASSERT_TRUE(first.waitForEnd());
    ASSERT_EQ(first.state.m_strExcelPath, MakeDatedPath(chosen, firstDay));
    EXPECT_EQ(first.result.previousPath, dir / "hosts-20260303.xlsx");

    SweepRun second({{"10.0.0.1", kPingTimedOut}, {"10.0.0.4", kPingHostNotFound}});
    second.sweep.setSweepDate(secondDay);
    std::map<std::string, PreviousVerdict> compared;
    second.observer.onCompared = [&](const ProbeJob& job, PreviousVerdict previous) {
        compared[std::to_string(job.sheetIndex + 1) + ":" + std::to_string(job.row) + ":" +
                 std::to_string(job.column)] = previous;
    };
    ASSERT_TRUE(second.start(chosen));
    ASSERT_TRUE(second.pressStart({1, 3, 4}));
    ASSERT_TRUE(second.waitForEnd());
    ASSERT_EQ(second.sweep.outcome(), SweepState::Outcome::Completed);
    EXPECT_EQ(second.state.m_strExcelPath, MakeDatedPath(chosen, secondDay));
    EXPECT_EQ(second.result.previousPath, MakeDatedPath(chosen, firstDay));
    EXPECT_EQ(compared, (std::map<std::string, PreviousVerdict>{
                            {"1:1:1", PreviousVerdict::Reachable},    // 10.0.0.1 went down
                            {"1:3:1", PreviousVerdict::Unreachable},  // 10.0.0.9 came back
                            {"1:4:2", PreviousVerdict::Reachable},
                            {"3:4:3", PreviousVerdict::Reachable},
                            {"3:6:4", PreviousVerdict::Unreachable},  // 10.0.0.4 stays red
                            {"4:1:1", PreviousVerdict::New},          // a sheet not swept before
                        }));
    EXPECT_EQ(second.result.newlyUnreachable, 1);
    EXPECT_EQ(second.result.backAgain, 1);
    EXPECT_EQ(second.result.newAddresses, 1);
    // The comparison reads the earlier copy only: today's copy is the chosen
    // workbook with its address cells painted, nothing more.
    EXPECT_TRUE(paintedCopy(chosen, second.state.m_strExcelPath,
                            {"1:A1:red", "1:A3:white", "1:B4:white", "3:C4:white", "3:D6:red", "4:A1:white"}));
}

// An earlier copy that cannot be read costs the comparison, never the sweep.
TEST(SweepCoordinator, AnUnreadableEarlierCopyIsNamedAndNothingCompared)
{
    TempDir dir;
    const std::string chosen = dir / "hosts.xlsx";
    ASSERT_TRUE(makeWorkbook("single", chosen));
    std::ofstream(dir / "hosts-20260303.xlsx") << "not a workbook";
    SweepRun run;
    run.sweep.setSweepDate({2026, 3, 4});
    int compared = 0;
    run.observer.onCompared = [&](const ProbeJob&, PreviousVerdict previous) {
        compared += previous == PreviousVerdict::NoEarlierCopy ? 0 : 1;
    };
    ASSERT_TRUE(run.start(chosen));
    ASSERT_TRUE(run.pressStart({1}));
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_EQ(run.sweep.outcome(), SweepState::Outcome::Completed);
    EXPECT_EQ(run.result.previousPath, "");
    EXPECT_NE(run.result.previousError.find("hosts-20260303.xlsx"), std::string::npos) << run.result.previousError;
    EXPECT_EQ(compared, 0);
    EXPECT_TRUE(paintedCopy(chosen, run.state.m_strExcelPath, {"1:A1:white", "1:A2:white"}));
}

// Six earlier dated copies with known fills: a day without a copy, a copy
// that cannot be read, an address that moved, a sheet that was renamed.
// Each painted cell's history, read back to the newest N copies.
TEST(SweepCoordinator, ReadsEachCellsHistoryFromTheEarlierDatedCopies)
{
    TempDir dir;
    const std::string chosen = dir / "hosts.xlsx";
    // Hosts A1..A7 hold 10.0.0.1..7 today; Far B2 holds 10.0.0.8.
    const auto hosts = [](const std::string& fills, const std::string& a5 = "") {
        std::string cells;
        for (size_t i = 0; i < fills.size(); ++i) {
            const std::string cell = (i == 4 && !a5.empty() ? "B" : "A") + std::to_string(i + 1);
            cells += (i ? ", \"" : "\"") + cell + "\": [\"10.0.0." + std::to_string(i + 1) + "\", \"" +
                     (fills[i] == 'w' ? "white" : "red") + "\"]";
        }
        return "[\"Hosts\", {" + cells + (a5.empty() ? "" : ", \"A5\": \"" + a5 + "\"") + "}]";
    };
    const std::string far = R"(, "B2": ["10.0.0.8", "red"]}])";
    const std::string books = "{\"hosts.xlsx\": [[\"Hosts\", {\"A1\": \"10.0.0.1\", \"A2\": \"10.0.0.2\", "
                              "\"A3\": \"10.0.0.3\", \"A4\": \"10.0.0.4\", \"A5\": \"10.0.0.5\", \"A6\": \"10.0.0.6\", "
                              "\"A7\": \"10.0.0.7\"}], [\"Far\", {\"B2\": \"10.0.0.8\"}]],"
                              // Far before Hosts: found by its name, not its place.
                              " \"hosts-20260309.xlsx\": [[\"Far\", {\"A1\": \"x\"" +
                              far + ", " + hosts("rrwwrrw") +
                              "],"
                              " \"hosts-20260308.xlsx\": \"not a workbook\","
                              // 2026-03-07: no sweep that day.
                              " \"hosts-20260306.xlsx\": [" +
                              hosts("rrwwrrw") + ", [\"Far\", {\"A1\": \"x\"" + far +
                              "],"
                              // 10.0.0.5 was in B5 then, and Far had another name.
                              " \"hosts-20260305.xlsx\": [" +
                              hosts("rrrwrrw", "old") + ", [\"Faraway\", {\"A1\": \"x\"" + far +
                              "],"
                              " \"hosts-20260304.xlsx\": [" +
                              hosts("wrwwrrw", "old") + "]," + " \"hosts-20260303.xlsx\": [" + hosts("wrwrrww", "old") +
                              "]}";
    ASSERT_TRUE(makeWorkbook("folder", dir.path(), {books}));
    std::map<std::string, std::string> copies;
    for (const std::string& name : dir.entries()) {
        copies[name] = readFile(dir / name);
    }
    const auto day = [](const LocalDate& d) {
        char text[16];
        std::snprintf(text, sizeof text, "%04d%02d%02d", d.year, d.month, d.day);
        return d.year == 0 ? std::string("-") : std::string(text);
    };
    // "cell: sweeps in a row, down since (>: the oldest copy read, the run
    // goes back further), last reachable".
    const auto describe = [&](const CellHistory& h) {
        return std::to_string(h.sweepsInState) + " " + (h.downBeyondHistory ? ">" : "") + day(h.downSince) + " " +
               day(h.lastReachable);
    };
    struct Case {
        int32_t depth;
        int32_t copiesRead;
        int64_t downAWeek;
        std::map<std::string, std::string> cells;
    };
    const Case kCases[] = {
        {30,
         5,
         1,
         {
             {"1:A1", "4 20260305 20260304"},  // across the unreadable copy and the day without one
             {"1:A2", "6 >20260303 -"},        // red in every copy read, a week back: counted
             {"1:A3", "3 - 20260310"},         // reachable: today
             {"1:A4", "1 20260310 20260309"},  // down today only
             {"1:A5", "3 20260306 -"},         // new in A5 on 03-06: it sat in B5 before
             {"1:A6", "5 20260304 20260303"},  // down six days: not counted
             {"1:A7", "6 - 20260310"},
             {"2:B2", "3 20260306 -"},  // its sheet had another name on 03-05
         }},
        // The newest two: one read, one unreadable.
        {2, 1, 0, {{"1:A1", "2 >20260309 -"}, {"1:A3", "2 - 20260310"}, {"1:A4", "1 20260310 20260309"}}},
        {0, 0, 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("--history " + std::to_string(c.depth));
        SweepRun run({{"10.0.0.3", kPingReachable},
                      {"10.0.0.7", kPingReachable},
                      {"10.0.0.1", kPingTimedOut},
                      {"10.0.0.2", kPingTimedOut},
                      {"10.0.0.4", kPingTimedOut},
                      {"10.0.0.5", kPingTimedOut},
                      {"10.0.0.6", kPingTimedOut},
                      {"10.0.0.8", kPingTimedOut}});
        run.sweep.setSweepDate({2026, 3, 10});
        run.sweep.setHistoryDepth(c.depth);
        std::map<std::string, std::string> seen;
        run.observer.onHistory = [&](const CellHistory& h) {
            const std::string cell = std::to_string(h.sheetIndex + 1) + ":" + xlsx::cellReference(h.row, h.column);
            if (c.depth == 30 || c.cells.count(cell)) {
                seen[cell] = describe(h);
            }
        };
        ASSERT_TRUE(run.start(chosen));
        ASSERT_TRUE(run.pressStart({1, 2}));
        ASSERT_TRUE(run.waitForEnd());
        ASSERT_EQ(run.sweep.outcome(), SweepState::Outcome::Completed);
        EXPECT_EQ(seen, c.cells);
        EXPECT_EQ(run.result.historyCopiesRead, c.copiesRead);
        EXPECT_EQ(run.result.downAWeekOrMore, c.downAWeek);
        ASSERT_EQ(run.result.historyUnreadable.size(), c.depth >= 2 ? 1u : 0u);
        if (c.depth >= 2) {
            EXPECT_EQ(run.result.historyUnreadable[0].path, dir / "hosts-20260308.xlsx");
            EXPECT_NE(run.result.historyUnreadable[0].reason, "");
        }
        // Compared with the newest copy whatever the history reads.
        EXPECT_EQ(run.result.previousPath, dir / "hosts-20260309.xlsx");
        EXPECT_EQ(run.result.backAgain, 0);
        EXPECT_EQ(run.result.newlyUnreachable, 1);
        // The earlier copies are only read; today's is the workbook painted.
        for (const auto& [name, bytes] : copies) {
            EXPECT_EQ(readFile(dir / name), bytes) << name;
        }
        EXPECT_TRUE(paintedCopy(
            chosen, run.state.m_strExcelPath,
            {"1:A1:red", "1:A2:red", "1:A3:white", "1:A4:red", "1:A5:red", "1:A6:red", "1:A7:white", "2:B2:red"}));
    }
}

TEST(SweepCoordinator, SparseHugeUsedRangeVisitsOnlyStoredCells)
{
    TempDir dir;
    const std::string chosen = dir / "sparse.xlsx";
    ASSERT_TRUE(makeWorkbook("sparse", chosen));

    SweepRun run;
    ASSERT_TRUE(run.start(chosen));
    ASSERT_TRUE(run.pressStart({1}));
    ASSERT_TRUE(run.waitForEnd());

    EXPECT_EQ(run.sweep.outcome(), SweepState::Outcome::Completed);
    // Column by column, as a scan of all 2^34 cells would find them.
    EXPECT_EQ(run.prober.probed(), (std::vector<std::string>{"10.0.0.1", "10.0.0.3", "10.0.0.2"}));
    const std::vector<std::string> statuses = run.view.callsOf("status");
    ASSERT_FALSE(statuses.empty());
    // The total counts the address cells, not the 2^34 cells of the used range.
    EXPECT_EQ(statuses.front(), "正在处理[S] 0/3");
    EXPECT_TRUE(paintedCopy(chosen, run.state.m_strExcelPath, {"1:A1:white", "1:A3:white", "1:B2:white"}));
}

TEST(SweepCoordinator, OpenFailuresWriteNothing)
{
    struct Case {
        const char* name;
        bool chosenIsText;  // false: the chosen file is missing
        const char* reason;
        xlsx::ErrorCode code;  // for the front end's own words
        int systemError;
    };
    const Case kCases[] = {
        {"not a zip", true, "cannot open", xlsx::ErrorCode::NotZip, 0},
        {"chosen file missing beside an earlier dated result", false, "No such file", xlsx::ErrorCode::Io, ENOENT},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string chosen = dir / "hosts.xlsx";
        const std::string dated = MakeDatedPath(chosen, todayLocal());
        if (c.chosenIsText) {
            std::ofstream(chosen) << "10.0.0.1 is not a workbook\n";
        } else {
            std::ofstream(dated) << "an earlier result\n";
        }
        const std::string chosenBytes = readFile(chosen);

        SweepRun run;
        ASSERT_TRUE(run.start(chosen));
        ASSERT_TRUE(run.waitForEnd());

        EXPECT_EQ(run.sweep.outcome(), SweepState::Outcome::Failed);
        EXPECT_EQ(run.result.outputPath, "") << "nothing was written";
        EXPECT_EQ(run.result.failureMessage, "打开Excel文件失败");
        EXPECT_NE(run.result.reason().find(c.reason), std::string::npos) << run.result.reason();
        EXPECT_EQ(run.result.failureCode, c.code);
        EXPECT_EQ(run.result.failureErrno, c.systemError);
        // After the message the user can choose a file again.
        EXPECT_EQ(run.view.calls(),
                  (std::vector<std::string>{"message:打开Excel文件失败", "select:1", "start:0", "list:0"}));
        EXPECT_TRUE(run.state.m_bExcelStarted);
        EXPECT_FALSE(run.state.m_bWorkbookOpen);
        EXPECT_EQ(readFile(chosen), chosenBytes);
        if (c.chosenIsText) {
            EXPECT_FALSE(fs::exists(dated));
        } else {
            EXPECT_EQ(readFile(dated), "an earlier result\n");
        }
        EXPECT_EQ(dir.entries().size(), 1U) << "no temporary file is left";
    }
}

// Whatever stands at the dated name is replaced as a name by the complete
// result: a link is never written through, its target never changes, and a
// dangling link's target is never created.
TEST(SweepCoordinator, ALinkAtTheDatedNameIsReplacedNotWrittenThrough)
{
    enum class Link { SymbolicToChosen, SymbolicToOther, Dangling, HardToChosen, HardToOther };
    struct Case {
        const char* name;
        Link link;
    };
    const Case kCases[] = {
        {"symbolic link to the chosen file", Link::SymbolicToChosen},
        {"symbolic link to another file", Link::SymbolicToOther},
        {"dangling symbolic link", Link::Dangling},
        {"hard link to the chosen file", Link::HardToChosen},
        {"hard link to another file", Link::HardToOther},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string chosen = dir / "hosts.xlsx";
        const std::string other = dir / "other.txt";
        const std::string missing = dir / "missing.txt";
        const std::string dated = MakeDatedPath(chosen, todayLocal());
        ASSERT_TRUE(makeWorkbook("single", chosen));
        std::ofstream(other) << "somebody else's file\n";
        switch (c.link) {
        case Link::SymbolicToChosen:
            fs::create_symlink(chosen, dated);
            break;
        case Link::SymbolicToOther:
            fs::create_symlink(other, dated);
            break;
        case Link::Dangling:
            fs::create_symlink(missing, dated);
            break;
        case Link::HardToChosen:
            fs::create_hard_link(chosen, dated);
            break;
        case Link::HardToOther:
            fs::create_hard_link(other, dated);
            break;
        }
        const std::string chosenBytes = readFile(chosen);

        SweepRun run({{"10.0.0.2", kPingTimedOut}});
        ASSERT_TRUE(run.start(chosen));
        ASSERT_TRUE(run.pressStart({1}));
        ASSERT_TRUE(run.waitForEnd());

        EXPECT_EQ(run.sweep.outcome(), SweepState::Outcome::Completed);
        EXPECT_EQ(run.state.m_strExcelPath, dated);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dated)));
        EXPECT_TRUE(paintedCopy(chosen, dated, {"1:A1:white", "1:A2:red"}));
        EXPECT_EQ(readFile(chosen), chosenBytes);
        EXPECT_EQ(readFile(other), "somebody else's file\n");
        EXPECT_FALSE(fs::exists(missing));
    }
}

TEST(SweepCoordinator, FailedSheetSelectionSavesNothing)
{
    TempDir dir;
    const std::string chosen = dir / "hosts.xlsx";
    ASSERT_TRUE(makeWorkbook("single", chosen));
    const std::string chosenBytes = readFile(chosen);

    SweepRun run;
    ASSERT_TRUE(run.start(chosen));
    // The first sheet is queued before the second, which the workbook does
    // not have, fails.
    ASSERT_TRUE(run.pressStart({1, 2}));
    ASSERT_TRUE(run.waitForEnd());

    EXPECT_EQ(run.sweep.outcome(), SweepState::Outcome::Failed);
    EXPECT_EQ(run.view.callsOf("message"), std::vector<std::string>{"打开标签[]失败"});
    EXPECT_TRUE(run.view.callsOf("close").empty());
    EXPECT_FALSE(fs::exists(run.state.m_strExcelPath));
    EXPECT_EQ(readFile(chosen), chosenBytes);
}

// A worksheet whose part cannot be read stays in the list beside the others
// (a chart sheet is no worksheet and is not listed); it fails only when
// ticked, with its name and why, and sweeping the others is not held up.
TEST(SweepCoordinator, AnUnreadableSheetFailsAloneWhenTicked)
{
    TempDir dir;
    const std::string chosen = dir / "hosts.xlsx";
    ASSERT_TRUE(makeWorkbook("one-unreadable", chosen));
    const std::string chosenBytes = readFile(chosen);
    std::string datedBytes;
    {
        SweepRun run;
        ASSERT_TRUE(run.start(chosen));
        ASSERT_TRUE(run.pressStart({1}));
        ASSERT_TRUE(run.waitForEnd());
        EXPECT_EQ(run.view.callsOf("sheet"), (std::vector<std::string>{"Good", "Broken"}));
        EXPECT_EQ(run.sweep.outcome(), SweepState::Outcome::Completed) << run.result.reason();
        // openpyxl reads no workbook with a damaged sheet: the parts show that
        // only the readable sheet and the styles changed.
        EXPECT_TRUE(paintedCopy(chosen, run.state.m_strExcelPath, {"1:A1:white"}, Compared::PartsOnly));
        EXPECT_NE(readFile(run.state.m_strExcelPath), chosenBytes);
        datedBytes = readFile(run.state.m_strExcelPath);
    }
    SweepRun run;
    ASSERT_TRUE(run.start(chosen));
    ASSERT_TRUE(run.pressStart({1, 2}));
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_EQ(run.sweep.outcome(), SweepState::Outcome::Failed);
    EXPECT_EQ(run.view.callsOf("message"), std::vector<std::string>{"打开标签[Broken]失败"});
    EXPECT_NE(run.result.failureReason.find("cannot read sheet \"Broken\": XML is not well-formed"), std::string::npos)
        << run.result.failureReason;
    EXPECT_EQ(run.result.failureCode, xlsx::ErrorCode::MalformedXml);
    // Where the user cannot tick again, the sweep ends and a file may be chosen.
    const std::vector<std::string> calls = run.view.callsExceptStatus();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
              (std::vector<std::string>{"message:打开标签[Broken]失败", "select:1", "start:0", "list:0"}));
    EXPECT_TRUE(run.prober.probed().empty());
    EXPECT_EQ(readFile(run.state.m_strExcelPath), datedBytes);
    EXPECT_EQ(readFile(chosen), chosenBytes);
}

// Excel opens no workbook of more than 64,000 cell formats: the ticked sheet
// whose addresses could take the workbook past that fails with its name and
// why, before anything is probed or written.
TEST(SweepCoordinator, SheetThatWouldBreakExcelsLimitFailsBeforeProbing)
{
    struct Case {
        std::vector<int32_t> ticked;
        bool fits;  // 63,999 formats, one more for each of the two sheets' addresses
    };
    const Case kCases[] = {{{1}, true}, {{1, 2}, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ticked.size());
        TempDir dir;
        const std::string chosen = dir / "hosts.xlsx";
        ASSERT_TRUE(makeWorkbook("many-formats", chosen, {"63999"}));
        const std::string chosenBytes = readFile(chosen);
        SweepRun run;
        ASSERT_TRUE(run.start(chosen));
        ASSERT_TRUE(run.pressStart(c.ticked));
        ASSERT_TRUE(run.waitForEnd());
        EXPECT_EQ(readFile(chosen), chosenBytes);
        if (c.fits) {
            EXPECT_EQ(run.sweep.outcome(), SweepState::Outcome::Completed) << run.result.reason();
            continue;
        }
        EXPECT_EQ(run.sweep.outcome(), SweepState::Outcome::Failed);
        EXPECT_EQ(run.view.callsOf("message"), std::vector<std::string>{"打开标签[More]失败"});
        EXPECT_NE(run.result.failureReason.find("64001 cell formats"), std::string::npos) << run.result.failureReason;
        EXPECT_EQ(run.result.failureCode, xlsx::ErrorCode::LimitExceeded);
        EXPECT_TRUE(run.prober.probed().empty());
        EXPECT_EQ(dir.entries().size(), 1U) << "nothing is written";
    }
}

// Where the view lets the user tick again (the dialog does), a ticked sheet
// that cannot be read leaves the sheets offered, nothing probed; the next
// start sweeps the ticks then given.
TEST(SweepCoordinator, AFailedSheetLeavesTheSheetsOfferedForNewTicks)
{
    TempDir dir;
    const std::string chosen = dir / "hosts.xlsx";
    ASSERT_TRUE(makeWorkbook("one-unreadable", chosen));
    SweepRun run;
    run.view.ticksAgain = true;
    ASSERT_TRUE(run.start(chosen));
    ASSERT_TRUE(run.pressStart({1, 2}));
    ASSERT_TRUE(waitUntil([&] { return run.view.callsExceptStatus().size() >= 9; }));
    EXPECT_TRUE(run.sweep.running());
    EXPECT_FALSE(run.state.m_bStartRequested);
    EXPECT_TRUE(run.prober.probed().empty());
    EXPECT_EQ(run.view.callsExceptStatus(),
              (std::vector<std::string>{"sheet:Good", "sheet:Broken", "select:1", "start:1", "list:1",
                                        "message:打开标签[Broken]失败", "select:1", "start:1", "list:1"}));

    ASSERT_TRUE(run.sweep.begin({1}));
    ASSERT_TRUE(run.waitForEnd());
    EXPECT_EQ(run.sweep.outcome(), SweepState::Outcome::Completed) << run.result.reason();
    EXPECT_TRUE(paintedCopy(chosen, run.state.m_strExcelPath, {"1:A1:white"}, Compared::PartsOnly));
}

TEST(SweepCoordinator, FailedSaveKeepsTheDialogOpenAndSaysWhy)
{
    TempDir dir;
    fs::create_directory(dir.path() / "in");
    const std::string chosen = dir / "in/hosts.xlsx";
    ASSERT_TRUE(makeWorkbook("single", chosen));
    const std::string chosenBytes = readFile(chosen);

    SweepRun run;
    ASSERT_TRUE(run.start(chosen));
    ASSERT_TRUE(run.view.waitForCall("list:1"));
    // The folder the result is to be saved into turns into a file: no save
    // can succeed, not even as root.
    fs::rename(dir.path() / "in", dir.path() / "moved");
    std::ofstream(dir / "in") << "in the way\n";
    ASSERT_TRUE(run.pressStart({1}));
    ASSERT_TRUE(run.waitForEnd());

    EXPECT_EQ(run.sweep.outcome(), SweepState::Outcome::Failed);
    EXPECT_EQ(run.result.failureMessage, "保存Excel文件失败");
    EXPECT_NE(run.result.reason().find("保存Excel文件失败: cannot save"), std::string::npos) << run.result.reason();
    EXPECT_EQ(run.view.callsOf("message"), std::vector<std::string>{"保存Excel文件失败"});
    EXPECT_TRUE(run.view.callsOf("close").empty());
    EXPECT_EQ(readFile((dir.path() / "moved/hosts.xlsx").string()), chosenBytes);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "moved"), fs::directory_iterator()), 1)
        << "only the chosen file";
}

TEST(SweepCoordinator, StopWritesNothingAndKeepsAnEarlierResult)
{
    struct Case {
        const char* name;
        const char* kind;
        bool pressStart;  // false: stop while the sheets are offered
    };
    const Case kCases[] = {
        {"stop during a probe", "single", true},
        {"stop while a workbook without worksheets is offered", "no-worksheets", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string chosen = dir / "hosts.xlsx";
        ASSERT_TRUE(makeWorkbook(c.kind, chosen));
        const std::string chosenBytes = readFile(chosen);
        const std::string dated = MakeDatedPath(chosen, todayLocal());
        std::ofstream(dated) << "an earlier result\n";

        SweepRun run;
        run.prober.hold();
        ASSERT_TRUE(run.start(chosen));
        ASSERT_TRUE(run.view.waitForCall("list:1"));
        if (c.pressStart) {
            ASSERT_TRUE(run.pressStart({1}));
            ASSERT_TRUE(waitUntil([&] { return !run.prober.probed().empty(); }));
        }
        run.stop();

        EXPECT_FALSE(run.sweep.running());
        EXPECT_EQ(run.result.outcome, SweepState::Outcome::Stopped);
        EXPECT_EQ(run.result.outputPath, "") << "nothing was written";
        EXPECT_TRUE(run.view.callsOf("message").empty());
        EXPECT_TRUE(run.view.callsOf("close").empty());
        EXPECT_EQ(readFile(dated), "an earlier result\n");
        EXPECT_EQ(readFile(chosen), chosenBytes);
        EXPECT_EQ(dir.entries().size(), 2U) << "no temporary file is left";
    }
}

TEST(SweepCoordinator, RefusedBeforeProbingWhatCouldNotBeSaved)
{
    struct Case {
        const char* name;
        bool secondSweep;  // else: a name the dated name cannot follow
        const char* shown;
        const char* reason;
        int systemError;
    };
    const Case kCases[] = {
        {"a sweep of the same workbook runs", true, "打开Excel文件失败", "another sweep of", EWOULDBLOCK},
        {"the dated name would be too long", false, "打开Excel文件失败", "is longer than the folder allows",
         ENAMETOOLONG},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // 250 bytes is a name the folder holds; with the date it is not.
        const std::string chosen = dir / (c.secondSweep ? "hosts.xlsx" : std::string(245, 'h') + ".xlsx");
        ASSERT_TRUE(makeWorkbook("single", chosen));
        SweepRun first;
        if (c.secondSweep) {
            first.prober.hold();
            ASSERT_TRUE(first.start(chosen));
            ASSERT_TRUE(first.pressStart({1}));
        }

        SweepRun run;
        ASSERT_TRUE(run.start(chosen));
        ASSERT_TRUE(run.waitForEnd());
        EXPECT_EQ(run.sweep.outcome(), SweepState::Outcome::Failed);
        EXPECT_EQ(run.view.callsOf("message"), std::vector<std::string>{c.shown});
        EXPECT_EQ(run.result.failureErrno, c.systemError);
        EXPECT_NE(run.result.reason().find(c.reason), std::string::npos) << run.result.reason();
        EXPECT_TRUE(run.prober.probed().empty());
        // The workbook, and the lock of the first sweep while it runs.
        EXPECT_EQ(dir.entries().size(), c.secondSweep ? 2U : 1U);

        // Once the first sweep has ended, the workbook is free again.
        if (c.secondSweep) {
            first.stop();
            SweepRun again;
            ASSERT_TRUE(again.start(chosen));
            EXPECT_TRUE(again.view.waitForCall("list:1"));
        }
    }
}

TEST(SweepCoordinator, WorkbookWithoutWorksheetsStillOffersTheList)
{
    TempDir dir;
    const std::string chosen = dir / "empty.xlsx";
    ASSERT_TRUE(makeWorkbook("no-worksheets", chosen));

    SweepRun run;
    ASSERT_TRUE(run.start(chosen));
    ASSERT_TRUE(run.view.waitForCall("list:1"));
    EXPECT_EQ(run.view.calls(), (std::vector<std::string>{"select:1", "start:1", "list:1"}));
    EXPECT_EQ(run.state.m_nSheetCount, 0);
}

TEST(SweepCoordinator, OneCoordinatorAtATime)
{
    TempDir dir;
    const std::string broken = dir / "broken.xlsx";
    std::ofstream(broken) << "not a workbook\n";
    const std::string chosen = dir / "hosts.xlsx";
    ASSERT_TRUE(makeWorkbook("single", chosen));

    SweepRun run;
    ASSERT_TRUE(run.start(broken));
    ASSERT_TRUE(waitUntil([&] { return !run.sweep.running(); }));
    // An ended coordinator does not block the next file choice.
    ASSERT_TRUE(run.start(chosen));
    ASSERT_TRUE(run.view.waitForCall("list:1"));

    const std::string datedPath = run.state.m_strExcelPath;
    EXPECT_FALSE(run.sweep.start(chosen));
    EXPECT_EQ(run.state.m_strExcelPath, datedPath);
    EXPECT_EQ(run.sweep.outcome(), SweepState::Outcome::Running);
}

}  // namespace
