#include "platform/Files.h"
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
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Outcome = SweepOutcome;
using Step = SweepStep;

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
const char kNoAddresses[] = "勾选的工作表中没有找到IP地址，没有生成新文件。";
const char kProbeLabel[] = "正在处理";
const char kPaintLabel[] = "正在绘制背景色";

// The dated file is written once, whole, when the painted workbook is saved
// (to a temporary file renamed over it). A name the folder cannot hold, or a
// folder standing at the name, would fail only then, after the whole sweep,
// so they are refused now.
ExcelResult datedNameUsable(const std::string& dated)
{
    namespace fs = std::filesystem;
    const fs::path path = fs::u8path(dated);
    // Only the name itself counts: a link there is replaced as a name, never
    // written through, so where it leads does not matter.
    xlsx::ResolvedName name;
    if (xlsx::lookAt(dated, &name).ok() && name.exists) {
        if (S_ISDIR(name.info.st_mode)) {
            return {xlsx::ErrorCode::Io, EISDIR, "a folder stands at the dated name " + dated};
        }
        if (!S_ISREG(name.info.st_mode) && !xlsx::isLink(name.info)) {
            return {xlsx::ErrorCode::Io, 0,
                    xlsx::describeFile(name.info) + " stands at the dated name " + dated +
                        "; a dated copy never replaces it"};
        }
    }
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const long limit = platform::longestFileName(folder.u8string());
    if (platform::fileNameLength(path.filename().u8string()) <= limit) {
        return {};
    }
    return {xlsx::ErrorCode::Io, ENAMETOOLONG,
            "the dated name " + path.filename().u8string() + " is longer than the folder allows (" +
                std::to_string(limit) + " " + platform::fileNameUnit() + ")"};
}

int32_t lastIndex(int32_t first, int32_t count)
{
    const int64_t last = int64_t{first} + count - 1;
    return static_cast<int32_t>(std::min<int64_t>(last, std::numeric_limits<int32_t>::max()));
}

// Jobs waiting for the worker at most: the scan of a sheet of a million cells
// waits for the worker rather than holding every cell in memory at once.
constexpr size_t kQueueLimit = 4096;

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

// What a sheet will give the sweep: the jobs it queues (its text cells) and,
// of them, the address cells its progress counts and its paint colours.
struct SheetPlan {
    int64_t textCells = 0;
    int64_t addressCells = 0;
};

// The address cells of the current sheet, planned for painting: the same
// cells queueTextCells hands the prober, of which the addresses get a colour.
SheetPlan planSheetPaint(NorvennExcelFile& excel)
{
    SheetPlan plan;
    for (const auto& [row, column] : visitedCells(excel)) {
        if (!excel.CellHoldsText(row, column)) {
            continue;
        }
        ++plan.textCells;
        Address address;
        if (readAddress(cutCellText(excel.CellText(row, column), kMaxJobTextBytes).c_str(), &address) !=
            AddressText::NotAnAddress) {
            excel.planPaint(row, column);
            ++plan.addressCells;
        }
    }
    return plan;
}

// One sweep, from the open (or the workbook its owner opened) to the end
// message: the request it was given, and the result it builds and hands on.
class Coordinator {
public:
    Coordinator(SweepState* state, DialogView* view, SweepObserver* observer, const SweepRequest& request,
                std::atomic<SweepOutcome>* outcome)
        : m_state(state), m_view(view), m_observer(observer), m_request(request), m_outcome(outcome)
    {
        m_result.workbook = request.workbook;
        m_result.date = request.settings.date;
        setOutcome(Outcome::Running);
    }

