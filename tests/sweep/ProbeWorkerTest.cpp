#include "tests/sweep/RecordingView.h"
#include "tests/sweep/SweepTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::unique_ptr<ProbeJob> makeJob(const char* text, int32_t row = 1, int32_t sheetIndex = 0)
{
    auto job = std::make_unique<ProbeJob>();
    job->sheetIndex = sheetIndex;
    job->row = row;
    job->column = 1;
    setJobText(job.get(), text);
    return job;
}

// Runs a worker over the state until it is told to stop; the destructor stops
// and joins it, so a failing test never leaves it running.
class WorkerRun {
public:
    WorkerRun(SweepState& state, DialogView& view, ProbeSettings settings = {}, SweepObserver* observer = nullptr)
        : m_state(state), m_thread(ProbeWorkerThread, &state, &view, std::move(settings), observer)
    {}
    ~WorkerRun() { stop(); }

    void stop()
    {
        m_state.m_bStop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    SweepState& m_state;
    std::thread m_thread;
};

bool allProcessed(const SweepState& state, int32_t count)
{
    return waitUntil([&] { return state.m_nProcessedCount == count; });
}

// The worker counts, sheet by sheet, what it finished; the coordinator words
// the progress of the sheet it waits for, so the worker says nothing itself.
TEST(ProbeWorker, ThreeJobsYieldOneResultCountedAsTheSheetsOneAddress)
{
    SweepState state;
    state.m_sheetNames = {"主机"};
    state.resetForSweep(1);
    state.m_nCellTotal = 12;
    for (const char* text : {"10.0.0.1", "abc", "255.255.255.0"}) {
        state.queueJob(makeJob(text));
    }
    RecordingView view;
    StandInProber prober;
    WorkerRun run(state, view, prober.settings());
    ASSERT_TRUE(allProcessed(state, 3));
    run.stop();

    ASSERT_EQ(state.m_results.size(), 1U);
    EXPECT_EQ(state.m_results[0]->text, "10.0.0.1");
    EXPECT_TRUE(state.m_results[0]->reachable);
    EXPECT_EQ(state.m_nProcessedCount, 3);
    EXPECT_EQ(state.processedOnSheet(0), 3);
    EXPECT_EQ(state.addressesProbedOnSheet(0), 1);
    EXPECT_EQ(prober.probed(), std::vector<std::string>{"10.0.0.1"});
    EXPECT_TRUE(view.calls().empty());
}

TEST(ProbeWorker, EveryFailureCodeMeansUnreachable)
{
    struct Case {
        const char* text;
        int code;
    };
    const Case kCases[] = {
        {"10.0.0.1", kPingReachable},  {"10.0.0.2", kPingNoSocket}, {"256.1.1.1", kPingHostNotFound},
        {"10.0.0.4", kPingWaitFailed}, {"10.0.0.5", kPingTimedOut}, {"10.0.0.6", kPingTooSlow},
    };
    std::map<std::string, int> codes;
    SweepState state;
    state.m_sheetNames = {"a", "b"};
    state.resetForSweep(2);
    int32_t row = 0;
    for (const Case& c : kCases) {
        codes[c.text] = c.code;
        state.queueJob(makeJob(c.text, ++row, 1));
    }
    std::vector<int> reported;
    HookObserver hooks;
    hooks.onProbed = [&](const ProbeJob&, int code, const ProbeDetail&) { reported.push_back(code); };
    RecordingView view;
    StandInProber prober(codes);
    WorkerRun run(state, view, prober.settings(), &hooks);
    ASSERT_TRUE(allProcessed(state, row));
    run.stop();

    ASSERT_EQ(state.m_results.size(), std::size(kCases));
    ASSERT_EQ(reported.size(), std::size(kCases));
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(kCases[i].text);
        EXPECT_EQ(state.m_results[i]->text, kCases[i].text);
        EXPECT_EQ(state.m_results[i]->reachable, kCases[i].code == kPingReachable);
        EXPECT_EQ(reported[i], kCases[i].code);
    }
    EXPECT_EQ(state.addressesProbedOnSheet(1), static_cast<int32_t>(std::size(kCases)));
}

