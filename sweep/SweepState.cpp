#include "sweep/SweepState.h"

#include <utility>

void SweepState::queueJob(std::unique_ptr<ProbeJob> job)
{
    const int32_t sheetIndex = job->sheetIndex;
    {
        std::lock_guard<std::mutex> lock(m_csQueue);
        m_jobQueue.push_back(std::move(job));
    }
    if (sheetIndex >= 0 && static_cast<size_t>(sheetIndex) < m_sheetQueued.size()) {
        ++m_sheetQueued[static_cast<size_t>(sheetIndex)];
    }
    // Counted after the job is visible, so the worker can never finish more
    // jobs than the coordinator has counted.
    ++m_nQueuedCount;
}

std::unique_ptr<ProbeJob> SweepState::takeJob()
{
    std::lock_guard<std::mutex> lock(m_csQueue);
    if (m_jobQueue.empty()) {
        return nullptr;
    }
    std::unique_ptr<ProbeJob> job = std::move(m_jobQueue.front());
    m_jobQueue.pop_front();
    return job;
}

size_t SweepState::queuedJobs()
{
    std::lock_guard<std::mutex> lock(m_csQueue);
    return m_jobQueue.size();
}

void SweepState::appendResult(std::unique_ptr<ProbeJob> job)
{
    std::lock_guard<std::mutex> lock(m_csResults);
    m_results.push_back(std::move(job));
}

void SweepState::countProcessedJob(int32_t sheetIndex, bool wasAddress)
{
    std::lock_guard<std::mutex> lock(m_csProcessed);
    if (sheetIndex >= 0 && static_cast<size_t>(sheetIndex) < m_sheetSlots) {
        // The address first: whoever sees the sheet's jobs all finished sees
        // its addresses all probed too.
        if (wasAddress) {
            ++m_sheetAddressesProbed[static_cast<size_t>(sheetIndex)];
        }
        ++m_sheetProcessed[static_cast<size_t>(sheetIndex)];
    }
    ++m_nProcessedCount;
}

int32_t SweepState::processedOnSheet(int32_t sheetIndex) const
{
    if (sheetIndex < 0 || static_cast<size_t>(sheetIndex) >= m_sheetSlots) {
        return 0;
    }
    return m_sheetProcessed[static_cast<size_t>(sheetIndex)].load();
}

int32_t SweepState::addressesProbedOnSheet(int32_t sheetIndex) const
{
    if (sheetIndex < 0 || static_cast<size_t>(sheetIndex) >= m_sheetSlots) {
        return 0;
    }
    return m_sheetAddressesProbed[static_cast<size_t>(sheetIndex)].load();
}

int64_t SweepState::addressesOnSheet(int32_t sheetIndex) const
{
    if (sheetIndex < 0 || static_cast<size_t>(sheetIndex) >= m_sheetAddresses.size()) {
        return 0;
    }
    return m_sheetAddresses[static_cast<size_t>(sheetIndex)];
}

void SweepState::resetForSweep(int32_t sheetCount)
{
    m_bExcelStarted = false;
    m_bWorkbookOpen = false;
    m_bStartRequested = false;
    m_bSheetsOffered = false;
    m_bSweepEnded = false;
    m_bQueueComplete = false;
    // The sheet names stay until the workbook's own replace them.
    m_selectedSheets.clear();
    m_nSelectedCount = 0;
    m_todaysCopyKept.clear();
    // The worker holds no job here, so these locks are never contended; they
    // are taken one at a time all the same, so a reset cannot tear a
    // container that a late worker turn still touches.
    {
        std::lock_guard<std::mutex> lock(m_csQueue);
        std::deque<std::unique_ptr<ProbeJob>>().swap(m_jobQueue);
    }
    {
        std::lock_guard<std::mutex> lock(m_csResults);
        m_results.clear();
    }
    m_nCellTotal = 0;
    m_nQueuedCount = 0;
    {
        std::lock_guard<std::mutex> lock(m_csProcessed);
        m_nProcessedCount = 0;
    }
    sizeSheetCounts(sheetCount);
}

void SweepState::sizeSheetCounts(int32_t sheetCount)
{
    {
        std::lock_guard<std::mutex> lock(m_csProcessed);
        m_sheetSlots = static_cast<size_t>(sheetCount > 0 ? sheetCount : 0);
        m_sheetProcessed.reset(new std::atomic<int32_t>[m_sheetSlots]());
        m_sheetAddressesProbed.reset(new std::atomic<int32_t>[m_sheetSlots]());
    }
    m_sheetQueued.assign(m_sheetSlots, 0);
    m_sheetAddresses.assign(m_sheetSlots, 0);
}

std::string sheetNameAt(const SweepState& state, int32_t sheetIndex)
{
    if (sheetIndex < 0 || static_cast<std::size_t>(sheetIndex) >= state.m_sheetNames.size()) {
        return {};
    }
    return state.m_sheetNames[static_cast<std::size_t>(sheetIndex)];
}