    // True when the dialog is to be closed.
    bool sweepToTheEnd(SweepStart start);
    SweepResult result() const { return m_result; }

private:
    void setOutcome(Outcome outcome);
    void recordFailure(Step step, const std::string& message, const ExcelResult& why, const std::string& sheet = {});
    void clearFailure();
    void fail(Step step, const std::string& message, const ExcelResult& why, const std::string& sheet = {});
    void failSheet(int32_t sheet, const ExcelResult& why);
    void returnToIdle();
    bool startEngine();
    bool lockTheDatedName();
    void findEarlierCopies();
    void takeTodaysCopy();
    bool openChosenWorkbook();
    bool takeOpenedWorkbook();
    void offerSheets();
    bool waitForStart();
    bool waitForQueueRoom();
    void queueJob(int32_t sheet, int32_t row, int32_t column);
    void queueTextCells(int32_t sheet);
    bool waitForSheetProbes(int32_t sheetIndex);
    std::vector<std::unique_ptr<ProbeJob>> takeSheetResults(int32_t sheetIndex);
    void paintResults(int32_t sheetIndex, History* history);
    bool selectOrFail(int32_t sheet);
    bool planOrFail(int32_t sheet, SheetPlan* plan);
    void showProbeProgress(int32_t sheetIndex, int32_t* shown);
    std::vector<int32_t> tickedSheets() const;
    bool readTickedSheets();
    bool sweepSelectedSheets(History* history);
    void stopServerIfStarted();
    void closeStopped();
    bool saveElsewhere(ExcelResult failedSave);
    bool savedSoTheDialogCloses(History* history = nullptr);
    bool waitForReadableTicks();
    bool worthSweeping();
    void offerSheetsAgain();
    void closeFailed();
    void takeFindings(const HistoryFindings& findings);

    SweepState* m_state;
    DialogView* m_view;
    SweepObserver* m_observer;
    const SweepRequest m_request;
    std::atomic<SweepOutcome>* m_outcome;
    SweepResult m_result;
    std::vector<DatedCopy> m_earlierCopies;  // newest first, found at the open
    int64_t m_addressCells = 0;              // on the ticked sheets, once read
    bool m_nothingToSweep = false;           // the ticks held no address and nothing was written
};

void Coordinator::setOutcome(Outcome outcome)
{
    m_result.outcome = outcome;
    m_outcome->store(outcome);
}

// The failure is settled here: the observer has it before any message. The
// message is the dialog's; why is what went wrong, for logs and the command
// line, with its codes for a front end that words the reason itself.
void Coordinator::recordFailure(Step step, const std::string& message, const ExcelResult& why, const std::string& sheet)
{
    m_result.failedStep = step;
    m_result.failureMessage = message;
    m_result.failureReason = why.message;
    m_result.failureCode = why.code;
    m_result.failureErrno = why.systemError;
    m_result.failedSheet = sheet;
    setOutcome(Outcome::Failed);
    m_observer->settled(m_result);
}

void Coordinator::clearFailure()
{
    m_result.failedStep = Step::None;
    m_result.failureMessage.clear();
    m_result.failureReason.clear();
    m_result.failureCode = xlsx::ErrorCode::None;
    m_result.failureErrno = 0;
    m_result.failedSheet.clear();
    setOutcome(Outcome::Running);
}

// A raised stop means the user is leaving: a modal message then would only
// hold up the exit, so a failure is recorded but not shown.
void Coordinator::fail(Step step, const std::string& message, const ExcelResult& why, const std::string& sheet)
{
    recordFailure(step, message, why, sheet);
    if (!m_state->m_bStop) {
        m_view->ShowMessage(message);
    }
}

void Coordinator::failSheet(int32_t sheet, const ExcelResult& why)
{
    const std::string name = sheetNameAt(*m_state, sheet - 1);
    fail(Step::ReadSheet, kSheetFailedPrefix + name + kSheetFailedSuffix, why, name);
}

// After a failure the user can always act again: choose a file (a new sweep)
// while nothing is offered to start.
void Coordinator::returnToIdle()
{
    m_view->EnableSelectButton(true);
    m_view->EnableStartButton(false);
    m_view->EnableSheetList(false);
}

