#include "probe/Probe.h"
#include "sweep/DatedPath.h"
#include "sweep/History.h"
#include "sweep/ProgressText.h"
#include "sweep/SweepThreads.h"
#include "xlsx/LinkRule.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Outcome = SweepState::Outcome;
using Step = SweepState::Step;

constexpr auto kStartPoll = std::chrono::milliseconds(1);
// Short enough that a raised stop ends the wait at once and a finished sheet
// is painted without idling.
constexpr auto kProbeWaitPoll = std::chrono::milliseconds(10);

const char kServerFailed[] = "初始化Excel失败";
const char kOpenFailed[] = "打开Excel文件失败";
const char kSheetFailedPrefix[] = "打开标签[";
const char kSheetFailedSuffix[] = "]失败";
const char kSaveFailed[] = "保存Excel文件失败";
const char kDone[] = "操作完成，程序将关闭";
const char kPaintLabel[] = "正在绘制背景色";

// Why a step failed, as codes a front end can word for itself.
struct Cause {
    xlsx::ErrorCode code = xlsx::ErrorCode::None;
    int systemError = 0;
};

Cause engineCause(const NorvennExcelFile& excel)
{
    return {excel.lastErrorCode(), excel.lastSystemError()};
}

void recordFailure(SweepState* state, Step step, const std::string& message, const std::string& reason,
                   const Cause& cause)
{
    state->m_failedStep = step;
    state->m_failureMessage = message;
    state->m_failureReason = reason;
    state->m_failureCode = cause.code;
    state->m_failureErrno = cause.systemError;
    state->m_outcome = Outcome::Failed;
}

// A raised stop means the user is leaving: a modal message then would only
// hold up the exit, so a failure is recorded but not shown.
void fail(SweepState* state, DialogView* view, Step step, const std::string& message, const std::string& reason,
          const Cause& cause, const std::string& shown = {})
{
    recordFailure(state, step, message, reason, cause);
    if (!state->m_bStop) {
        view->ShowMessage(shown.empty() ? message : shown);
    }
}

// After a failure the user can always act again: choose a file (a new sweep)
// while nothing is offered to start.
void returnToIdle(DialogView* view)
{
    view->EnableSelectButton(true);
    view->EnableStartButton(false);
    view->EnableSheetList(false);
}

// The dated file is written once, whole, when the painted workbook is saved
// (to a temporary file renamed over it). A name the folder cannot hold, or a
// folder standing at the name, would fail only then, after the whole sweep,
// so they are refused now.
bool datedNameUsable(const std::string& dated, std::string* why, Cause* cause)
{
    namespace fs = std::filesystem;
    const fs::path path(dated);
    // Only the name itself counts: a link there is replaced as a name, never
    // written through, so where it leads does not matter.
    xlsx::ResolvedName name;
    if (xlsx::lookAt(dated, &name).ok() && name.exists) {
        const mode_t type = name.info.st_mode & S_IFMT;
        if (type == S_IFDIR) {
            *why = "a folder stands at the dated name " + dated;
            *cause = {xlsx::ErrorCode::Io, EISDIR};
            return false;
        }
        if (type != S_IFREG && type != S_IFLNK) {
            *why = xlsx::describeFile(name.info) + " stands at the dated name " + dated +
                   "; a dated copy never replaces it";
            *cause = {xlsx::ErrorCode::Io, 0};
            return false;
        }
    }
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit <= 0) {
        limit = NAME_MAX;
    }
    if (path.filename().string().size() <= static_cast<size_t>(limit)) {
        return true;
    }
    *why = "the dated name " + path.filename().string() + " is longer than the folder allows (" +
           std::to_string(limit) + " bytes)";
    *cause = {xlsx::ErrorCode::Io, ENAMETOOLONG};
    return false;
}

