#include "cli/SweepCommand.h"

#include "cli/CliOptions.h"
#include "cli/CsvReport.h"
#include "sweep/DatedPath.h"
#include "sheet/NorvennExcelFile.h"
#include "probe/Probe.h"
#include "sweep/SweepController.h"
#include "sweep/SweepState.h"
#include "cli/TerminalView.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <sys/ioctl.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <unordered_map>

namespace fs = std::filesystem;

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

namespace {

constexpr char kProgram[] = "velmora-sweep";

int usageError(const std::string& problem)
{
    std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, terminalText(problem).c_str(), kProgram);
    return kExitUsage;
}

int failure(const std::string& problem)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, terminalText(problem).c_str());
    return kExitFailed;
}

bool sameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) {
        return true;
    }
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return !ec && ca == cb;
}

// Usage problems with the named files, found before anything is copied.
std::string checkPaths(const CliOptions& options)
{
    std::error_code ec;
    const fs::path workbook(options.workbook);
    if (!fs::exists(workbook, ec)) {
        return "no such workbook '" + options.workbook + "'";
    }
    if (!fs::is_regular_file(workbook, ec)) {
        return "'" + options.workbook + "' is not a file";
    }
    if (options.reportPath.empty()) {
        return {};
    }
    const fs::path report(options.reportPath);
    fs::path folder = report.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    if (!fs::is_directory(folder, ec)) {
        return "no folder '" + folder.string() + "' for the report";
    }
    if (fs::is_directory(report, ec)) {
        return "the report '" + options.reportPath + "' is a folder";
    }
    // Found out now rather than after a sweep that may take hours.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return "no right to write the report in '" + folder.string() + "'";
    }
    // The report must never replace the chosen workbook or the sweep's output.
    if (sameFile(report, workbook) || sameFile(report, MakeDatedPath(options.workbook, todayLocal()))) {
        return "the report '" + options.reportPath + "' would overwrite a workbook";
    }
    return {};
}

// Lists the worksheets from a reading of the chosen file that writes nothing,
// so that a broken workbook or an unknown sheet ends the run before any copy.
bool readSheetNames(const std::string& path, std::vector<std::string>* names, std::string* why)
{
    NorvennExcelFile book;
    if (!book.StartServer() || !book.OpenWorkbook(path)) {
        *why = book.lastError();
        return false;
    }
    const int32_t count = book.SheetCount();
    for (int32_t n = 1; n <= count; ++n) {
        names->push_back(book.SheetName(n));
    }
    book.CloseWorkbook(false);
    book.StopServer();
    return true;
}

// Polls done until it holds; false when a stop signal came first.
bool waitFor(const sigset_t& signals, const std::function<bool()>& done)
{
    while (!done()) {
        const timespec tick{0, 50 * 1000 * 1000};
        if (sigtimedwait(&signals, nullptr, &tick) > 0) {
            return false;
        }
    }
    return true;
}

// Every probed cell, in the order the worker probed them, with how the
// earlier dated copy showed it. Without a report only the unreachable and the
// changed cells are kept, so a sweep of a million answering cells costs no
// memory per cell here.
class ProbeLog {
public:
    explicit ProbeLog(bool keepRows) : m_keepRows(keepRows) {}

    void add(const ProbeJob& job, int resultCode, const ProbeDetail& detail)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_probed;
        m_reachable += job.reachable ? 1 : 0;
        if (!m_keepRows && job.reachable) {
            return;
        }
        keep(job, {{}, job.row, job.column, job.text, job.reachable, resultCode, detail, {}});
    }

    void compare(const ProbeJob& job, PreviousVerdict previous)
    {
        const bool changed = changeOf(previous, job.reachable) != VerdictChange::None;
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_index.find(cellKey(job));
        if (it != m_index.end()) {
            m_rows[it->second].previous = previous;
        } else if (changed) {
            // A reachable cell left out of the rows: kept now that it changed.
            keep(job, {{}, job.row, job.column, job.text, job.reachable, 0, {}, previous});
        }
    }

    size_t probed() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_probed;
    }

    size_t reachable() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reachable;
    }
    // In the order the sweep scans: the sheets as chosen, then column by
    // column, top to bottom; the probes themselves finish in any order.
    std::vector<ReportRow> rows(const std::vector<std::string>& names, const std::vector<int32_t>& sheets) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<size_t> order(m_rows.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        const auto sheetRank = [&](size_t i) {
            const auto it = std::find(sheets.begin(), sheets.end(), m_sheetIndexes[i] + 1);
            return it - sheets.begin();
        };
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return std::make_tuple(sheetRank(a), m_rows[a].column, m_rows[a].row) <
                   std::make_tuple(sheetRank(b), m_rows[b].column, m_rows[b].row);
        });
        std::vector<ReportRow> rows;
        rows.reserve(order.size());
        for (const size_t i : order) {
            rows.push_back(m_rows[i]);
            const auto index = static_cast<size_t>(m_sheetIndexes[i]);
            rows.back().sheet = index < names.size() ? names[index] : std::string();
        }
        return rows;
    }