bool Coordinator::startEngine()
{
    NorvennExcelFile& excel = m_state->m_excel;
    // A stop reaches into a long open or save too, which then write nothing.
    excel.setCancelFlag(&m_state->m_bStop);
    if (const ExcelResult started = excel.StartServer(); !started) {
        fail(Step::StartEngine, kServerFailed, started);
        return false;
    }
    m_state->m_bExcelStarted = true;
    return true;
}

// Two sweeps that would write the same dated copy never run at once, and a
// dated name the folder cannot take fails now rather than after the sweep.
bool Coordinator::lockTheDatedName()
{
    if (m_result.date.year == 0) {
        m_result.date = todayLocal();
    }
    const std::string dated = MakeDatedPath(m_request.workbook, m_result.date);
    if (const ExcelResult locked = m_state->m_workbookLock.acquire(m_request.workbook, dated); !locked) {
        fail(Step::LockWorkbook, kOpenFailed, locked);
        return false;
    }
    if (const ExcelResult usable = datedNameUsable(dated); !usable) {
        fail(Step::DatedName, kOpenFailed, usable);
        return false;
    }
    return true;
}

// The newest earlier copy is compared with whether or not the history is
// read, and is the first copy of the history.
void Coordinator::findEarlierCopies()
{
    const auto depth = static_cast<size_t>(std::clamp(m_request.settings.historyDepth, 0, kMaxHistoryDepth));
    m_earlierCopies = listEarlierDatedCopies(m_request.workbook, m_result.date, std::max<size_t>(depth, 1));
    m_result.previousPath = m_earlierCopies.empty() ? std::string() : m_earlierCopies.front().path;
}

// Today's copy, which the user agreed to replace, is compared with like any
// earlier copy: it is the newest, and what changed since it is what the
// rerun tells.
void Coordinator::takeTodaysCopy()
{
    if (m_state->m_todaysCopyKept.empty()) {
        return;
    }
    m_earlierCopies.insert(m_earlierCopies.begin(), DatedCopy{m_state->m_todaysCopyKept, m_result.date});
    const auto depth = static_cast<size_t>(std::clamp(m_request.settings.historyDepth, 1, kMaxHistoryDepth));
    if (m_earlierCopies.size() > depth) {
        m_earlierCopies.resize(depth);
    }
    m_result.previousPath = m_state->m_todaysCopyKept;
}

// The chosen workbook is opened as it stands and only ever read; nothing is
// written until the painted workbook is saved under the dated name. So a
// sweep that is stopped, killed or fails leaves no new file, and an earlier
// result of the same day stays whole until a complete new one replaces it.
bool Coordinator::openChosenWorkbook()
{
    if (!startEngine() || !lockTheDatedName()) {
        return false;
    }
    NorvennExcelFile& excel = m_state->m_excel;
    if (const ExcelResult opened = excel.OpenWorkbook(m_request.workbook); !opened) {
        fail(Step::OpenWorkbook, kOpenFailed, opened);
        return false;
    }
    m_state->m_strExcelPath = MakeDatedPath(m_request.workbook, m_result.date);
    m_state->m_bWorkbookOpen = true;
    findEarlierCopies();
    return true;
}

// The owner opened the workbook and chose its sheets: what is left of the
// open is the dated name's lock.
bool Coordinator::takeOpenedWorkbook()
{
    if (!lockTheDatedName()) {
        return false;
    }
    m_state->m_strExcelPath = MakeDatedPath(m_request.workbook, m_result.date);
    m_state->m_selectedSheets = m_request.sheets;
    m_state->m_nSelectedCount = static_cast<int32_t>(m_request.sheets.size());
    findEarlierCopies();
    return true;
}