// The chosen workbook is opened as it stands and only ever read; nothing is
// written until the painted workbook is saved under the dated name. So a
// sweep that is stopped, killed or fails leaves no new file, and an earlier
// result of the same day stays whole until a complete new one replaces it.
bool openChosenWorkbook(SweepState* state, DialogView* view)
{
    NorvennExcelFile& excel = state->m_excel;
    // A stop reaches into a long open or save too, which then write nothing.
    excel.setCancelFlag(&state->m_bStop);
    if (!excel.StartServer()) {
        fail(state, view, Step::StartEngine, kServerFailed, excel.lastError(), engineCause(excel));
        return false;
    }
    state->m_bExcelStarted = true;
    const std::string chosen = state->m_strExcelPath;
    if (state->m_sweepDate.year == 0) {
        state->m_sweepDate = todayLocal();
    }
    const std::string dated = MakeDatedPath(chosen, state->m_sweepDate);
    std::string why;
    bool heldElsewhere = false;
    Cause cause{xlsx::ErrorCode::Io, 0};
    if (!state->m_workbookLock.acquire(chosen, dated, &why, &heldElsewhere, &cause.systemError)) {
        fail(state, view, Step::LockWorkbook, kOpenFailed, why, cause);
        return false;
    }
    if (!datedNameUsable(dated, &why, &cause)) {
        fail(state, view, Step::DatedName, kOpenFailed, why, cause);
        return false;
    }
    if (!excel.OpenWorkbook(chosen)) {
        fail(state, view, Step::OpenWorkbook, kOpenFailed, excel.lastError(), engineCause(excel));
        return false;
    }
    state->m_strExcelPath = dated;
    state->m_bWorkbookOpen = true;
    // The newest earlier copy is compared with whether or not the history is
    // read, and is the first copy of the history.
    const auto depth = static_cast<size_t>(std::clamp(state->m_historyDepth, 0, kMaxHistoryDepth));
    std::vector<DatedCopy> copies = listEarlierDatedCopies(chosen, state->m_sweepDate, std::max<size_t>(depth, 1));
    state->m_previousPath = copies.empty() ? std::string() : copies.front().path;
    if (depth > 0) {
        state->m_historyCopies = std::move(copies);
    }
    return true;
}

void offerSheets(SweepState* state, DialogView* view)
{
    NorvennExcelFile& excel = state->m_excel;
    state->m_nSheetCount = excel.SheetCount();
    // The list names this workbook's sheets only, also when an earlier sweep
    // on the same state got as far as listing its own.
    state->m_sheetNames.clear();
    for (int32_t n = 1; n <= state->m_nSheetCount; ++n) {
        state->m_sheetNames.push_back(excel.SheetName(n));
    }
    for (const std::string& name : state->m_sheetNames) {
        view->AddSheetName(name);
    }
    // Raised before the controls are enabled: whoever sees them enabled may
    // begin at once. The file choice stays usable: until the start, another
    // file may replace this one (nothing is written before the start).
    state->m_bSheetsOffered = true;
    view->EnableSelectButton(true);
    view->EnableStartButton(true);
    view->EnableSheetList(true);
}

// False when a stop ended the wait.
bool waitForStart(SweepState* state)
{
    while (!state->m_bStartRequested) {
        if (state->m_bStop) {
            return false;
        }
        std::this_thread::sleep_for(kStartPoll);
    }
    return true;
}

int32_t lastIndex(int32_t first, int32_t count)
{
    const int64_t last = int64_t{first} + count - 1;
    return static_cast<int32_t>(std::min<int64_t>(last, std::numeric_limits<int32_t>::max()));
}

// Jobs waiting for the worker at most: the scan of a sheet of a million cells
// waits for the worker rather than holding every cell in memory at once.
constexpr size_t kQueueLimit = 4096;

// False when a stop ended the wait.
bool waitForQueueRoom(SweepState* state)
{
    while (state->queuedJobs() >= kQueueLimit) {
        if (state->m_bStop) {
            return false;
        }
        std::this_thread::sleep_for(kStartPoll);
    }
    return true;
}

void queueJob(SweepState* state, int32_t sheet, int32_t row, int32_t column)
{
    auto job = std::make_unique<ProbeJob>();
    job->sheetIndex = sheet - 1;
    job->row = row;
    job->column = column;
    job->text = cutCellText(state->m_excel.CellText(row, column), kMaxJobTextBytes);
    state->queueJob(std::move(job));
}

// The cells a sweep visits on the selected sheet: column by column from A1,
// every cell up to the used range's last row and column, so a sheet whose
// data begins away from A1 keeps its addresses in view; only the cells the
// sheet stores are visited, so a lone formatted cell far out costs no more
// than the cells it adds.
std::vector<std::pair<int32_t, int32_t>> visitedCells(NorvennExcelFile& excel)
{
    const int32_t rows = excel.UsedRowCount();
    const int32_t columns = excel.UsedColumnCount();
    if (rows <= 0 || columns <= 0) {
        return {};
    }
    return excel.storedCellsColumnMajor(lastIndex(excel.usedFirstRow(), rows),
                                        lastIndex(excel.usedFirstColumn(), columns));
}

