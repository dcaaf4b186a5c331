#include "SweepText.h"
#include "SweepThreads.h"

#include "Probe.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace {

constexpr auto kQueuePoll = std::chrono::milliseconds(1);
const char kProbeLabel[] = "正在处理";

// Shown before the probe, so the status line names the address being worked on.
void ShowProbeProgress(SweepState* dialog, DialogView* view, const ProbeJob& job)
{
    std::lock_guard<std::mutex> lock(dialog->m_csStatus);
    ++dialog->m_nShownCount;
    view->SetStatusText(ProgressText(kProbeLabel, SheetNameAt(*dialog, job.sheetIndex),
                                     dialog->m_nShownCount, dialog->m_nCellTotal.load()));
}

void WorkOnJob(SweepState* dialog, DialogView* view, const PingFunction& ping,
               std::unique_ptr<ProbeJob> job)
{
    ShowProbeProgress(dialog, view, *job);
    if (IsIpv4Text(job->text)) {
        const int result = ping(job->text, &dialog->m_bStop);
        job->reachable = result == kPingReachable;
        if (dialog->m_onProbed) {
            dialog->m_onProbed(*job, result);
        }
        dialog->AppendResult(std::move(job));
    }
    // Only after the result is filed: once the coordinator sees every job
    // counted, it relies on every result being in the list.
    dialog->CountProcessedJob();
}

}  // namespace

void ProbeWorkerThread(SweepState* dialog, DialogView* view, PingFunction ping)
{
    if (!ping) {
        ping = [](const char* text, const std::atomic<bool>* cancel) {
            return PingHost(text, cancel);
        };
    }
    std::this_thread::sleep_for(kQueuePoll);
    while (!dialog->m_bStop) {
        if (std::unique_ptr<ProbeJob> job = dialog->TakeJob()) {
            WorkOnJob(dialog, view, ping, std::move(job));
        }
        std::this_thread::sleep_for(kQueuePoll);
    }
}