void Coordinator::offerSheets()
{
    NorvennExcelFile& excel = m_state->m_excel;
    m_state->m_nSheetCount = excel.SheetCount();
    // The list names this workbook's sheets only, also when an earlier sweep
    // on the same state got as far as listing its own.
    m_state->m_sheetNames.clear();
    for (int32_t n = 1; n <= m_state->m_nSheetCount; ++n) {
        m_state->m_sheetNames.push_back(excel.SheetName(n));
    }
    for (int32_t n = 1; n <= m_state->m_nSheetCount; ++n) {
        m_view->AddSheet(m_state->m_sheetNames[static_cast<size_t>(n - 1)], excel.sheetState(n));
    }
    // Raised before the controls are enabled: whoever sees them enabled may
    // begin at once. The file choice stays usable: until the start, another
    // file may replace this one (nothing is written before the start).
    m_state->m_bSheetsOffered = true;
    m_view->EnableSelectButton(true);
    m_view->EnableStartButton(true);
    m_view->EnableSheetList(true);
}

// False when a stop ended the wait.
bool Coordinator::waitForStart()
{
    while (!m_state->m_bStartRequested) {
        if (m_state->m_bStop) {
            return false;
        }
        std::this_thread::sleep_for(kStartPoll);
    }
    return true;
}

// False when a stop ended the wait.
bool Coordinator::waitForQueueRoom()
{
    while (m_state->queuedJobs() >= kQueueLimit) {
        if (m_state->m_bStop) {
            return false;
        }
        std::this_thread::sleep_for(kStartPoll);
    }
    return true;
}

void Coordinator::queueJob(int32_t sheet, int32_t row, int32_t column)
{
    auto job = std::make_unique<ProbeJob>();
    job->sheetIndex = sheet - 1;
    job->row = row;
    job->column = column;
    setJobText(job.get(), m_state->m_excel.CellText(row, column));
    m_state->queueJob(std::move(job));
}

void Coordinator::queueTextCells(int32_t sheet)
{
    NorvennExcelFile& excel = m_state->m_excel;
    for (const auto& [row, column] : visitedCells(excel)) {
        if (m_state->m_bStop) {
            return;
        }
        if (excel.CellHoldsText(row, column)) {
            if (!waitForQueueRoom()) {
                return;
            }
            queueJob(sheet, row, column);
        }
    }
}

// The sheet waited for is the one shown: its own address cells probed so
// far, whatever the other sheets' probes in flight have done. shown: the
// count on the status line now (-1 before the first), so an unchanged count
// is not sent again.
void Coordinator::showProbeProgress(int32_t sheetIndex, int32_t* shown)
{
    const int32_t probed = m_state->addressesProbedOnSheet(sheetIndex);
    // A sheet without addresses has nothing to show being probed.
    if (probed == *shown || m_state->addressesOnSheet(sheetIndex) == 0) {
        return;
    }
    *shown = probed;
    m_view->SetStatusText(progressText(kProbeLabel, sheetNameAt(*m_state, sheetIndex), probed,
                                       m_state->addressesOnSheet(sheetIndex)));
}

// False when a stop ended the wait.
bool Coordinator::waitForSheetProbes(int32_t sheetIndex)
{
    if (sheetIndex < 0 || static_cast<size_t>(sheetIndex) >= m_state->m_sheetQueued.size()) {
        return true;
    }
    const int32_t queued = m_state->m_sheetQueued[static_cast<size_t>(sheetIndex)];
    int32_t shown = -1;
    showProbeProgress(sheetIndex, &shown);
    while (m_state->processedOnSheet(sheetIndex) != queued) {
        if (m_state->m_bStop) {
            return false;
        }
        std::this_thread::sleep_for(kProbeWaitPoll);
        showProbeProgress(sheetIndex, &shown);
    }
    showProbeProgress(sheetIndex, &shown);
    return true;
}

// The finished jobs of one sheet, taken out of the shared list: the other
// sheets' probes may still be filing theirs.
std::vector<std::unique_ptr<ProbeJob>> Coordinator::takeSheetResults(int32_t sheetIndex)
{
    std::vector<std::unique_ptr<ProbeJob>> taken;
    std::lock_guard<std::mutex> lock(m_state->m_csResults);
    std::vector<std::unique_ptr<ProbeJob>> others;
    for (std::unique_ptr<ProbeJob>& job : m_state->m_results) {
        (job->sheetIndex == sheetIndex ? taken : others).push_back(std::move(job));
    }
    m_state->m_results.swap(others);
    return taken;
}

