#include "AddressProber.h"
#include "SweepText.h"
#include "SweepThreads.h"

#include "Probe.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

constexpr auto kQueuePoll = std::chrono::milliseconds(1);
// How long the worker waits on the prober when it may not take more jobs; a
// raised stop is seen within this.
constexpr auto kBusyWait = std::chrono::milliseconds(10);
const char kProbeLabel[] = "正在处理";
constexpr uint64_t kNoHostKeys = uint64_t{1} << 32;

// Every distinct address of a sweep is probed once; all cells that name it
// share its verdict.
class ProbeWorker {
public:
    ProbeWorker(SweepState* dialog, DialogView* view, AddressProber* prober)
        : m_dialog(dialog), m_view(view), m_prober(prober)
    {}

    void run()
    {
        std::this_thread::sleep_for(kQueuePoll);
        while (!m_dialog->m_bStop && !m_dialog->m_bSweepEnded) {
            takeJobs();
            const bool busy = !m_prober->hasRoom();
            m_prober->collect(busy ? kBusyWait : kQueuePoll, &m_verdicts);
            fileVerdicts();
        }
        // A stop ends the probes in flight at once; their cells are never
        // painted, as the coordinator saves nothing after a stop.
        m_prober->cancel(&m_verdicts);
        fileVerdicts();
    }

private:
    struct Address {
        bool decided = false;
        int result = kPingTimedOut;
        ProbeDetail detail;
        std::vector<std::unique_ptr<ProbeJob>> waiting;
    };

    void takeJobs()
    {
        while (m_prober->hasRoom() && !m_dialog->m_bStop) {
            std::unique_ptr<ProbeJob> job = m_dialog->takeJob();
            if (!job) {
                return;
            }
            startJob(std::move(job));
        }
    }

    // Shown as the job starts, so the status line names the address that
    // was just taken up.
    void showProgress(const ProbeJob& job)
    {
        std::lock_guard<std::mutex> lock(m_dialog->m_csStatus);
        ++m_dialog->m_nShownCount;
        m_view->SetStatusText(progressText(kProbeLabel, sheetNameAt(*m_dialog, job.sheetIndex), m_dialog->m_nShownCount,
                                           m_dialog->m_nCellTotal.load()));
    }

    void startJob(std::unique_ptr<ProbeJob> job)
    {
        showProgress(*job);
        if (!IsIpv4Text(job->text.c_str())) {
            m_dialog->countProcessedJob(job->sheetIndex);
            return;
        }
        // A text that names no host (a group above 255) is refused by the
        // prober on its own, under a key no address can have.
        uint32_t host = 0;
        const uint64_t key = ipv4TextAddress(job->text.c_str(), &host) ? host : kNoHostKeys + m_noHostCount++;
        const auto [found, isNew] = m_addresses.try_emplace(key);
        Address& address = found->second;
        if (address.decided) {
            fileResult(std::move(job), address.result, address.detail);
            return;
        }
        const std::string text = job->text;
        address.waiting.push_back(std::move(job));
        if (isNew) {
            m_prober->begin(key, text);
        }
    }

    // The result is filed before the job is counted: once the coordinator
    // sees every job of a sheet counted, it relies on every result being in
    // the list.
    void fileResult(std::unique_ptr<ProbeJob> job, int result, const ProbeDetail& detail)
    {
        job->reachable = result == kPingReachable;
        if (m_dialog->m_onProbed) {
            m_dialog->m_onProbed(*job, result, detail);
        }
        const int32_t sheetIndex = job->sheetIndex;
        m_dialog->appendResult(std::move(job));
        m_dialog->countProcessedJob(sheetIndex);
    }

    void fileVerdicts()
    {
        for (const EchoVerdict& verdict : m_verdicts) {
            Address& address = m_addresses[verdict.key];
            address.decided = true;
            address.result = verdict.result;
            address.detail = verdict.detail;
            std::vector<std::unique_ptr<ProbeJob>> waiting;
            waiting.swap(address.waiting);
            for (std::unique_ptr<ProbeJob>& job : waiting) {
                fileResult(std::move(job), verdict.result, verdict.detail);
            }
            // A text naming no host is never met again under its key.
            if (verdict.key >= kNoHostKeys) {
                m_addresses.erase(verdict.key);
            }
        }
        m_verdicts.clear();
    }

    SweepState* m_dialog;
    DialogView* m_view;
    AddressProber* m_prober;
    // By address: about 120 bytes for each distinct one, the whole sweep long.
    std::unordered_map<uint64_t, Address> m_addresses;
    uint64_t m_noHostCount = 0;
    std::vector<EchoVerdict> m_verdicts;
};

}  // namespace

void ProbeWorkerThread(SweepState* dialog, DialogView* view, ProbeSettings settings)
{
    const std::unique_ptr<AddressProber> prober = makeAddressProber(settings, &dialog->m_bStop);
    ProbeWorker(dialog, view, prober.get()).run();
}
