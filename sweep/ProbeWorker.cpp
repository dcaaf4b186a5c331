#include "sweep/AddressProber.h"
#include "sweep/SweepThreads.h"

#include "platform/Memory.h"
#include "probe/Probe.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <iterator>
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
constexpr uint64_t kNoHostKeys = uint64_t{1} << 32;

// The verdicts of the addresses already decided, for every later cell that
// names one. A sheet may name a million addresses, so each costs one dense
// entry of 20 bytes and two slot indexes, not a hash node of its own; the
// rare detail with more than round-trip times in it is kept beside.
class DecidedAddresses {
public:
    bool find(uint32_t host, int* result, ProbeDetail* detail) const
    {
        if (m_slots.empty()) {
            return false;
        }
        for (size_t slot = firstSlot(host);; slot = (slot + 1) & (m_slots.size() - 1)) {
            if (m_slots[slot] == 0) {
                return false;
            }
            const Entry& entry = m_entries[m_slots[slot] - 1];
            if (entry.host == host) {
                *result = entry.result;
                *detail = entry.unusual ? m_unusual.at(host) : commonDetail(entry);
                return true;
            }
        }
    }

    void insert(uint32_t host, int result, const ProbeDetail& detail)
    {
        if ((m_entries.size() + 1) * 2 > m_slots.size()) {
            grow();
        }
        Entry entry;
        entry.host = host;
        entry.result = static_cast<int8_t>(result);
        entry.replies = detail.replies;
        entry.warmUp = detail.warmUp;
        std::copy(std::begin(detail.rttUs), std::end(detail.rttUs), std::begin(entry.rttUs));
        entry.unusual = !(commonDetail(entry) == detail);
        if (entry.unusual) {
            m_unusual.emplace(host, detail);
        }
        m_entries.push_back(entry);
        place(static_cast<uint32_t>(m_entries.size()));
    }

private:
    size_t firstSlot(uint32_t host) const
    {
        // Fibonacci hashing spreads consecutive addresses over the table.
        return static_cast<size_t>((uint64_t{host} * 0x9E3779B97F4A7C15ull) >> 32) & (m_slots.size() - 1);
    }

    void place(uint32_t oneBasedIndex)
    {
        size_t slot = firstSlot(m_entries[oneBasedIndex - 1].host);
        while (m_slots[slot] != 0) {
            slot = (slot + 1) & (m_slots.size() - 1);
        }
        m_slots[slot] = oneBasedIndex;
    }

    void grow()
    {
        m_slots.assign(std::max<size_t>(64, m_slots.size() * 2), 0);
        for (size_t i = 0; i < m_entries.size(); ++i) {
            place(static_cast<uint32_t>(i + 1));
        }
    }

    // What most probes come to: replies and their times, nothing else.
    struct Entry {
        uint32_t host = 0;
        int8_t result = kPingTimedOut;
        uint8_t replies = 0;
        uint8_t warmUp = kWarmUpNotSent;
        bool unusual = false;  // the whole detail is in m_unusual
        int32_t rttUs[kEchoAttempts] = {};
    };

    static ProbeDetail commonDetail(const Entry& entry)
    {
        ProbeDetail detail;
        detail.replies = entry.replies;
        detail.warmUp = entry.warmUp;
        std::copy(std::begin(entry.rttUs), std::end(entry.rttUs), std::begin(detail.rttUs));
        return detail;
    }

    std::vector<uint32_t> m_slots;  // one-based index into m_entries, 0 for a free slot
    std::deque<Entry> m_entries;    // a deque never copies what it holds to grow
    std::unordered_map<uint32_t, ProbeDetail> m_unusual;
};

// Every distinct address of a sweep is probed once; all cells that name it
// share its verdict.
class ProbeWorker {
public:
    ProbeWorker(SweepState* state, SweepObserver* observer, AddressProber* prober)
        : m_state(state), m_observer(observer), m_prober(prober)
    {}