void Coordinator::paintResults(int32_t sheetIndex, History* history)
{
    std::vector<std::unique_ptr<ProbeJob>> results = takeSheetResults(sheetIndex);
    const auto total = static_cast<int64_t>(results.size());
    int64_t position = 0;
    NorvennExcelFile& excel = m_state->m_excel;
    for (std::unique_ptr<ProbeJob>& job : results) {
        if (m_state->m_bStop) {
            return;
        }
        // The cell was read from this sheet, selected now, so it is in range
        // and its paint cannot fail.
        if (job->reachable) {
            (void)excel.MarkCellReachable(job->row, job->column);
            ++m_result.reachable;
        } else {
            (void)excel.MarkCellUnreachable(job->row, job->column);
            ++m_result.unreachable;
        }
        history->add(*job, &excel);
        job.reset();
        // Counted once the cell is painted: the total shows only when the
        // sheet's paint is done.
        ++position;
        m_view->SetStatusText(progressText(kPaintLabel, sheetNameAt(*m_state, sheetIndex), position, total));
    }
}

// False when the sheet could not be selected (the failure is reported).
bool Coordinator::selectOrFail(int32_t sheet)
{
    const ExcelResult selected = m_state->m_excel.SelectSheet(sheet);
    if (!selected) {
        failSheet(sheet, selected);
    }
    return static_cast<bool>(selected);
}

// Excel will not load a workbook with more than 64,000 cell formats, and
// painting adds some: the sheet whose addresses would take the workbook past
// a limit fails with the reason before anything is probed or written.
bool Coordinator::planOrFail(int32_t sheet, SheetPlan* plan)
{
    *plan = planSheetPaint(m_state->m_excel);
    const ExcelResult fits = m_state->m_excel.paintPlanFits();
    if (!fits) {
        failSheet(sheet, fits);
    }
    return static_cast<bool>(fits);
}

