// How much the probe worker costs per job when probing itself costs nothing:
// taking the job, progress, the address check, the one-probe-per-address
// book-keeping and filing the result. The queue holds distinct addresses.
//
// usage: velmora_sweep_bench [jobs]

#include "sweep/SweepThreads.h"

#include "probe/Probe.h"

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

int instantPing(const char*, const std::atomic<bool>*)
{
    return kPingReachable;
}

void queueJobs(SweepState& state, int count)
{
    for (int i = 0; i < count; ++i) {
        auto job = std::make_unique<ProbeJob>();
        job->row = i + 1;
        job->column = 1;
        char text[16];
        std::snprintf(text, sizeof text, "10.%d.%d.%d", (i >> 16) & 255, (i >> 8) & 255, i & 255);
        setJobText(job.get(), text);
        state.queueJob(std::move(job));
    }
}

void report(const char* what, int jobs, Clock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::printf("%-44s %7d jobs  %8.3f s  %12.0f jobs/s  %9.3f us/job\n", what, jobs, seconds, jobs / seconds,
                seconds * 1e6 / jobs);
}

// The real worker thread over a full queue, start to last job counted.
Clock::duration benchWorkerLoop(int jobs)
{
    SweepState state;
    state.m_sheetNames = {"主机列表"};
    state.m_nCellTotal = jobs;
    queueJobs(state, jobs);
    NullView view;
    const Clock::time_point start = Clock::now();
    ProbeSettings settings;
    settings.ping = instantPing;
    std::thread worker(ProbeWorkerThread, &state, &view, settings, nullptr);
    while (state.m_nProcessedCount < jobs) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const Clock::duration elapsed = Clock::now() - start;
    state.m_bStop = true;
    worker.join();
    report("worker loop, instant prober", jobs, elapsed);
    return elapsed;
}

}  // namespace

int main(int argc, char** argv)
{
    const int jobs = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (jobs <= 0) {
        std::fprintf(stderr, "usage: %s [jobs > 0]\n", argv[0]);
        return 2;
    }
    benchWorkerLoop(jobs);
    return 0;
}