    void run()
    {
        std::this_thread::sleep_for(kQueuePoll);
        while (!m_state->m_bStop && !m_state->m_bSweepEnded) {
            takeJobs();
            const bool busy = !m_prober->hasRoom();
            m_prober->collect(busy ? kBusyWait : kQueuePoll, &m_verdicts);
            fileVerdicts();
            releaseWhenAllProbed();
        }
        // A stop ends the probes in flight at once; their cells are never
        // painted, as the coordinator saves nothing after a stop.
        m_prober->cancel(&m_verdicts);
        fileVerdicts();
    }

private:
    // The painting and the save that follow the last probe need memory of
    // their own; what the worker kept for a million addresses is free by then.
    void releaseWhenAllProbed()
    {
        if (m_released || !m_state->m_bQueueComplete || !m_pending.empty() || m_state->queuedJobs() > 0) {
            return;
        }
        m_decided = DecidedAddresses();
        decltype(m_pending)().swap(m_pending);
        m_prober->trim();
        // This thread's allocations sit in an arena of its own, which the
        // coordinator's painting never draws from: hand the freed pages back.
        platform::returnFreedMemory();
        m_released = true;
    }

    void takeJobs()
    {
        while (m_prober->hasRoom() && !m_state->m_bStop) {
            std::unique_ptr<ProbeJob> job = m_state->takeJob();
            if (!job) {
                return;
            }
            startJob(std::move(job));
        }
    }

    void startJob(std::unique_ptr<ProbeJob> job)
    {
        if (job->kind == AddressText::NotAnAddress) {
            m_state->countProcessedJob(job->sheetIndex, false);
            return;
        }
        // A text that names no host (a group above 255) is refused by the
        // prober on its own, under a key no address can have. The keys and
        // the table of decided addresses hold IPv4 addresses, the one family
        // enabled.
        const bool named = job->kind == AddressText::Probeable;
        const uint32_t host = job->address.ipv4NetworkOrder();
        int result = kPingTimedOut;
        ProbeDetail detail;
        if (named && m_decided.find(host, &result, &detail)) {
            fileResult(std::move(job), result, detail);
            return;
        }
        const uint64_t key = named ? host : kNoHostKeys + m_noHostCount++;
        const auto [found, isNew] = m_pending.try_emplace(key);
        const std::string text = job->text;
        found->second.push_back(std::move(job));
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
        m_observer->probed(*job, result, detail);
        const int32_t sheetIndex = job->sheetIndex;
        m_state->appendResult(std::move(job));
        m_state->countProcessedJob(sheetIndex, true);
    }

    void fileVerdicts()
    {
        for (const EchoVerdict& verdict : m_verdicts) {
            // A text naming no host is never met again under its key.
            if (verdict.key < kNoHostKeys) {
                m_decided.insert(static_cast<uint32_t>(verdict.key), verdict.result, verdict.detail);
            }
            const auto pending = m_pending.find(verdict.key);
            if (pending == m_pending.end()) {
                continue;
            }
            std::vector<std::unique_ptr<ProbeJob>> waiting;
            waiting.swap(pending->second);
            m_pending.erase(pending);
            if (!waiting.empty()) {
                m_observer->decided(waiting.front()->text, verdict.result, verdict.detail);
            }
            for (std::unique_ptr<ProbeJob>& job : waiting) {
                fileResult(std::move(job), verdict.result, verdict.detail);
            }
        }
        m_verdicts.clear();
    }

    SweepState* m_state;
    SweepObserver* m_observer;
    AddressProber* m_prober;
    // The cells of each address under way, by its key.
    std::unordered_map<uint64_t, std::vector<std::unique_ptr<ProbeJob>>> m_pending;
    DecidedAddresses m_decided;
    uint64_t m_noHostCount = 0;
    bool m_released = false;
    std::vector<EchoVerdict> m_verdicts;
};

}  // namespace

void ProbeWorkerThread(SweepState* state, DialogView* view, ProbeSettings settings, SweepObserver* observer)
{
    // The worker only counts what it finished, sheet by sheet; the
    // coordinator, which knows the sheet it waits for, words the progress.
    (void)view;
    const std::unique_ptr<AddressProber> prober = makeAddressProber(settings, &state->m_bStop);
    ProbeWorker(state, observer ? observer : silentObserver(), prober.get()).run();
}