// The user's ticks, in list order.
std::vector<int32_t> Coordinator::tickedSheets() const
{
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(std::max(m_state->m_nSelectedCount, 0)),
                                             m_state->m_selectedSheets.size());
    return {m_state->m_selectedSheets.begin(), m_state->m_selectedSheets.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Reads every ticked sheet before anything is queued, and counts the jobs
// they will give. The progress total is then known before the first job, so
// the worker's fraction never jumps while later sheets are read, and a
// sheet that cannot be read fails before anything is probed. False when a
// sheet failed (reported).
bool Coordinator::readTickedSheets()
{
    m_state->sizeSheetCounts(m_state->m_excel.SheetCount());
    // Read afresh for each set of ticks: what an earlier set found is not
    // this one's.
    m_result.uncomputedFormulas.clear();
    m_addressCells = 0;
    int64_t jobTotal = 0;
    for (const int32_t sheet : tickedSheets()) {
        SheetPlan plan;
        if (!selectOrFail(sheet) || !planOrFail(sheet, &plan)) {
            return false;
        }
        for (const xlsx::UncomputedFormula& cell : m_state->m_excel.formulasNotComputed()) {
            m_result.uncomputedFormulas.push_back({sheetNameAt(*m_state, sheet - 1), cell.row, cell.column, cell.reason});
        }
        jobTotal += plan.textCells;
        m_state->m_sheetAddresses[static_cast<size_t>(sheet - 1)] = plan.addressCells;
        m_addressCells += plan.addressCells;
    }
    m_state->m_nCellTotal = jobTotal;
    return true;
}

// Every ticked sheet is queued before any is painted, so all their probes
// are in flight together and a sweep of several sheets waits out the
// slowest address once, not once per sheet. Each sheet is painted as soon
// as its own jobs are done. False when a sheet failed.
bool Coordinator::sweepSelectedSheets(History* history)
{
    const std::vector<int32_t> sheets = tickedSheets();
    for (const int32_t sheet : sheets) {
        if (m_state->m_bStop) {
            return true;
        }
        if (!selectOrFail(sheet)) {
            return false;
        }
        queueTextCells(sheet);
    }
    m_state->m_bQueueComplete = true;
    history->begin(&m_state->m_excel);
    for (const int32_t sheet : sheets) {
        if (m_state->m_bStop || !waitForSheetProbes(sheet - 1)) {
            return true;
        }
        if (!selectOrFail(sheet)) {
            return false;
        }
        paintResults(sheet - 1, history);
    }
    return true;
}

void Coordinator::stopServerIfStarted()
{
    if (m_state->m_bExcelStarted) {
        m_state->m_excel.StopServer();
    }
}

// A stop means the user is leaving: nothing is written, and a dated file of
// an earlier sweep stays as it was.
void Coordinator::closeStopped()
{
    if (m_state->m_bWorkbookOpen) {
        m_state->m_excel.CloseWorkbook(false);
    }
    stopServerIfStarted();
    setOutcome(Outcome::Stopped);
}

// The minutes of probing are not lost to a failed save: where the view can,
// the user picks another place, as often as it takes, or gives up and may
// choose a file again. False when nothing was saved (the failure is
// reported); m_strExcelPath names the file written otherwise.
bool Coordinator::saveElsewhere(ExcelResult failedSave)
{
    for (;;) {
        std::string path;
        // The offer shows why the save failed.
        recordFailure(Step::Save, kSaveFailed, failedSave);
        if (m_state->m_bStop || !m_view->offerSaveElsewhere(kSaveFailed, &path)) {
            fail(Step::Save, kSaveFailed, failedSave);
            returnToIdle();
            return false;
        }
        if (path.empty()) {
            returnToIdle();
            return false;
        }
        failedSave = m_state->m_excel.SaveWorkbookAs(path);
        if (failedSave) {
            m_state->m_strExcelPath = path;
            return true;
        }
    }
}

void Coordinator::takeFindings(const HistoryFindings& findings)
{
    m_result.previousPath = findings.previousPath;
    m_result.previousError = findings.previousError;
    m_result.newlyUnreachable = findings.newlyUnreachable;
    m_result.backAgain = findings.backAgain;
    m_result.newAddresses = findings.newAddresses;
    m_result.notCompared = findings.notCompared;
    m_result.passedOverSheets = findings.passedOverSheets;
    m_result.historyCopiesRead = findings.historyCopiesRead;
    m_result.historyUnreadable = findings.historyUnreadable;
    m_result.downAWeekOrMore = findings.downAWeekOrMore;
}

// Saves the painted copy and says the sweep is done. True when the dialog
// is to be closed, which a stop or a failed save does not ask for. history:
// the cells painted, whose history is read once the copy is saved; none for
// a sweep that painted nothing.
bool Coordinator::savedSoTheDialogCloses(History* history)
{
    if (m_state->m_bWorkbookOpen && !m_state->m_bStop) {
        m_observer->beforeSave();
    }
    if (m_state->m_bStop) {
        closeStopped();
        return false;
    }
    NorvennExcelFile& excel = m_state->m_excel;
    const bool writes = m_state->m_bWorkbookOpen;
    bool saved = true;
    if (writes) {
        const ExcelResult save = excel.SaveWorkbookAs(m_state->m_strExcelPath);
        saved = save || saveElsewhere(save);
        if (saved) {
            m_state->m_copyInPlaceAt = std::chrono::steady_clock::now();
        }
    }
    m_result.saveWarning = saved ? excel.saveWarning() : std::string();
    if (m_state->m_bWorkbookOpen) {
        excel.CloseWorkbook(false);
    }
    stopServerIfStarted();
    if (!saved) {
        return false;
    }
    // The copy is in place and the workbook let go: another sweep of the
    // same workbook may begin now, while this one's end message is read.
    m_state->m_workbookLock.release();
    if (writes) {
        m_result.outputPath = m_state->m_strExcelPath;
    }
    clearFailure();
    setOutcome(Outcome::Completed);
    // Only now: the comparison and the history must neither delay nor touch
    // the copy, and an earlier copy is read with the workbook let go, no
    // longer than it takes to find the marks it needs. A stop here leaves
    // them out (finish says so), never the copy.
    if (history) {
        takeFindings(history->finish());
    }
    if (m_state->m_bStop) {
        return false;
    }
    m_observer->settled(m_result);
    m_view->ShowMessage(kDone);
    return true;
}

// A copy without a single fill tells nothing, and the address may well be
// on a sheet left unticked: a view that does not save one is told so.
bool Coordinator::worthSweeping()
{
    if (m_addressCells > 0 || m_view->savesWithoutAddresses()) {
        return true;
    }
    if (!m_state->m_bStop) {
        // Settled first, as every message is: no failure of earlier ticks
        // is told with it.
        m_observer->settled(m_result);
        m_view->ShowMessage(kNoAddresses);
    }
    return false;
}

void Coordinator::offerSheetsAgain()
{
    clearFailure();
    m_state->m_bStartRequested = false;
    m_view->EnableSelectButton(true);
    m_view->EnableStartButton(true);
    m_view->EnableSheetList(true);
}

// Waits for the start and reads the ticked sheets. Where the view lets the
// user tick again, a sheet that cannot be read, or ticks without an address
// the view will not save, leave the sheets offered; otherwise they end the
// sweep. False when the sweep is not to go on (a stop, a failed sheet or
// nothing to sweep).
bool Coordinator::waitForReadableTicks()
{
    for (;;) {
        if (!waitForStart()) {
            return false;
        }
        const bool readable = readTickedSheets();
        if (readable && worthSweeping()) {
            return true;
        }
        if (m_state->m_bStop || !m_view->offersSheetsAgain()) {
            m_nothingToSweep = readable;
            return false;
        }
        offerSheetsAgain();
    }
}

// A failed sheet ends the sweep: nothing is saved, the workbook is let go,
// and the user may choose a file again.
void Coordinator::closeFailed()
{
    if (m_state->m_bWorkbookOpen) {
        m_state->m_excel.CloseWorkbook(false);
        m_state->m_bWorkbookOpen = false;
    }
    stopServerIfStarted();
    returnToIdle();
}

bool Coordinator::sweepToTheEnd(SweepStart start)
{
    if (start == SweepStart::OfferSheets) {
        if (!openChosenWorkbook()) {
            returnToIdle();
            return false;
        }
        offerSheets();
        if (!waitForReadableTicks()) {
            if (m_result.outcome != Outcome::Failed && !m_nothingToSweep) {
                return savedSoTheDialogCloses();  // stopped: writes nothing
            }
            if (m_nothingToSweep) {
                setOutcome(Outcome::Stopped);
            }
            closeFailed();
            return false;
        }
        takeTodaysCopy();
    } else if (!takeOpenedWorkbook() || !readTickedSheets()) {
        closeFailed();
        return false;
    }
    History history(m_earlierCopies, m_request.settings.historyDepth > 0, m_result.date, &m_state->m_sheetNames,
                    &m_state->m_bStop, m_observer);
    if (!sweepSelectedSheets(&history)) {
        closeFailed();
        return false;
    }
    return savedSoTheDialogCloses(&history);
}

}  // namespace

SweepResult SweepCoordinatorThread(SweepState* state, DialogView* view, SweepObserver* observer,
                                   const SweepRequest& request, SweepStart start, std::atomic<SweepOutcome>* outcome)
{
    state->m_bCoordinatorRunning = true;
    Coordinator coordinator(state, view, observer ? observer : silentObserver(), request, outcome);
    const bool closeDialog = coordinator.sweepToTheEnd(start);
    state->m_workbookLock.release();
    if (closeDialog) {
        view->CloseDialog();
    }
    return coordinator.result();
}
