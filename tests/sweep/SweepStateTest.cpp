#include "sweep/SweepState.h"
#include "sweep/DatedPath.h"
#include "sweep/ProbeJob.h"
#include "sweep/ProgressText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

void expectClear(const SweepState& state)
{
    EXPECT_TRUE(state.m_jobQueue.empty());
    EXPECT_TRUE(state.m_results.empty());
    EXPECT_EQ(state.m_nCellTotal, 0);
    EXPECT_EQ(state.m_nShownCount, 0);
    EXPECT_EQ(state.m_nQueuedCount, 0);
    EXPECT_EQ(state.m_nProcessedCount, 0);
}

TEST(SweepState, QueueIsFirstInFirstOut)
{
    SweepState state;
    for (int32_t row = 1; row <= 3; ++row) {
        auto job = std::make_unique<ProbeJob>();
        job->row = row;
        state.queueJob(std::move(job));
    }
    EXPECT_EQ(state.m_nQueuedCount, 3);
    for (int32_t row = 1; row <= 3; ++row) {
        std::unique_ptr<ProbeJob> job = state.takeJob();
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->row, row);
    }
    EXPECT_EQ(state.takeJob(), nullptr);
}

TEST(SweepState, ResetForSweepClearsEverything)
{
    SweepState state;
    // Also when the previous sweep queued nothing.
    state.resetForSweep(2);
    expectClear(state);

    auto job = std::make_unique<ProbeJob>();
    job->sheetIndex = 1;
    state.queueJob(std::move(job));
    state.queueJob(std::make_unique<ProbeJob>());
    state.appendResult(state.takeJob());
    state.countProcessedJob(1);
    EXPECT_EQ(state.m_sheetQueued, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(state.processedOnSheet(1), 1);
    state.m_nCellTotal = int64_t{1} << 34;
    state.m_nShownCount = 1;
    state.resetForSweep(3);
    expectClear(state);
    EXPECT_EQ(state.m_sheetQueued, (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(state.processedOnSheet(1), 0);
}

TEST(MakeDatedPath, DateGoesBeforeTheFileNamesExtension)
{
    struct Case {
        const char* path;
        const char* dated;
    };
    const Case kCases[] = {
        {"/data/hosts.xlsx", "/data/hosts-20260305.xlsx"},
        {"hosts.xlsx", "hosts-20260305.xlsx"},
        {"/data/v1.2/hosts.xlsx", "/data/v1.2/hosts-20260305.xlsx"},
        {"/data/v1.2/hosts", "/data/v1.2/hosts-20260305"},
        {"hosts", "hosts-20260305"},
        {"/data/.hosts", "/data/.hosts-20260305"},
        {".hosts", ".hosts-20260305"},
        {"/data/.hosts.xlsx", "/data/.hosts-20260305.xlsx"},
        {"/data/hosts.backup.xlsx", "/data/hosts.backup-20260305.xlsx"},
        {"/data/主机 列表.xlsx", "/data/主机 列表-20260305.xlsx"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(MakeDatedPath(c.path, LocalDate{2026, 3, 5}), c.dated);
    }
}

TEST(MakeDatedPath, DateIsZeroPadded)
{
    EXPECT_EQ(MakeDatedPath("a.xlsx", LocalDate{987, 12, 31}), "a-09871231.xlsx");
}

TEST(TodayLocal, GivesAPlausibleDate)
{
    const LocalDate today = todayLocal();
    EXPECT_GE(today.year, 2024);
    EXPECT_GE(today.month, 1);
    EXPECT_LE(today.month, 12);
    EXPECT_GE(today.day, 1);
    EXPECT_LE(today.day, 31);
}

TEST(CutCellText, LongTextIsCutAtACharacterBoundary)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t copied;
    };
    const std::string han = "\xe4\xb8\xbb";  // three bytes
    const Case kCases[] = {
        {"short", "10.0.0.1", 8},
        {"exactly full", std::string(1023, 'a'), 1023},
        {"one too long", std::string(1024, 'a'), 1023},
        {"three-byte character ends at the limit", std::string(1020, 'a') + han + "b", 1023},
        {"three-byte character straddles the limit", std::string(1021, 'a') + han, 1021},
        {"four-byte character straddles the limit", std::string(1022, 'a') + "\xf0\x9f\x98\x80", 1022},
        {"empty", "", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string cut = cutCellText(c.text, kMaxJobTextBytes);
        EXPECT_EQ(cut.size(), c.copied);
        EXPECT_EQ(cut, c.text.substr(0, c.copied));
    }
}

}  // namespace
