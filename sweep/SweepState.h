#pragma once

#include "sheet/NorvennExcelFile.h"
#include "sweep/ProbeJob.h"
#include "sweep/SweepResult.h"
#include "sweep/WorkbookLock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the window (or command) that runs a sweep shares with the coordinator and the probe
// worker. Values polled by another thread without a lock are atomics, so each
// poll sees the other thread's write and everything written before it.
struct SweepState {
    std::atomic<bool> m_bStop{false};
    std::string m_strExcelPath;
    NorvennExcelFile m_excel;
    WorkbookLock m_workbookLock;  // held from the open until the copy is saved or the sweep ends
    std::atomic<bool> m_bExcelStarted{false};
    std::atomic<bool> m_bWorkbookOpen{false};
    std::atomic<bool> m_bStartRequested{false};
    int32_t m_nSheetCount = 0;
    std::vector<std::string> m_sheetNames;
    std::deque<std::unique_ptr<ProbeJob>> m_jobQueue;
    std::mutex m_csQueue;
    std::vector<std::unique_ptr<ProbeJob>> m_results;
    std::mutex m_csResults;
    std::vector<int32_t> m_selectedSheets;
    int32_t m_nSelectedCount = 0;
    // Set by the owner with the ticks, before the start: where today's dated
    // copy, which this sweep replaces, can still be read as it stood (the
    // save renames the new copy over its name). The sweep compares with it
    // as the newest earlier copy; empty: today's copy, if any, is not.
    std::string m_todaysCopyKept;
    // The counts below cover the whole sweep (every ticked sheet's jobs are
    // in flight together); the progress the user sees is each sheet's own.
    std::atomic<int64_t> m_nCellTotal{0};  // rows x columns can pass 2^31
    std::atomic<int32_t> m_nQueuedCount{0};
    std::atomic<int32_t> m_nProcessedCount{0};
    std::mutex m_csProcessed;
    // Per worksheet (by sheetIndex), so each sheet is painted as soon as its
    // own jobs are done and its progress counts its own address cells:
    // queued counts and address totals are the coordinator's alone, finished
    // counts the worker's.
    std::vector<int32_t> m_sheetQueued;
    std::vector<int64_t> m_sheetAddresses;
    std::unique_ptr<std::atomic<int32_t>[]> m_sheetProcessed;
    std::unique_ptr<std::atomic<int32_t>[]> m_sheetAddressesProbed;
    size_t m_sheetSlots = 0;

    // How the threads of a sweep and its owner keep in step; the sweep's
    // inputs and its outcome are values of their own (SweepRequest,
    // SweepResult).
    std::atomic<bool> m_bCoordinatorRunning{false};
    std::atomic<bool> m_bSheetsOffered{false};  // the sheet list is complete
    std::atomic<bool> m_bSweepEnded{false};     // the coordinator is done; the worker may go
    // Every job of the sweep is queued: once they are all probed, the worker
    // may let go of what it kept for addresses met again.
    std::atomic<bool> m_bQueueComplete{false};
    using Outcome = SweepOutcome;
    using Step = SweepStep;
    // When the painted copy was in place: a front end's duration of the sweep
    // ends here, whatever it shows or asks afterwards. The clock's epoch
    // until then; the owner resets it before each start.
    std::atomic<std::chrono::steady_clock::time_point> m_copyInPlaceAt{std::chrono::steady_clock::time_point{}};

    void queueJob(std::unique_ptr<ProbeJob> job);
    std::unique_ptr<ProbeJob> takeJob();  // null when the queue is empty
    size_t queuedJobs();                  // how many wait in the queue now
    void appendResult(std::unique_ptr<ProbeJob> job);
    // wasAddress: the job's cell holds an address, so it counts toward its
    // sheet's progress.
    void countProcessedJob(int32_t sheetIndex, bool wasAddress);
    int32_t processedOnSheet(int32_t sheetIndex) const;
    int32_t addressesProbedOnSheet(int32_t sheetIndex) const;
    int64_t addressesOnSheet(int32_t sheetIndex) const;
    // The one reset: before a sweep's threads start (the stop flag is its
    // owner's), everything an earlier sweep left; the per-sheet counts are
    // sized for sheetCount sheets (sizeSheetCounts once the workbook is
    // open, when the count is known only then).
    void resetForSweep(int32_t sheetCount);
    // Before the first job is queued, with every count still 0.
    void sizeSheetCounts(int32_t sheetCount);
};

// The name shown for a job's sheet; empty for an index the list does not hold.
std::string sheetNameAt(const SweepState& state, int32_t sheetIndex);