void queueTextCells(SweepState* state, int32_t sheet)
{
    NorvennExcelFile& excel = state->m_excel;
    for (const auto& [row, column] : visitedCells(excel)) {
        if (state->m_bStop) {
            return;
        }
        if (excel.CellHoldsText(row, column)) {
            if (!waitForQueueRoom(state)) {
                return;
            }
            queueJob(state, sheet, row, column);
        }
    }
}

// False when a stop ended the wait.
bool waitForSheetProbes(SweepState* state, int32_t sheetIndex)
{
    if (sheetIndex < 0 || static_cast<size_t>(sheetIndex) >= state->m_sheetQueued.size()) {
        return true;
    }
    const int32_t queued = state->m_sheetQueued[static_cast<size_t>(sheetIndex)];
    while (state->processedOnSheet(sheetIndex) != queued) {
        if (state->m_bStop) {
            return false;
        }
        std::this_thread::sleep_for(kProbeWaitPoll);
    }
    return true;
}

// The finished jobs of one sheet, taken out of the shared list: the other
// sheets' probes may still be filing theirs.
std::vector<std::unique_ptr<ProbeJob>> takeSheetResults(SweepState* state, int32_t sheetIndex)
{
    std::vector<std::unique_ptr<ProbeJob>> taken;
    std::lock_guard<std::mutex> lock(state->m_csResults);
    std::vector<std::unique_ptr<ProbeJob>> others;
    for (std::unique_ptr<ProbeJob>& job : state->m_results) {
        (job->sheetIndex == sheetIndex ? taken : others).push_back(std::move(job));
    }
    state->m_results.swap(others);
    return taken;
}

void paintResults(SweepState* state, DialogView* view, int32_t sheetIndex, History* history)
{
    std::vector<std::unique_ptr<ProbeJob>> results = takeSheetResults(state, sheetIndex);
    const auto total = static_cast<int64_t>(results.size());
    int64_t position = 0;
    for (std::unique_ptr<ProbeJob>& job : results) {
        if (state->m_bStop) {
            return;
        }
        ++position;
        view->SetStatusText(progressText(kPaintLabel, sheetNameAt(*state, job->sheetIndex), position, total));
        if (job->reachable) {
            state->m_excel.MarkCellReachable(job->row, job->column);
            ++state->m_nReachableCount;
        } else {
            state->m_excel.MarkCellUnreachable(job->row, job->column);
            ++state->m_nUnreachableCount;
        }
        history->add(*job);
        job.reset();
    }
}

// False when the sheet could not be selected (the failure is reported).
bool selectOrFail(SweepState* state, DialogView* view, int32_t sheet)
{
    if (state->m_excel.SelectSheet(sheet)) {
        return true;
    }
    fail(state, view, Step::ReadSheet, kSheetFailedPrefix + sheetNameAt(*state, sheet - 1) + kSheetFailedSuffix,
         state->m_excel.lastError(), engineCause(state->m_excel));
    return false;
}

// The address cells of the current sheet, planned for painting: the same
// cells queueTextCells hands the prober, of which the addresses get a colour.
// Returns how many jobs the sheet will queue (its text cells), which the
// progress counts, so a finished sweep's progress ends at the total it shows.
int64_t planSheetPaint(NorvennExcelFile& excel)
{
    int64_t textCells = 0;
    for (const auto& [row, column] : visitedCells(excel)) {
        if (!excel.CellHoldsText(row, column)) {
            continue;
        }
        ++textCells;
        if (IsIpv4Text(cutCellText(excel.CellText(row, column), kMaxJobTextBytes).c_str())) {
            excel.PlanPaint(row, column);
        }
    }
    return textCells;
}