private:
    // Rows run to 2^20 and columns to 2^14 (both 1-based).
    static uint64_t cellKey(const ProbeJob& job)
    {
        return static_cast<uint64_t>(job.sheetIndex) << 36 | static_cast<uint64_t>(job.row) << 15 |
               static_cast<uint64_t>(job.column);
    }

    void keep(const ProbeJob& job, ReportRow row)
    {
        m_index.emplace(cellKey(job), m_rows.size());
        m_rows.push_back(std::move(row));
        m_sheetIndexes.push_back(job.sheetIndex);
    }

    const bool m_keepRows;
    mutable std::mutex m_mutex;
    size_t m_probed = 0;
    size_t m_reachable = 0;
    std::vector<ReportRow> m_rows;
    std::vector<int32_t> m_sheetIndexes;
    std::unordered_map<uint64_t, size_t> m_index;
};

struct RunResult {
    bool interrupted = false;
    std::string problem;  // the command's own reason to give up
    SweepState::Outcome outcome = SweepState::Outcome::None;
    std::string outputPath;
    SweepState::Step failedStep = SweepState::Step::None;
    std::string failureMessage;
    std::string failureReason;
    std::string previousPath;   // the earlier dated copy compared with
    std::string previousError;  // why one found could not be read
    std::string saveWarning;    // the copy is in place, but its folder was not flushed
    std::string started;        // ISO 8601, local
    std::string finished;
    double seconds = 0;
};

std::string localTimestamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    // RFC 3339 wants the offset as +hh:mm.
    std::string stamp = text;
    if (stamp.size() >= 5) {
        stamp.insert(stamp.size() - 2, ":");
    }
    return stamp;
}

// One line per address as it is decided: the address, its verdict, and the
// round-trip times of its three replies or why it is unreachable.
std::string addressLine(const std::string& text, int resultCode, const ProbeDetail& detail)
{
    if (resultCode != kPingReachable) {
        return text + " unreachable (" + unreachableReason(resultCode, detail) + ")";
    }
    std::string times;
    for (int i = 0; i < detail.replies; ++i) {
        times += (i ? " " : "") + rttText(detail.rttUs[i]);
    }
    return text + " reachable (" + times + " ms)";
}

// Does what the dialog's user does: waits for the sheet list, ticks the
// chosen sheets, presses start and waits for the end. False when a stop
// signal came first.
bool playUser(SweepController* sweep, const TerminalView& view, const sigset_t& signals,
              const std::vector<std::string>& names, const std::vector<int32_t>& sheets, std::string* problem)
{
    if (!waitFor(signals, [&] { return sweep->sheetsOffered() || !sweep->running(); })) {
        return false;
    }
    if (!sweep->sheetsOffered()) {
        return true;  // the coordinator failed; its outcome says how
    }
    if (view.sheetNames() != names) {
        *problem = "the workbook changed while it was being read; run again";
        return true;
    }
    sweep->begin(sheets);
    return waitFor(signals, [&] { return view.closed() || !sweep->running(); });
}

// Runs the dialog's own sweep on a state of its own, exactly as under the
// window, with this thread in the user's place.
RunResult runSweep(const CliOptions& options, const std::vector<std::string>& names, const std::vector<int32_t>& sheets,
                   ProbeLog* log)
{
    RunResult result;
    SweepState state;
    state.m_onProbed = [log](const ProbeJob& job, int code, const ProbeDetail& detail) { log->add(job, code, detail); };
    state.m_onCompared = [log](const ProbeJob& job, PreviousVerdict previous) { log->compare(job, previous); };
    TerminalView view(::isatty(STDERR_FILENO) == 1, options.quiet);
    state.m_onDecided = [&view](const std::string& text, int code, const ProbeDetail& detail) {
        view.printAddressLine(addressLine(text, code, detail));
    };

    const sigset_t signals = blockStopSignals();
    // A reader that goes away (velmora-sweep ... | head) must not kill the
    // sweep halfway: its result is the workbook, not the chatter.
    std::signal(SIGPIPE, SIG_IGN);
    view.captureStdout(options.pingLines ? TerminalView::Output::ProbeLines : TerminalView::Output::AddressLines);
    const auto started = std::chrono::steady_clock::now();
    result.started = localTimestamp();
    SweepResult sweepResult;
    {
        SweepController sweep(&state, &view);
        ProbeSettings settings;
        settings.oneAtATime = options.oneAtATime;
        settings.echo.rate = options.rate;
        settings.echo.warmUp = options.warmUp;
        sweep.setProbeSettings(settings);
        if (!sweep.start(options.workbook)) {
            result.problem = "the sweep could not be started";
        } else {
            result.interrupted = !playUser(&sweep, view, signals, names, sheets, &result.problem);
        }
        sweep.stop();
        sweepResult = sweep.wait();
    }
    view.releaseStdout();
    view.finishLine();

    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.finished = localTimestamp();
    result.outcome = sweepResult.outcome;
    result.outputPath = sweepResult.outputPath;
    result.failedStep = state.m_failedStep;
    result.failureMessage = state.m_failureMessage;
    result.failureReason = state.m_failureReason;
    result.previousPath = state.m_previousPath;
    result.previousError = state.m_previousError;
    result.saveWarning = state.m_saveWarning;
    return result;
}

