#pragma once

#include "probe/Probe.h"
#include "sheet/NorvennExcelFile.h"
#include "sweep/DatedPath.h"
#include "sweep/EarlierCopy.h"
#include "sweep/History.h"
#include "sweep/ProbeJob.h"
#include "sweep/WorkbookLock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A ticked sheet's cell whose formula has no stored result and was not
// computed: it is not probed, and the front ends say so.
struct UncomputedFormulaCell {
    std::string sheet;
    int32_t row = 0;
    int32_t column = 0;
    std::string reason;
};

// What the window (or command) that runs a sweep shares with the coordinator and the probe
// worker. Values polled by another thread without a lock are atomics, so each
// poll sees the other thread's write and everything written before it.
struct SweepState {
    std::atomic<bool> m_bStop{false};
    std::string m_strExcelPath;
    NorvennExcelFile m_excel;
    WorkbookLock m_workbookLock;  // held from the open to the end of the sweep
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
    // The counts below cover the whole sweep: every ticked sheet's addresses
    // are in flight together, so progress runs over all of them at once.
    std::atomic<int64_t> m_nCellTotal{0};  // rows x columns can pass 2^31
    int32_t m_nShownCount = 0;
    std::mutex m_csStatus;
    std::atomic<int32_t> m_nQueuedCount{0};
    std::atomic<int32_t> m_nProcessedCount{0};
    std::mutex m_csProcessed;
    // Per worksheet (by sheetIndex), so each sheet is painted as soon as its
    // own jobs are done: queued counts are the coordinator's alone, finished
    // counts the worker's.
    std::vector<int32_t> m_sheetQueued;
    std::unique_ptr<std::atomic<int32_t>[]> m_sheetProcessed;
    size_t m_sheetSlots = 0;

    // Not part of the window's state proper: how a front end learns what
    // happened. Written as the sweep goes, by its coordinator and by the
    // controller that runs it; a front end only reads them.
    std::atomic<bool> m_bCoordinatorRunning{false};
    std::atomic<bool> m_bSheetsOffered{false};    // the sheet list is complete
    std::atomic<int64_t> m_nReachableCount{0};    // address cells painted white
    std::atomic<int64_t> m_nUnreachableCount{0};  // and red
    std::atomic<bool> m_bSweepEnded{false};       // the coordinator is done; the worker may go
    // When the painted copy was in place: a front end's duration of the sweep
    // ends here, whatever it shows or asks afterwards. The clock's epoch
    // until then; the owner resets it before each start.
    std::atomic<std::chrono::steady_clock::time_point> m_copyInPlaceAt{std::chrono::steady_clock::time_point{}};
    // Every job of the sweep is queued: once they are all probed, the worker
    // may let go of what it kept for addresses met again.
    std::atomic<bool> m_bQueueComplete{false};
    enum class Outcome { None, Running, Completed, Failed, Stopped };
    std::atomic<Outcome> m_outcome{Outcome::None};
    std::string m_failureMessage;  // the message shown for a failed sweep
    // Which step failed: the message is the dialog's and covers several
    // (a dated name that cannot be written is shown as a failed open).
    enum class Step { None, StartEngine, LockWorkbook, DatedName, OpenWorkbook, ReadSheet, Save };
    Step m_failedStep = Step::None;
    std::string m_failureReason;  // what went wrong, for logs and the command line
    // The same reason as codes, for a front end that words it itself: the
    // engine's error code and the system's errno (0 when none).
    xlsx::ErrorCode m_failureCode = xlsx::ErrorCode::None;
    int m_failureErrno = 0;
    // The date the dated copy is named for; the coordinator reads the clock
    // when it opens the workbook unless the owner set one (year not 0).
    LocalDate m_sweepDate;
    // The earlier dated copy the sweep compared its verdicts with; empty
    // when there was none. Its changes, counted once the copy is saved:
    std::string m_previousPath;
    // The dated copy (or the place the user chose after a failed save) once
    // it is written; m_strExcelPath names the dated copy from the open on,
    // before anything is written there.
    std::string m_outputPath;
    std::string m_saveWarning;                   // the copy is saved, but a step after the rename failed
    std::string m_previousError;                 // why an earlier copy found could not be read
    std::atomic<int64_t> m_newlyUnreachable{0};  // reachable then, red now
    std::atomic<int64_t> m_backAgain{0};         // red then, reachable now
    std::atomic<int64_t> m_newAddresses{0};      // no address in that cell then
    std::atomic<int64_t> m_notCompared{0};       // on a sheet of that copy that could not be read
    // Read with the ticked sheets, before anything is queued.
    std::vector<UncomputedFormulaCell> m_uncomputedFormulas;
    // Called on the coordinator's thread after the save, once for each
    // painted cell, in the order they were painted, with how that copy
    // showed it (not called when there is none, or it could not be read).
    std::function<void(const ProbeJob& job, PreviousVerdict previous)> m_onCompared;
    // The sheets of the earlier copies read (the newest and the history's)
    // that could not be read, and why: their cells are not compared there.
    std::vector<PassedOverSheet> m_passedOverSheets;

    // The history of each painted cell (History.h). How many earlier dated
    // copies to read, newest first (0: none), set by the owner; the copies
    // themselves, found at the open. Once the copy is saved: the copies that
    // could not be read and why, how many were read, and how many
    // unreachable cells have been red for a week or more.
    int32_t m_historyDepth = kDefaultHistoryDepth;
    std::vector<DatedCopy> m_historyCopies;
    std::vector<UnreadableCopy> m_historyUnreadable;
    int32_t m_historyCopiesRead = 0;
    std::atomic<int64_t> m_downAWeekOrMore{0};
    // Called on the coordinator's thread after the save, once for each
    // painted cell, in the order they were painted.
    std::function<void(const CellHistory& cell)> m_onHistory;
    // Called on the coordinator's thread just before the painted copy is
    // written, and waited for: a front end that said leaving writes nothing
    // takes that back while it is still true. A stop raised meanwhile still
    // writes nothing.
    std::function<void()> m_beforeSave;
    // Called on the worker's thread after each probe, with the result code
    // and how the probe went.
    std::function<void(const ProbeJob& job, int resultCode, const ProbeDetail& detail)> m_onProbed;
    // Called on the worker's thread once for each distinct address as it is
    // decided, with the text of the first cell that named it.
    std::function<void(const std::string& text, int resultCode, const ProbeDetail& detail)> m_onDecided;

    void queueJob(std::unique_ptr<ProbeJob> job);
    std::unique_ptr<ProbeJob> takeJob();  // null when the queue is empty
    size_t queuedJobs();                  // how many wait in the queue now
    void appendResult(std::unique_ptr<ProbeJob> job);
    void countProcessedJob(int32_t sheetIndex);
    int32_t processedOnSheet(int32_t sheetIndex) const;
    // Before the first job of a sweep over a workbook of sheetCount sheets,
    // when the worker holds no job.
    void resetForSweep(int32_t sheetCount);
};

// The name shown for a job's sheet; empty for an index the list does not hold.
std::string sheetNameAt(const SweepState& state, int32_t sheetIndex);