// Excel will not load a workbook with more than 64,000 cell formats, and
// painting adds some: the sheet whose addresses would take the workbook past
// a limit fails with the reason before anything is probed or written.
// textCells: the jobs the sheet will queue.
bool planOrFail(SweepState* state, DialogView* view, int32_t sheet, int64_t* textCells)
{
    *textCells = planSheetPaint(state->m_excel);
    if (state->m_excel.PaintPlanFits()) {
        return true;
    }
    fail(state, view, Step::ReadSheet, kSheetFailedPrefix + sheetNameAt(*state, sheet - 1) + kSheetFailedSuffix,
         state->m_excel.lastError(), engineCause(state->m_excel));
    return false;
}

// The user's ticks, in list order.
std::vector<int32_t> tickedSheets(const SweepState* state)
{
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(std::max(state->m_nSelectedCount, 0)),
                                             state->m_selectedSheets.size());
    return {state->m_selectedSheets.begin(), state->m_selectedSheets.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Reads every ticked sheet before anything is queued, and counts the jobs
// they will give. The progress total is then known before the first job, so
// the worker's fraction never jumps while later sheets are read, and a
// sheet that cannot be read fails before anything is probed. False when a
// sheet failed (reported).
bool readTickedSheets(SweepState* state, DialogView* view)
{
    state->resetForSweep(state->m_nSheetCount);
    state->m_nReachableCount = 0;
    state->m_nUnreachableCount = 0;
    state->m_newlyUnreachable = 0;
    state->m_backAgain = 0;
    state->m_newAddresses = 0;
    state->m_notCompared = 0;
    state->m_uncomputedFormulas.clear();
    int64_t jobTotal = 0;
    for (const int32_t sheet : tickedSheets(state)) {
        int64_t textCells = 0;
        if (!selectOrFail(state, view, sheet) || !planOrFail(state, view, sheet, &textCells)) {
            return false;
        }
        for (const xlsx::UncomputedFormula& cell : state->m_excel.formulasNotComputed()) {
            state->m_uncomputedFormulas.push_back({sheetNameAt(*state, sheet - 1), cell.row, cell.column, cell.reason});
        }
        jobTotal += textCells;
    }
    state->m_nCellTotal = jobTotal;
    return true;
}

// Every ticked sheet is queued before any is painted, so all their probes
// are in flight together and a sweep of several sheets waits out the
// slowest address once, not once per sheet. Each sheet is painted as soon
// as its own jobs are done. False when a sheet failed.
bool sweepSelectedSheets(SweepState* state, DialogView* view, History* history)
{
    const std::vector<int32_t> sheets = tickedSheets(state);
    for (const int32_t sheet : sheets) {
        if (state->m_bStop) {
            return true;
        }
        if (!selectOrFail(state, view, sheet)) {
            return false;
        }
        queueTextCells(state, sheet);
    }
    state->m_bQueueComplete = true;
    history->begin();
    for (const int32_t sheet : sheets) {
        if (state->m_bStop || !waitForSheetProbes(state, sheet - 1)) {
            return true;
        }
        if (!selectOrFail(state, view, sheet)) {
            return false;
        }
        paintResults(state, view, sheet - 1, history);
    }
    return true;
}

void stopServerIfStarted(SweepState* state)
{
    if (state->m_bExcelStarted) {
        state->m_excel.StopServer();
    }
}

// A stop means the user is leaving: nothing is written, and a dated file of
// an earlier sweep stays as it was.
void closeStopped(SweepState* state)
{
    if (state->m_bWorkbookOpen) {
        state->m_excel.CloseWorkbook(false);
    }
    stopServerIfStarted(state);
    state->m_outcome = Outcome::Stopped;
}

// The minutes of probing are not lost to a failed save: where the view can,
// the user picks another place, as often as it takes, or gives up and may
// choose a file again. False when nothing was saved (the failure is
// reported); m_strExcelPath names the file written otherwise.
bool saveElsewhere(SweepState* state, DialogView* view)
{
    NorvennExcelFile& excel = state->m_excel;
    for (;;) {
        const std::string why = excel.lastError();
        std::string path;
        // The offer shows why the save failed.
        recordFailure(state, Step::Save, kSaveFailed, why, engineCause(excel));
        if (state->m_bStop || !view->offerSaveElsewhere(kSaveFailed, &path)) {
            fail(state, view, Step::Save, kSaveFailed, why, engineCause(excel));
            returnToIdle(view);
            return false;
        }
        if (path.empty()) {
            returnToIdle(view);
            return false;
        }
        if (excel.SaveWorkbookAs(path)) {
            state->m_strExcelPath = path;
            return true;
        }
    }
}

// True when the dialog is to be closed. history: the cells painted, whose
// history is read once the copy is saved; none for a sweep that painted
// nothing.
bool saveAndClose(SweepState* state, DialogView* view, History* history = nullptr)
{
    if (state->m_beforeSave && state->m_bWorkbookOpen && !state->m_bStop) {
        state->m_beforeSave();
    }
    if (state->m_bStop) {
        closeStopped(state);
        return false;
    }
    NorvennExcelFile& excel = state->m_excel;
    const bool writes = state->m_bWorkbookOpen;
    const bool saved = !writes || excel.SaveWorkbookAs(state->m_strExcelPath) || saveElsewhere(state, view);
    if (saved && writes) {
        state->m_copyInPlaceAt = std::chrono::steady_clock::now();
    }
    state->m_saveWarning = saved ? excel.saveWarning() : std::string();
    if (state->m_bWorkbookOpen) {
        excel.CloseWorkbook(false);
    }
    stopServerIfStarted(state);
    if (!saved) {
        return false;
    }
    if (writes) {
        state->m_outputPath = state->m_strExcelPath;
    }
    state->m_outcome = Outcome::Completed;
    // Only now: the comparison and the history must neither delay nor touch
    // the copy, and an earlier copy is read with the workbook let go, no
    // longer than it takes to find the marks it needs. A stop here leaves
    // them out (finish says so), never the copy.
    if (history) {
        history->finish();
    }
    if (state->m_bStop) {
        return false;
    }
    view->ShowMessage(kDone);
    return true;
}

// Waits for the start and reads the ticked sheets. Where the view lets the
// user tick again, a sheet that cannot be read leaves the sheets offered;
// otherwise it ends the sweep. False when the sweep is not to go on (a stop
// or a failed sheet).
bool waitForReadableTicks(SweepState* state, DialogView* view)
{
    for (;;) {
        if (!waitForStart(state)) {
            return false;
        }
        if (readTickedSheets(state, view)) {
            return true;
        }
        if (state->m_bStop || !view->offersSheetsAgain()) {
            return false;
        }
        state->m_outcome = Outcome::Running;
        state->m_bStartRequested = false;
        view->EnableSelectButton(true);
        view->EnableStartButton(true);
        view->EnableSheetList(true);
    }
}

// A failed sheet ends the sweep: nothing is saved, the workbook is let go,
// and the user may choose a file again.
void closeFailed(SweepState* state, DialogView* view)
{
    if (state->m_bWorkbookOpen) {
        state->m_excel.CloseWorkbook(false);
        state->m_bWorkbookOpen = false;
    }
    stopServerIfStarted(state);
    returnToIdle(view);
}

// True when the dialog is to be closed.
bool runSweep(SweepState* state, DialogView* view)
{
    if (!openChosenWorkbook(state, view)) {
        returnToIdle(view);
        return false;
    }
    offerSheets(state, view);
    if (!waitForReadableTicks(state, view)) {
        if (state->m_outcome != Outcome::Failed) {
            return saveAndClose(state, view);  // stopped: writes nothing
        }
        closeFailed(state, view);
        return false;
    }
    History history(state);
    if (!sweepSelectedSheets(state, view, &history)) {
        closeFailed(state, view);
        return false;
    }
    return saveAndClose(state, view, &history);
}

}  // namespace

void SweepCoordinatorThread(SweepState* state, DialogView* view)
{
    state->m_bCoordinatorRunning = true;
    state->m_bSheetsOffered = false;
    state->m_failedStep = Step::None;
    state->m_failureMessage.clear();
    state->m_failureReason.clear();
    state->m_previousPath.clear();
    state->m_previousError.clear();
    state->m_historyCopies.clear();
    state->m_historyUnreadable.clear();
    state->m_passedOverSheets.clear();
    state->m_uncomputedFormulas.clear();
    state->m_historyCopiesRead = 0;
    state->m_downAWeekOrMore = 0;
    state->m_saveWarning.clear();
    state->m_outcome = Outcome::Running;
    const bool closeDialog = runSweep(state, view);
    state->m_workbookLock.release();
    if (closeDialog) {
        view->CloseDialog();
    }
    // Last: the owner joins this thread before it releases the state, and a
    // new coordinator may start on the state once this reads false.
    state->m_bCoordinatorRunning = false;
}
