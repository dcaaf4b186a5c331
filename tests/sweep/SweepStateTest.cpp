/*
 * Checks that SweepState hands out queued jobs in the order they were queued, and that
 * resetForSweep zeroes every queue, count and per-sheet table, resizing the per-sheet tables to
 * the new sheet count.
 */
#include "sweep/SweepState.h"
#include "sweep/ProbeJob.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Covers the fields whose cleared state does not depend on the sheet count; the per-sheet vectors
// are checked apart, since their length follows resetForSweep's argument.
void expectClear(const SweepState& state)
{
    EXPECT_TRUE(state.m_jobQueue.empty());
    EXPECT_TRUE(state.m_results.empty());
    EXPECT_EQ(state.m_nCellTotal, 0);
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
    // Each queueJob adds one to m_nQueuedCount, so three jobs give 3 before any is taken.
    EXPECT_EQ(state.m_nQueuedCount, 3);
    for (int32_t row = 1; row <= 3; ++row) {
        std::unique_ptr<ProbeJob> job = state.takeJob();
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->row, row);
    }
    // Once the queue is drained, takeJob returns nullptr rather than waiting for more work.
    EXPECT_EQ(state.takeJob(), nullptr);
}

TEST(SweepState, ResetForSweepClearsEverything)
{
    SweepState state;
    // Also when the previous sweep queued nothing.
    state.resetForSweep(2);
    expectClear(state);

    // One job on sheet 1 and one built by default; the expected m_sheetQueued of {1, 1} shows the
    // default job counted on sheet 0.
    auto job = std::make_unique<ProbeJob>();
    job->sheetIndex = 1;
    state.queueJob(std::move(job));
    state.queueJob(std::make_unique<ProbeJob>());
    // takeJob yields the first job queued, the one on sheet 1, which becomes the only result.
    state.appendResult(state.takeJob());
    state.countProcessedJob(1, true);
    state.m_sheetAddresses[1] = 4;
    EXPECT_EQ(state.m_sheetQueued, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(state.processedOnSheet(1), 1);
    EXPECT_EQ(state.addressesProbedOnSheet(1), 1);
    EXPECT_EQ(state.addressesOnSheet(1), 4);
    // A total above 32 bits shows that the reset clears the whole 64-bit value, not just its low
    // part.
    state.m_nCellTotal = int64_t{1} << 34;
    // Growing to three sheets must leave every entry zero, including the ones that were never
    // used.
    state.resetForSweep(3);
    expectClear(state);
    EXPECT_EQ(state.m_sheetQueued, (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(state.m_sheetAddresses, (std::vector<int64_t>{0, 0, 0}));
    EXPECT_EQ(state.processedOnSheet(1), 0);
    EXPECT_EQ(state.addressesProbedOnSheet(1), 0);
}

}  // namespace