// The sweep's own message (printed above, in the dialog's words) may cover
// several steps; this names the one that failed, for a log reader.
std::string failedStep(SweepState::Step step)
{
    switch (step) {
    case SweepState::Step::StartEngine:
        return "starting the workbook engine failed";
    case SweepState::Step::LockWorkbook:
        return "the workbook is in use";
    case SweepState::Step::DatedName:
        return "the dated copy cannot be written";
    case SweepState::Step::OpenWorkbook:
        return "opening the workbook failed";
    case SweepState::Step::ReadSheet:
        return "reading a ticked sheet failed";
    case SweepState::Step::Save:
        return "saving the dated copy failed";
    case SweepState::Step::None:
        break;
    }
    return "the sweep failed";
}

std::string describeFailure(const RunResult& run)
{
    const std::string step = failedStep(run.failedStep);
    return run.failureReason.empty() ? step : step + ": " + run.failureReason;
}

// How many named cells fit the terminal under the summary's other lines;
// unlimited when standard output is no terminal or --verbose asks for all.
size_t listLimit(bool verbose)
{
    if (verbose || ::isatty(STDOUT_FILENO) != 1) {
        return std::numeric_limits<size_t>::max();
    }
    winsize size{};
    const int rows = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 ? size.ws_row : 24;
    // The counts, the paths, the comparison and the prompt after the run.
    constexpr int kOtherLines = 14;
    return static_cast<size_t>(std::max(rows - kOtherLines, 3));
}

void printList(const char* heading, const std::vector<const ReportRow*>& rows, size_t limit,
               const std::function<std::string(const ReportRow&)>& describe)
{
    if (rows.empty()) {
        return;
    }
    std::printf("%s:\n", heading);
    const size_t shown = std::min(rows.size(), limit);
    for (size_t i = 0; i < shown; ++i) {
        const ReportRow& r = *rows[i];
        std::printf("  %s %s: %s\n", terminalText(cellName(r.sheet, r.row, r.column)).c_str(),
                    terminalText(r.text).c_str(), terminalText(describe(r)).c_str());
    }
    if (shown < rows.size()) {
        std::printf("  and %zu more\n", rows.size() - shown);
    }
}

const char* changeText(const ReportRow& r)
{
    switch (changeOf(r.previous, r.reachable)) {
    case VerdictChange::NewAddress:
        return "new in the workbook";
    case VerdictChange::BackAgain:
        return "back again";
    case VerdictChange::NewlyUnreachable:
    case VerdictChange::None:
        break;
    }
    return "newly unreachable";
}

void printChanges(const RunResult& run, const std::vector<ReportRow>& rows, size_t limit)
{
    if (run.previousPath.empty()) {
        std::printf("compared with: no earlier dated copy\n");
        return;
    }
    size_t counts[3] = {};
    std::vector<const ReportRow*> changed;
    for (const ReportRow& r : rows) {
        const VerdictChange change = changeOf(r.previous, r.reachable);
        if (change == VerdictChange::None) {
            continue;
        }
        ++counts[change == VerdictChange::NewlyUnreachable ? 0 : change == VerdictChange::BackAgain ? 1 : 2];
        changed.push_back(&r);
    }
    std::printf("compared with: %s\nnewly unreachable: %zu\nback again: %zu\nnew in the workbook: %zu\n",
                run.previousPath.c_str(), counts[0], counts[1], counts[2]);
    printList("changed", changed, limit, [](const ReportRow& r) { return std::string(changeText(r)); });
}

