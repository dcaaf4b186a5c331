// How much the probe worker costs per job when probing itself costs nothing:
// the whole loop, which rests 1 ms between jobs so that polling an empty queue
// never spins a core, against that rest alone.
//
// usage: velmora_sweep_bench [jobs]

#include "SweepThreads.h"

#include "Probe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class NullView : public DialogView {
public:
    void SetStatusText(const std::string& text) override { m_length += text.size(); }
    void AddSheetName(const std::string&) override {}
    void EnableSelectButton(bool) override {}
    void EnableStartButton(bool) override {}
    void EnableSheetList(bool) override {}
    void ShowMessage(const std::string&) override {}
    void CloseDialog() override {}

private:
    std::size_t m_length = 0;
};

int InstantPing(const char*, const std::atomic<bool>*)
{
    return kPingReachable;
}

void QueueJobs(SweepState& state, int count)
{
    for (int i = 0; i < count; ++i) {
        auto job = std::make_unique<ProbeJob>();
        job->row = i + 1;
        job->column = 1;
        std::snprintf(job->text, sizeof job->text, "10.%d.%d.%d", (i >> 16) & 255, (i >> 8) & 255,
                      i & 255);
        state.QueueJob(std::move(job));
    }
}

void Report(const char* what, int jobs, Clock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::printf("%-44s %7d jobs  %8.3f s  %12.0f jobs/s  %9.3f us/job\n", what, jobs, seconds,
                jobs / seconds, seconds * 1e6 / jobs);
}

// The real worker thread over a full queue, start to last job counted.
Clock::duration BenchWorkerLoop(int jobs)
{
    SweepState state;
    state.m_sheetNames = {"主机列表"};
    state.m_nCellTotal = jobs;
    QueueJobs(state, jobs);
    NullView view;
    const Clock::time_point start = Clock::now();
    std::thread worker(ProbeWorkerThread, &state, &view, InstantPing);
    while (state.m_nProcessedCount < jobs) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const Clock::duration elapsed = Clock::now() - start;
    state.m_bStop = true;
    worker.join();
    Report("worker loop, instant prober", jobs, elapsed);
    return elapsed;
}

// The rest alone: what the same number of 1 ms sleeps really takes here.
Clock::duration MeasureRests(int turns)
{
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < turns; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Clock::now() - start;
}

}  // namespace

int main(int argc, char** argv)
{
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (jobs <= 0) {
        std::fprintf(stderr, "usage: %s [jobs > 0]\n", argv[0]);
        return 2;
    }
    const Clock::duration loop = BenchWorkerLoop(jobs);
    const Clock::duration rests = MeasureRests(jobs);
    Report("1 ms rests alone", jobs, rests);
    const double overhead = std::chrono::duration<double, std::micro>(loop - rests).count() / jobs;
    std::printf("worker overhead beyond its rest: %.1f us/job\n", overhead);
    return 0;
}