TEST(ProbeWorker, EachAddressIsProbedOncePerSweepAndEveryCellGetsItsVerdict)
{
    struct Cell {
        const char* text;
        int32_t sheetIndex;
    };
    const Cell kCells[] = {
        {"10.0.0.1", 0}, {"010.000.000.001", 0}, {"10.0.0.2", 0}, {"10.0.0.1", 1}, {"999.0.0.1", 1}, {"999.0.0.1", 1},
    };
    SweepState state;
    state.m_sheetNames = {"a", "b"};
    state.resetForSweep(2);
    int32_t row = 0;
    for (const Cell& cell : kCells) {
        state.queueJob(makeJob(cell.text, ++row, cell.sheetIndex));
    }
    std::vector<int> reported;
    HookObserver hooks;
    hooks.onProbed = [&](const ProbeJob&, int code, const ProbeDetail&) { reported.push_back(code); };
    RecordingView view;
    StandInProber prober({{"10.0.0.1", kPingTimedOut}, {"999.0.0.1", kPingHostNotFound}});
    WorkerRun run(state, view, prober.settings(), &hooks);
    ASSERT_TRUE(allProcessed(state, row));
    run.stop();

    // Two spellings of one host are probed once; a text that names no host
    // costs no probe, but is refused (and says so) in each of its cells.
    EXPECT_EQ(prober.probed(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "999.0.0.1", "999.0.0.1"}));
    ASSERT_EQ(state.m_results.size(), std::size(kCells));
    for (const auto& job : state.m_results) {
        SCOPED_TRACE(job->text);
        EXPECT_EQ(job->reachable, job->text == "10.0.0.2");
    }
    EXPECT_EQ(reported.size(), std::size(kCells));
    EXPECT_EQ(state.processedOnSheet(0), 3);
    EXPECT_EQ(state.processedOnSheet(1), 3);
}

// The queue runs dry whenever the worker outpaces the coordinator's reading
// of the sheet; until the coordinator says the queue is complete, that must
// change nothing: no progress, no probe, and the addresses decided so far
// stay known, so a later cell naming one is not probed again.
TEST(ProbeWorker, EmptyQueueChangesNothing)
{
    SweepState state;
    state.m_sheetNames = {"a"};
    state.m_nCellTotal = 3;
    RecordingView view;
    StandInProber prober;
    WorkerRun run(state, view, prober.settings());
    state.queueJob(makeJob("10.0.0.1", 1));
    ASSERT_TRUE(allProcessed(state, 1));
    // Long enough for many turns of the worker's loop over an empty queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(state.m_nProcessedCount, 1);
    EXPECT_TRUE(view.calls().empty());

    state.queueJob(makeJob("10.0.0.1", 2));
    state.queueJob(makeJob("10.0.0.2", 3));
    ASSERT_TRUE(allProcessed(state, 3));
    run.stop();

    EXPECT_EQ(prober.probed(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(state.m_results.size(), 3U);
}

TEST(ProbeWorker, StopEndsAProbeInProgress)
{
    SweepState state;
    state.m_sheetNames = {"a"};
    state.queueJob(makeJob("10.0.0.1"));
    state.queueJob(makeJob("10.0.0.2"));
    RecordingView view;
    StandInProber prober;
    prober.hold();
    WorkerRun run(state, view, prober.settings());
    ASSERT_TRUE(waitUntil([&] { return !prober.probed().empty(); }));

    // The held probe returns only through the stop flag it was handed; the
    // worker then leaves the second job queued.
    run.stop();
    EXPECT_EQ(prober.probed(), std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(state.m_jobQueue.size(), 1U);
}

// Real probes over the engine; a cell that names an address already decided
// gets its verdict and its whole detail, the round-trip times of an answer
// as much as the failed call of a refused send (the loopback broadcast
// address, which a socket without SO_BROADCAST may not send to).
TEST(ProbeWorker, RealProbeOfLoopback)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "sending ICMP echo to 127.0.0.1 with a raw socket needs root";
    }
    const char* const kTexts[] = {"127.0.0.1", "127.255.255.255", "127.0.0.1", "127.255.255.255"};
    SweepState state;
    state.m_sheetNames = {"a"};
    state.resetForSweep(1);
    std::map<std::string, std::vector<ProbeDetail>> details;
    HookObserver hooks;
    hooks.onProbed = [&](const ProbeJob& job, int, const ProbeDetail& detail) { details[job.text].push_back(detail); };
    RecordingView view;
    WorkerRun run(state, view, {}, &hooks);
    // The second half only once the first is decided, so its cells meet
    // decided addresses rather than probes under way.
    int32_t row = 0;
    for (const char* text : kTexts) {
        state.queueJob(makeJob(text, ++row));
        if (row == 2) {
            ASSERT_TRUE(allProcessed(state, row));
        }
    }
    ASSERT_TRUE(allProcessed(state, row));
    run.stop();

    ASSERT_EQ(state.m_results.size(), std::size(kTexts));
    for (const auto& job : state.m_results) {
        EXPECT_EQ(job->reachable, job->text == "127.0.0.1") << job->text;
    }
    ASSERT_EQ(details["127.0.0.1"].size(), 2U);
    EXPECT_EQ(details["127.0.0.1"][0].replies, 3);
    EXPECT_TRUE(details["127.0.0.1"][0] == details["127.0.0.1"][1]);
    ASSERT_EQ(details["127.255.255.255"].size(), 2U);
    EXPECT_STREQ(details["127.255.255.255"][0].failedCall, "sendto");
    EXPECT_TRUE(details["127.255.255.255"][0] == details["127.255.255.255"][1]);
}

}  // namespace