void printSummary(const ProbeLog& log, const std::vector<ReportRow>& rows, const RunResult& run,
                  const CliOptions& options)
{
    const size_t probed = log.probed();
    const size_t reachable = log.reachable();
    std::printf("addresses probed: %zu\nreachable: %zu\nunreachable: %zu\nelapsed: %.1f s\n"
                "output: %s\n",
                probed, reachable, probed - reachable, run.seconds, run.outputPath.c_str());
    if (!options.reportPath.empty()) {
        std::printf("report: %s\n", options.reportPath.c_str());
    }
    const size_t limit = listLimit(options.verbose);
    std::vector<const ReportRow*> unreachable;
    for (const ReportRow& r : rows) {
        if (!r.reachable) {
            unreachable.push_back(&r);
        }
    }
    printList("unreachable addresses", unreachable, limit,
              [](const ReportRow& r) { return unreachableReason(r.resultCode, r.detail); });
    printChanges(run, rows, limit);
    std::fflush(stdout);
}

std::string formatChosenReport(const CliOptions& options, const std::vector<std::string>& names,
                               const std::vector<int32_t>& sheets, const RunResult& run,
                               const std::vector<ReportRow>& rows)
{
    if (!options.jsonReport) {
        return formatReport(rows);
    }
    ReportMeta meta;
    meta.workbook = options.workbook;
    meta.output = run.outputPath;
    meta.previousCopy = run.previousPath;
    meta.started = run.started;
    meta.finished = run.finished;
    for (const int32_t sheet : sheets) {
        meta.sheets.push_back(names[static_cast<size_t>(sheet - 1)]);
    }
    meta.rate = options.rate;
    meta.oneAtATime = options.oneAtATime;
    meta.warmUp = options.warmUp;
    return formatJsonReport(meta, rows);
}

// A failure once the dated copy has replaced the earlier one: the words and
// the status must not say that nothing was saved.
int failureAfterSave(const RunResult& run, const std::string& problem)
{
    std::fprintf(stderr, "%s: the dated copy %s was saved, but %s\n", kProgram, run.outputPath.c_str(),
                 problem.c_str());
    return kExitSavedWithProblem;
}

int sweepAndReport(const CliOptions& options, const std::vector<std::string>& names, const std::vector<int32_t>& sheets,
                   bool* saved)
{
    ProbeLog log(!options.reportPath.empty());
    const RunResult run = runSweep(options, names, sheets, &log);
    if (!run.problem.empty()) {
        return failure(run.problem);
    }
    // A signal that comes after the save changes nothing: the copy is whole.
    if (run.outcome != SweepState::Outcome::Completed) {
        return failure(run.interrupted ? "interrupted; nothing was written (no dated copy)" : describeFailure(run));
    }
    *saved = true;
    if (!run.previousError.empty()) {
        std::fprintf(stderr, "%s: no comparison with the earlier dated copy: %s\n", kProgram,
                     run.previousError.c_str());
    }
    const std::vector<ReportRow> rows = log.rows(names, sheets);
    std::string why;
    if (!options.reportPath.empty() &&
        !writeFileAtomically(options.reportPath, formatChosenReport(options, names, sheets, run, rows), &why)) {
        return failureAfterSave(run, "the report could not be written: " + why);
    }
    if (!options.quiet) {
        printSummary(log, rows, run, options);
    }
    if (!run.saveWarning.empty()) {
        return failureAfterSave(run, "it may not survive a crash: " + run.saveWarning);
    }
    return log.reachable() == log.probed() ? kExitCompleted : kExitUnreachable;
}

}  // namespace

// SIGINT and SIGTERM are taken by the command's own wait rather than by a
// handler: every thread inherits the block, so no probe's wait is interrupted,
// and the command stops the sweep in an orderly way.
sigset_t blockStopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

int runSweepCommand(const std::vector<std::string>& args, bool* saved)
{
    bool unused = false;
    if (!saved) {
        saved = &unused;
    }
    *saved = false;
    const CliOptions options = parseArguments(args);
    if (!options.error.empty()) {
        return usageError(options.error);
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return kExitCompleted;
    }
    if (options.version) {
        std::printf("%s %s\n", kProgram, VELMORA_VERSION);
        return kExitCompleted;
    }
    if (const std::string problem = checkPaths(options); !problem.empty()) {
        return usageError(problem);
    }

    std::vector<std::string> names;
    std::string why;
    if (!readSheetNames(options.workbook, &names, &why)) {
        return failure("opening the workbook failed: " +
                       (why.empty() ? "cannot read '" + options.workbook + "'" : why));
    }
    if (options.listSheets) {
        for (size_t i = 0; i < names.size(); ++i) {
            std::printf("%zu\t%s\n", i + 1, terminalText(names[i]).c_str());
        }
        return kExitCompleted;
    }
    const SheetChoice choice = resolveSheets(options.sheets, names);
    if (!choice.error.empty()) {
        return usageError(choice.error);
    }
    if (choice.sheets.empty()) {
        return usageError("the workbook has no worksheets to sweep");
    }
    if (!canSendIcmp(&why)) {
        return failure("cannot send ICMP echo requests: " + why);
    }
    return sweepAndReport(options, names, choice.sheets, saved);
}
