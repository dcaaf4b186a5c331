#include "sweep/DatedPath.h"
#include "probe/Probe.h"
#include "sweep/SweepText.h"
#include "sweep/SweepThreads.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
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

void recordFailure(SweepState* dialog, Step step, const std::string& message, const std::string& reason,
                   const Cause& cause)
{
    dialog->m_failedStep = step;
    dialog->m_failureMessage = message;
    dialog->m_failureReason = reason;
    dialog->m_failureCode = cause.code;
    dialog->m_failureErrno = cause.systemError;
    dialog->m_outcome = Outcome::Failed;
}

// A raised stop means the user is leaving: a modal message then would only
// hold up the exit, so a failure is recorded but not shown.
void fail(SweepState* dialog, DialogView* view, Step step, const std::string& message, const std::string& reason,
          const Cause& cause, const std::string& shown = {})
{
    recordFailure(dialog, step, message, reason, cause);
    if (!dialog->m_bStop) {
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
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(path, error))) {
        *why = "a folder stands at the dated name " + dated;
        *cause = {xlsx::ErrorCode::Io, EISDIR};
        return false;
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
bool openChosenWorkbook(SweepState* dialog, DialogView* view)
{
    NorvennExcelFile& excel = dialog->m_excel;
    // A stop reaches into a long open or save too, which then write nothing.
    excel.setCancelFlag(&dialog->m_bStop);
    if (!excel.StartServer()) {
        fail(dialog, view, Step::StartEngine, kServerFailed, excel.lastError(), engineCause(excel));
        return false;
    }
    dialog->m_bExcelStarted = true;
    const std::string chosen = dialog->m_strExcelPath;
    if (dialog->m_sweepDate.year == 0) {
        dialog->m_sweepDate = todayLocal();
    }
    const std::string dated = MakeDatedPath(chosen, dialog->m_sweepDate);
    std::string why;
    bool heldElsewhere = false;
    Cause cause{xlsx::ErrorCode::Io, 0};
    if (!dialog->m_workbookLock.acquire(chosen, dated, &why, &heldElsewhere, &cause.systemError)) {
        fail(dialog, view, Step::LockWorkbook, kOpenFailed, why, cause);
        return false;
    }
    if (!datedNameUsable(dated, &why, &cause)) {
        fail(dialog, view, Step::DatedName, kOpenFailed, why, cause);
        return false;
    }
    if (!excel.OpenWorkbook(chosen)) {
        fail(dialog, view, Step::OpenWorkbook, kOpenFailed, excel.lastError(), engineCause(excel));
        return false;
    }
    dialog->m_strExcelPath = dated;
    dialog->m_bWorkbookOpen = true;
    dialog->m_previousPath = findEarlierDatedCopy(chosen, dialog->m_sweepDate);
    return true;
}

void offerSheets(SweepState* dialog, DialogView* view)
{
    NorvennExcelFile& excel = dialog->m_excel;
    dialog->m_nSheetCount = excel.SheetCount();
    // The list names this workbook's sheets only, also when an earlier sweep
    // on the same state got as far as listing its own.
    dialog->m_sheetNames.clear();
    for (int32_t n = 1; n <= dialog->m_nSheetCount; ++n) {
        dialog->m_sheetNames.push_back(excel.SheetName(n));
    }
    for (const std::string& name : dialog->m_sheetNames) {
        view->AddSheetName(name);
    }
    // Raised before the controls are enabled: whoever sees them enabled may
    // begin at once. The file choice stays usable: until the start, another
    // file may replace this one (nothing is written before the start).
    dialog->m_bSheetsOffered = true;
    view->EnableSelectButton(true);
    view->EnableStartButton(true);
    view->EnableSheetList(true);
}

// False when a stop ended the wait.
bool waitForStart(SweepState* dialog)
{
    while (!dialog->m_bStartRequested) {
        if (dialog->m_bStop) {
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
bool waitForQueueRoom(SweepState* dialog)
{
    while (dialog->queuedJobs() >= kQueueLimit) {
        if (dialog->m_bStop) {
            return false;
        }
        std::this_thread::sleep_for(kStartPoll);
    }
    return true;
}

void queueJob(SweepState* dialog, int32_t sheet, int32_t row, int32_t column)
{
    auto job = std::make_unique<ProbeJob>();
    job->sheetIndex = sheet - 1;
    job->row = row;
    job->column = column;
    job->text = cutCellText(dialog->m_excel.CellText(row, column), kMaxJobTextBytes);
    dialog->queueJob(std::move(job));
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

void queueTextCells(SweepState* dialog, int32_t sheet)
{
    NorvennExcelFile& excel = dialog->m_excel;
    for (const auto& [row, column] : visitedCells(excel)) {
        if (dialog->m_bStop) {
            return;
        }
        if (excel.CellHoldsText(row, column)) {
            if (!waitForQueueRoom(dialog)) {
                return;
            }
            queueJob(dialog, sheet, row, column);
        }
    }
}

// False when a stop ended the wait.
bool waitForSheetProbes(SweepState* dialog, int32_t sheetIndex)
{
    if (sheetIndex < 0 || static_cast<size_t>(sheetIndex) >= dialog->m_sheetQueued.size()) {
        return true;
    }
    const int32_t queued = dialog->m_sheetQueued[static_cast<size_t>(sheetIndex)];
    while (dialog->processedOnSheet(sheetIndex) != queued) {
        if (dialog->m_bStop) {
            return false;
        }
        std::this_thread::sleep_for(kProbeWaitPoll);
    }
    return true;
}

// The finished jobs of one sheet, taken out of the shared list: the other
// sheets' probes may still be filing theirs.
std::vector<std::unique_ptr<ProbeJob>> takeSheetResults(SweepState* dialog, int32_t sheetIndex)
{
    std::vector<std::unique_ptr<ProbeJob>> taken;
    std::lock_guard<std::mutex> lock(dialog->m_csResults);
    std::vector<std::unique_ptr<ProbeJob>> others;
    for (std::unique_ptr<ProbeJob>& job : dialog->m_results) {
        (job->sheetIndex == sheetIndex ? taken : others).push_back(std::move(job));
    }
    dialog->m_results.swap(others);
    return taken;
}

// The newest earlier dated copy, read alongside the painting so that each
// verdict can be set against the one that copy shows for the same cell.
class EarlierCopy {
public:
    explicit EarlierCopy(SweepState* dialog) : m_dialog(dialog)
    {
        if (dialog->m_previousPath.empty()) {
            return;
        }
        m_book.setCancelFlag(&dialog->m_bStop);
        if (m_book.OpenWorkbook(dialog->m_previousPath)) {
            m_open = true;
            return;
        }
        // Compared with nothing rather than failing a finished sweep; the
        // front ends say why.
        dialog->m_previousError = m_book.lastError();
        dialog->m_previousPath.clear();
    }

    // The earlier copy's sheet of the same name, which may sit elsewhere in
    // its tab order; false when it has none.
    void selectSheetNamed(const std::string& name)
    {
        m_sheetFound = false;
        for (int32_t n = 1; m_open && n <= m_book.SheetCount() && !m_sheetFound; ++n) {
            m_sheetFound = m_book.SheetName(n) == name && m_book.SelectSheet(n);
        }
    }

    // Counts a change and tells the front end.
    void compare(const ProbeJob& job)
    {
        const PreviousVerdict previous = verdictOf(job);
        switch (changeOf(previous, job.reachable)) {
        case VerdictChange::NewAddress:
            ++m_dialog->m_newAddresses;
            break;
        case VerdictChange::NewlyUnreachable:
            ++m_dialog->m_newlyUnreachable;
            break;
        case VerdictChange::BackAgain:
            ++m_dialog->m_backAgain;
            break;
        case VerdictChange::None:
            break;
        }
        if (m_dialog->m_onCompared) {
            m_dialog->m_onCompared(job, previous);
        }
    }

private:
    PreviousVerdict verdictOf(const ProbeJob& job)
    {
        if (!m_open) {
            return PreviousVerdict::NoEarlierCopy;
        }
        // Another text in the cell is another address, whatever its fill.
        if (!m_sheetFound || !m_book.CellHoldsText(job.row, job.column) ||
            cutCellText(m_book.CellText(job.row, job.column), kMaxJobTextBytes) != job.text) {
            return PreviousVerdict::New;
        }
        switch (m_book.readCellMark(job.row, job.column)) {
        case NorvennExcelFile::CellMark::Reachable:
            return PreviousVerdict::Reachable;
        case NorvennExcelFile::CellMark::Unreachable:
            return PreviousVerdict::Unreachable;
        case NorvennExcelFile::CellMark::None:
            break;
        }
        return PreviousVerdict::New;
    }

    SweepState* m_dialog;
    NorvennExcelFile m_book;
    bool m_open = false;
    bool m_sheetFound = false;
};

void paintResults(SweepState* dialog, DialogView* view, int32_t sheetIndex, EarlierCopy* earlier)
{
    earlier->selectSheetNamed(sheetNameAt(*dialog, sheetIndex));
    std::vector<std::unique_ptr<ProbeJob>> results = takeSheetResults(dialog, sheetIndex);
    const auto total = static_cast<int64_t>(results.size());
    int64_t position = 0;
    for (std::unique_ptr<ProbeJob>& job : results) {
        if (dialog->m_bStop) {
            return;
        }
        ++position;
        view->SetStatusText(progressText(kPaintLabel, sheetNameAt(*dialog, job->sheetIndex), position, total));
        if (job->reachable) {
            dialog->m_excel.MarkCellReachable(job->row, job->column);
            ++dialog->m_nReachableCount;
        } else {
            dialog->m_excel.MarkCellUnreachable(job->row, job->column);
            ++dialog->m_nUnreachableCount;
        }
        earlier->compare(*job);
        job.reset();
    }
}

// False when the sheet could not be selected (the failure is reported).
bool selectOrFail(SweepState* dialog, DialogView* view, int32_t sheet)
{
    if (dialog->m_excel.SelectSheet(sheet)) {
        return true;
    }
    fail(dialog, view, Step::ReadSheet, kSheetFailedPrefix + sheetNameAt(*dialog, sheet - 1) + kSheetFailedSuffix,
         dialog->m_excel.lastError(), engineCause(dialog->m_excel));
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
bool planOrFail(SweepState* dialog, DialogView* view, int32_t sheet, int64_t* textCells)
{
    *textCells = planSheetPaint(dialog->m_excel);
    if (dialog->m_excel.PaintPlanFits()) {
        return true;
    }
    fail(dialog, view, Step::ReadSheet, kSheetFailedPrefix + sheetNameAt(*dialog, sheet - 1) + kSheetFailedSuffix,
         dialog->m_excel.lastError(), engineCause(dialog->m_excel));
    return false;
}

// The user's ticks, in list order.
std::vector<int32_t> tickedSheets(const SweepState* dialog)
{
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(std::max(dialog->m_nSelectedCount, 0)),
                                             dialog->m_selectedSheets.size());
    return {dialog->m_selectedSheets.begin(), dialog->m_selectedSheets.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Reads every ticked sheet before anything is queued, and counts the jobs
// they will give. The progress total is then known before the first job, so
// the worker's fraction never jumps while later sheets are read, and a
// sheet that cannot be read fails before anything is probed. False when a
// sheet failed (reported).
bool readTickedSheets(SweepState* dialog, DialogView* view)
{
    dialog->resetForSweep(dialog->m_nSheetCount);
    dialog->m_nReachableCount = 0;
    dialog->m_nUnreachableCount = 0;
    dialog->m_newlyUnreachable = 0;
    dialog->m_backAgain = 0;
    dialog->m_newAddresses = 0;
    int64_t jobTotal = 0;
    for (const int32_t sheet : tickedSheets(dialog)) {
        int64_t textCells = 0;
        if (!selectOrFail(dialog, view, sheet) || !planOrFail(dialog, view, sheet, &textCells)) {
            return false;
        }
        jobTotal += textCells;
    }
    dialog->m_nCellTotal = jobTotal;
    return true;
}

// Every ticked sheet is queued before any is painted, so all their probes
// are in flight together and a sweep of several sheets waits out the
// slowest address once, not once per sheet. Each sheet is painted as soon
// as its own jobs are done. False when a sheet failed.
bool sweepSelectedSheets(SweepState* dialog, DialogView* view)
{
    const std::vector<int32_t> sheets = tickedSheets(dialog);
    for (const int32_t sheet : sheets) {
        if (dialog->m_bStop) {
            return true;
        }
        if (!selectOrFail(dialog, view, sheet)) {
            return false;
        }
        queueTextCells(dialog, sheet);
    }
    dialog->m_bQueueComplete = true;
    EarlierCopy earlier(dialog);
    for (const int32_t sheet : sheets) {
        if (dialog->m_bStop || !waitForSheetProbes(dialog, sheet - 1)) {
            return true;
        }
        if (!selectOrFail(dialog, view, sheet)) {
            return false;
        }
        paintResults(dialog, view, sheet - 1, &earlier);
    }
    return true;
}

void stopServerIfStarted(SweepState* dialog)
{
    if (dialog->m_bExcelStarted) {
        dialog->m_excel.StopServer();
    }
}

// A stop means the user is leaving: nothing is written, and a dated file of
// an earlier sweep stays as it was.
void closeStopped(SweepState* dialog)
{
    if (dialog->m_bWorkbookOpen) {
        dialog->m_excel.CloseWorkbook(false);
    }
    stopServerIfStarted(dialog);
    dialog->m_outcome = Outcome::Stopped;
}

// The minutes of probing are not lost to a failed save: where the view can,
// the user picks another place, as often as it takes, or gives up and may
// choose a file again. False when nothing was saved (the failure is
// reported); m_strExcelPath names the file written otherwise.
bool saveElsewhere(SweepState* dialog, DialogView* view)
{
    NorvennExcelFile& excel = dialog->m_excel;
    for (;;) {
        const std::string why = excel.lastError();
        std::string path;
        // The offer shows why the save failed.
        recordFailure(dialog, Step::Save, kSaveFailed, why, engineCause(excel));
        if (dialog->m_bStop || !view->offerSaveElsewhere(kSaveFailed, &path)) {
            fail(dialog, view, Step::Save, kSaveFailed, why, engineCause(excel));
            returnToIdle(view);
            return false;
        }
        if (path.empty()) {
            returnToIdle(view);
            return false;
        }
        if (excel.SaveWorkbookAs(path)) {
            dialog->m_strExcelPath = path;
            return true;
        }
    }
}

// True when the dialog is to be closed.
bool saveAndClose(SweepState* dialog, DialogView* view)
{
    if (dialog->m_bStop) {
        closeStopped(dialog);
        return false;
    }
    NorvennExcelFile& excel = dialog->m_excel;
    const bool saved = !dialog->m_bWorkbookOpen || excel.SaveWorkbookAs(dialog->m_strExcelPath) ||
                       saveElsewhere(dialog, view);
    dialog->m_saveWarning = saved ? excel.saveWarning() : std::string();
    if (dialog->m_bWorkbookOpen) {
        excel.CloseWorkbook(false);
    }
    stopServerIfStarted(dialog);
    if (!saved) {
        return false;
    }
    dialog->m_outcome = Outcome::Completed;
    if (dialog->m_bStop) {
        return false;
    }
    view->ShowMessage(kDone);
    return true;
}

// Waits for the start and reads the ticked sheets. Where the view lets the
// user tick again, a sheet that cannot be read leaves the sheets offered;
// otherwise it ends the sweep. False when the sweep is not to go on (a stop
// or a failed sheet).
bool waitForReadableTicks(SweepState* dialog, DialogView* view)
{
    for (;;) {
        if (!waitForStart(dialog)) {
            return false;
        }
        if (readTickedSheets(dialog, view)) {
            return true;
        }
        if (dialog->m_bStop || !view->offersSheetsAgain()) {
            return false;
        }
        dialog->m_outcome = Outcome::Running;
        dialog->m_bStartRequested = false;
        view->EnableSelectButton(true);
        view->EnableStartButton(true);
        view->EnableSheetList(true);
    }
}

// A failed sheet ends the sweep: nothing is saved, the workbook is let go,
// and the user may choose a file again.
void closeFailed(SweepState* dialog, DialogView* view)
{
    if (dialog->m_bWorkbookOpen) {
        dialog->m_excel.CloseWorkbook(false);
        dialog->m_bWorkbookOpen = false;
    }
    stopServerIfStarted(dialog);
    returnToIdle(view);
}

// True when the dialog is to be closed.
bool runSweep(SweepState* dialog, DialogView* view)
{
    if (!openChosenWorkbook(dialog, view)) {
        returnToIdle(view);
        return false;
    }
    offerSheets(dialog, view);
    if (!waitForReadableTicks(dialog, view)) {
        if (dialog->m_outcome != Outcome::Failed) {
            return saveAndClose(dialog, view);  // stopped: writes nothing
        }
        closeFailed(dialog, view);
        return false;
    }
    if (!sweepSelectedSheets(dialog, view)) {
        closeFailed(dialog, view);
        return false;
    }
    return saveAndClose(dialog, view);
}

}  // namespace

void SweepCoordinatorThread(SweepState* dialog, DialogView* view)
{
    dialog->m_bCoordinatorRunning = true;
    dialog->m_bSheetsOffered = false;
    dialog->m_failedStep = Step::None;
    dialog->m_failureMessage.clear();
    dialog->m_failureReason.clear();
    dialog->m_previousPath.clear();
    dialog->m_previousError.clear();
    dialog->m_saveWarning.clear();
    dialog->m_outcome = Outcome::Running;
    const bool closeDialog = runSweep(dialog, view);
    dialog->m_workbookLock.release();
    if (closeDialog) {
        view->CloseDialog();
    }
    // Last: the owner joins this thread before it releases the state, and a
    // new coordinator may start on the state once this reads false.
    dialog->m_bCoordinatorRunning = false;
}
