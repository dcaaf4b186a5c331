#include "SweepText.h"
#include "SweepThreads.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Outcome = SweepState::Outcome;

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

// A raised stop means the user is leaving: a modal message then would only
// hold up the exit, so a failure is recorded but not shown.
void Fail(SweepState* dialog, DialogView* view, const std::string& message)
{
    dialog->m_failureMessage = message;
    dialog->m_outcome = Outcome::Failed;
    if (!dialog->m_bStop) {
        view->ShowMessage(message);
    }
}

// The chosen file is only ever read: the workbook is opened from a dated copy
// beside it, and a copy that fails ends the sweep rather than letting an
// older copy of the same name stand in for it. A dated name that is a link to
// the chosen file is refused, since copying a file onto itself empties it.
bool CopyToDatedPath(SweepState* dialog)
{
    namespace fs = std::filesystem;
    const std::string chosen = dialog->m_strExcelPath;
    dialog->m_strExcelPath = MakeDatedPath(chosen, TodayLocal());
    std::error_code error;
    if (fs::exists(dialog->m_strExcelPath, error) &&
        fs::equivalent(chosen, dialog->m_strExcelPath, error)) {
        return false;
    }
    return fs::copy_file(chosen, dialog->m_strExcelPath, fs::copy_options::overwrite_existing,
                         error) &&
           !error;
}

bool OpenDatedCopy(SweepState* dialog, DialogView* view)
{
    NorvennExcelFile& excel = dialog->m_excel;
    if (!excel.StartServer()) {
        Fail(dialog, view, kServerFailed);
        return false;
    }
    dialog->m_bExcelStarted = true;
    if (!CopyToDatedPath(dialog) || !excel.OpenWorkbook(dialog->m_strExcelPath)) {
        Fail(dialog, view, kOpenFailed);
        return false;
    }
    dialog->m_bWorkbookOpen = true;
    return true;
}

void OfferSheets(SweepState* dialog, DialogView* view)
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
    // begin at once.
    dialog->m_bSheetsOffered = true;
    view->EnableSelectButton(false);
    view->EnableStartButton(true);
    view->EnableSheetList(true);
}

// False when a stop ended the wait.
bool WaitForStart(SweepState* dialog)
{
    while (!dialog->m_bStartRequested) {
        if (dialog->m_bStop) {
            return false;
        }
        std::this_thread::sleep_for(kStartPoll);
    }
    return true;
}

int32_t LastIndex(int32_t first, int32_t count)
{
    const int64_t last = int64_t{first} + count - 1;
    return static_cast<int32_t>(std::min<int64_t>(last, std::numeric_limits<int32_t>::max()));
}

void QueueJob(SweepState* dialog, int32_t sheet, int32_t row, int32_t column)
{
    auto job = std::make_unique<ProbeJob>();
    job->sheetIndex = sheet - 1;
    job->row = row;
    job->column = column;
    job->text = CutCellText(dialog->m_excel.CellText(row, column), kMaxJobTextBytes);
    dialog->QueueJob(std::move(job));
}

int64_t UsedCellCount(NorvennExcelFile& excel)
{
    const int32_t rows = excel.UsedRowCount();
    const int32_t columns = excel.UsedColumnCount();
    return rows > 0 && columns > 0 ? int64_t{rows} * columns : 0;
}

// Visits, column by column from A1, every cell up to the used range's last row
// and column: a sheet whose data begins away from A1 keeps its addresses in
// view, and only the cells the sheet stores are visited, so a lone formatted
// cell far out costs no more than the cells it adds.
void QueueTextCells(SweepState* dialog, int32_t sheet)
{
    NorvennExcelFile& excel = dialog->m_excel;
    const int32_t rows = excel.UsedRowCount();
    const int32_t columns = excel.UsedColumnCount();
    if (rows <= 0 || columns <= 0) {
        return;
    }
    const int32_t lastRow = LastIndex(excel.UsedFirstRow(), rows);
    const int32_t lastColumn = LastIndex(excel.UsedFirstColumn(), columns);
    for (const auto& [row, column] : excel.StoredCellsColumnMajor(lastRow, lastColumn)) {
        if (dialog->m_bStop) {
            return;
        }
        if (excel.CellHoldsText(row, column)) {
            QueueJob(dialog, sheet, row, column);
        }
    }
}

// False when a stop ended the wait.
bool WaitForSheetProbes(SweepState* dialog, int32_t sheetIndex)
{
    if (sheetIndex < 0 || static_cast<size_t>(sheetIndex) >= dialog->m_sheetQueued.size()) {
        return true;
    }
    const int32_t queued = dialog->m_sheetQueued[static_cast<size_t>(sheetIndex)];
    while (dialog->ProcessedOnSheet(sheetIndex) != queued) {
        if (dialog->m_bStop) {
            return false;
        }
        std::this_thread::sleep_for(kProbeWaitPoll);
    }
    return true;
}

// The finished jobs of one sheet, taken out of the shared list: the other
// sheets' probes may still be filing theirs.
std::vector<std::unique_ptr<ProbeJob>> TakeSheetResults(SweepState* dialog, int32_t sheetIndex)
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

void PaintResults(SweepState* dialog, DialogView* view, int32_t sheetIndex)
{
    std::vector<std::unique_ptr<ProbeJob>> results = TakeSheetResults(dialog, sheetIndex);
    const auto total = static_cast<int64_t>(results.size());
    int64_t position = 0;
    for (std::unique_ptr<ProbeJob>& job : results) {
        if (dialog->m_bStop) {
            return;
        }
        ++position;
        view->SetStatusText(
            ProgressText(kPaintLabel, SheetNameAt(*dialog, job->sheetIndex), position, total));
        if (job->reachable) {
            dialog->m_excel.MarkCellReachable(job->row, job->column);
        } else {
            dialog->m_excel.MarkCellUnreachable(job->row, job->column);
        }
        job.reset();
    }
}

// False when the sheet could not be selected (the failure is reported).
bool SelectOrFail(SweepState* dialog, DialogView* view, int32_t sheet)
{
    if (dialog->m_excel.SelectSheet(sheet)) {
        return true;
    }
    Fail(dialog, view, kSheetFailedPrefix + SheetNameAt(*dialog, sheet - 1) + kSheetFailedSuffix);
    return false;
}

// Every ticked sheet is queued before any is painted, so all their probes
// are in flight together and a sweep of several sheets waits out the
// slowest address once, not once per sheet. Each sheet is painted as soon
// as its own jobs are done. False when a sheet failed.
bool SweepSelectedSheets(SweepState* dialog, DialogView* view)
{
    const auto count = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(dialog->m_nSelectedCount, 0)),
        dialog->m_selectedSheets.size());
    const std::vector<int32_t> sheets(dialog->m_selectedSheets.begin(),
                                      dialog->m_selectedSheets.begin() + static_cast<std::ptrdiff_t>(count));
    dialog->ResetForSweep(dialog->m_nSheetCount);
    // The progress total is known before the first job, so the worker's
    // fraction never jumps while later sheets are read.
    int64_t cellTotal = 0;
    for (const int32_t sheet : sheets) {
        if (!SelectOrFail(dialog, view, sheet)) {
            return false;
        }
        cellTotal += UsedCellCount(dialog->m_excel);
    }
    dialog->m_nCellTotal = cellTotal;
    for (const int32_t sheet : sheets) {
        if (dialog->m_bStop) {
            return true;
        }
        if (!SelectOrFail(dialog, view, sheet)) {
            return false;
        }
        QueueTextCells(dialog, sheet);
    }
    for (const int32_t sheet : sheets) {
        if (dialog->m_bStop || !WaitForSheetProbes(dialog, sheet - 1)) {
            return true;
        }
        if (!SelectOrFail(dialog, view, sheet)) {
            return false;
        }
        PaintResults(dialog, view, sheet - 1);
    }
    return true;
}

void StopServerIfStarted(SweepState* dialog)
{
    if (dialog->m_bExcelStarted) {
        dialog->m_excel.StopServer();
    }
}

// A stop means the user is leaving: the dated file then stays the plain copy
// rather than a partly painted workbook.
void CloseStopped(SweepState* dialog)
{
    if (dialog->m_bWorkbookOpen) {
        dialog->m_excel.CloseWorkbook(false);
    }
    StopServerIfStarted(dialog);
    dialog->m_outcome = Outcome::Stopped;
}

// True when the dialog is to be closed.
bool SaveAndClose(SweepState* dialog, DialogView* view)
{
    if (dialog->m_bStop) {
        CloseStopped(dialog);
        return false;
    }
    const bool saved = !dialog->m_bWorkbookOpen || dialog->m_excel.CloseWorkbook(true);
    StopServerIfStarted(dialog);
    if (!saved) {
        Fail(dialog, view, kSaveFailed);
        return false;
    }
    dialog->m_outcome = Outcome::Completed;
    if (dialog->m_bStop) {
        return false;
    }
    view->ShowMessage(kDone);
    return true;
}

// True when the dialog is to be closed.
bool RunSweep(SweepState* dialog, DialogView* view)
{
    if (!OpenDatedCopy(dialog, view)) {
        return false;
    }
    OfferSheets(dialog, view);
    if (WaitForStart(dialog) && !SweepSelectedSheets(dialog, view)) {
        // The workbook stays open, unsaved, and the dialog with it.
        return false;
    }
    return SaveAndClose(dialog, view);
}

}  // namespace

void SweepCoordinatorThread(SweepState* dialog, DialogView* view)
{
    dialog->m_bCoordinatorRunning = true;
    dialog->m_bSheetsOffered = false;
    dialog->m_failureMessage.clear();
    dialog->m_outcome = Outcome::Running;
    const bool closeDialog = RunSweep(dialog, view);
    if (closeDialog) {
        view->CloseDialog();
    }
    // Last: the owner joins this thread before it releases the state, and a
    // new coordinator may start on the state once this reads false.
    dialog->m_bCoordinatorRunning = false;
}

