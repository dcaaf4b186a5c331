#include "SweepCommand.h"

#include "CliOptions.h"
#include "CsvReport.h"
#include "NorvennExcelFile.h"
#include "Probe.h"
#include "SweepController.h"
#include "SweepState.h"
#include "SweepThreads.h"
#include "TerminalView.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

namespace {

constexpr char kProgram[] = "velmora-sweep";

int UsageError(const std::string& problem)
{
    std::fprintf(stderr, "%s: %s (see %s --help)\n", kProgram, problem.c_str(), kProgram);
    return kExitUsage;
}

int Failure(const std::string& problem)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, problem.c_str());
    return kExitFailed;
}

bool SameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    if (fs::equivalent(a, b, ec))
        return true;
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return !ec && ca == cb;
}

// Usage problems with the named files, found before anything is copied.
std::string CheckPaths(const CliOptions& options)
{
    std::error_code ec;
    const fs::path workbook(options.workbook);
    if (!fs::exists(workbook, ec))
        return "no such workbook '" + options.workbook + "'";
    if (!fs::is_regular_file(workbook, ec))
        return "'" + options.workbook + "' is not a file";
    if (options.reportPath.empty())
        return {};
    const fs::path report(options.reportPath);
    fs::path folder = report.parent_path();
    if (folder.empty())
        folder = ".";
    if (!fs::is_directory(folder, ec))
        return "no folder '" + folder.string() + "' for the report";
    if (fs::is_directory(report, ec))
        return "the report '" + options.reportPath + "' is a folder";
    // Found out now rather than after a sweep that may take hours.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "no right to write the report in '" + folder.string() + "'";
    // The report must never replace the chosen workbook or the sweep's output.
    if (SameFile(report, workbook) ||
        SameFile(report, MakeDatedPath(options.workbook, TodayLocal())))
        return "the report '" + options.reportPath + "' would overwrite a workbook";
    return {};
}

// Lists the worksheets from a reading of the chosen file that writes nothing,
// so that a broken workbook or an unknown sheet ends the run before any copy.
bool ReadSheetNames(const std::string& path, std::vector<std::string>* names, std::string* why)
{
    NorvennExcelFile book;
    if (!book.StartServer() || !book.OpenWorkbook(path)) {
        *why = book.LastError();
        return false;
    }
    const int32_t count = book.SheetCount();
    for (int32_t n = 1; n <= count; ++n)
        names->push_back(book.SheetName(n));
    book.CloseWorkbook(false);
    book.StopServer();
    return true;
}

// SIGINT and SIGTERM are taken by the command's own wait rather than by a
// handler: every thread inherits the block, so no probe's wait is interrupted,
// and the command stops the sweep in an orderly way.
sigset_t BlockStopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

// Polls done until it holds; false when a stop signal came first.
bool WaitFor(const sigset_t& signals, const std::function<bool()>& done)
{
    while (!done()) {
        const timespec tick{0, 50 * 1000 * 1000};
        if (sigtimedwait(&signals, nullptr, &tick) > 0)
            return false;
    }
    return true;
}

// Every probed cell, in the order the worker probed them.
// Without a report only the counts are kept, so a sweep of a million cells
// costs no memory per cell here.
class ProbeLog {
public:
    explicit ProbeLog(bool keepRows) : m_keepRows(keepRows) {}

    void Add(const ProbeJob& job, int resultCode)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_probed;
        m_reachable += job.reachable ? 1 : 0;
        if (!m_keepRows)
            return;
        m_rows.push_back({{}, job.row, job.column, job.text, job.reachable, resultCode});
        m_sheetIndexes.push_back(job.sheetIndex);
    }

    size_t Probed() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_probed;
    }

    size_t Reachable() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reachable;
    }
    // In the order the sweep scans: the sheets as chosen, then column by
    // column, top to bottom; the probes themselves finish in any order.
    std::vector<ReportRow> Rows(const std::vector<std::string>& names, const std::vector<int32_t>& sheets) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<size_t> order(m_rows.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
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
    const bool m_keepRows;
    mutable std::mutex m_mutex;
    size_t m_probed = 0;
    size_t m_reachable = 0;
    std::vector<ReportRow> m_rows;
    std::vector<int32_t> m_sheetIndexes;
};

struct RunResult {
    bool interrupted = false;
    std::string problem;  // the command's own reason to give up
    SweepState::Outcome outcome = SweepState::Outcome::None;
    std::string outputPath;
    SweepState::Step failedStep = SweepState::Step::None;
    std::string failureReason;
    double seconds = 0;
};

// Does what the dialog's user does: waits for the sheet list, ticks the
// chosen sheets, presses start and waits for the end. False when a stop
// signal came first.
bool PlayUser(SweepController* sweep, const TerminalView& view, const sigset_t& signals,
              const std::vector<std::string>& names, const std::vector<int32_t>& sheets,
              std::string* problem)
{
    if (!WaitFor(signals, [&] { return sweep->sheetsOffered() || !sweep->running(); }))
        return false;
    if (!sweep->sheetsOffered())
        return true;  // the coordinator failed; its outcome says how
    if (view.SheetNames() != names) {
        *problem = "the workbook changed while it was being read; run again";
        return true;
    }
    sweep->begin(sheets);
    return WaitFor(signals, [&] { return view.Closed() || !sweep->running(); });
}

// Runs the dialog's own sweep on a state of its own, exactly as under the
// window, with this thread in the user's place.
RunResult RunSweep(const CliOptions& options, const std::vector<std::string>& names,
                   const std::vector<int32_t>& sheets, ProbeLog* log)
{
    RunResult result;
    SweepState state;
    state.m_onProbed = [log](const ProbeJob& job, int code) { log->Add(job, code); };

    const sigset_t signals = BlockStopSignals();
    // A reader that goes away (velmora-sweep ... | head) must not kill the
    // sweep halfway: its result is the workbook, not the chatter.
    std::signal(SIGPIPE, SIG_IGN);
    TerminalView view(::isatty(STDERR_FILENO) == 1);
    view.StartStdoutRelay();
    const auto started = std::chrono::steady_clock::now();
    SweepResult sweepResult;
    {
        SweepController sweep(&state, &view);
        ProbeSettings settings;
        settings.oneAtATime = options.oneAtATime;
        settings.echo.rate = options.rate;
        sweep.setProbeSettings(settings);
        if (!sweep.start(options.workbook))
            result.problem = "the sweep could not be started";
        else
            result.interrupted = !PlayUser(&sweep, view, signals, names, sheets, &result.problem);
        sweep.stop();
        sweepResult = sweep.wait();
    }
    view.StopStdoutRelay();
    view.FinishLine();

    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.outcome = sweepResult.outcome;
    result.outputPath = sweepResult.outputPath;
    result.failedStep = state.m_failedStep;
    result.failureReason = state.m_failureReason;
    return result;
}

// The sweep's own message (printed above, in the dialog's words) may cover
// several steps; this names the one that failed, for a log reader.
std::string FailedStep(SweepState::Step step)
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

std::string DescribeFailure(const RunResult& run)
{
    const std::string step = FailedStep(run.failedStep);
    return run.failureReason.empty() ? step : step + ": " + run.failureReason;
}

void PrintSummary(const ProbeLog& log, const RunResult& run, const std::string& reportPath)
{
    const size_t probed = log.Probed();
    const size_t reachable = log.Reachable();
    std::printf("addresses probed: %zu\nreachable: %zu\nunreachable: %zu\nelapsed: %.1f s\n"
                "output: %s\n",
                probed, reachable, probed - reachable, run.seconds,
                run.outputPath.c_str());
    if (!reportPath.empty())
        std::printf("report: %s\n", reportPath.c_str());
    std::fflush(stdout);
}

int Sweep(const CliOptions& options, const std::vector<std::string>& names,
          const std::vector<int32_t>& sheets)
{
    ProbeLog log(!options.reportPath.empty());
    const RunResult run = RunSweep(options, names, sheets, &log);
    if (!run.problem.empty())
        return Failure(run.problem);
    // A signal that comes after the save changes nothing: the copy is whole.
    if (run.outcome != SweepState::Outcome::Completed) {
        return Failure(run.interrupted ? "interrupted; nothing was written (no dated copy)"
                                       : DescribeFailure(run));
    }
    std::string why;
    if (!options.reportPath.empty() &&
        !WriteFileAtomically(options.reportPath, FormatReport(log.Rows(names, sheets)), &why))
        return Failure(why);
    PrintSummary(log, run, options.reportPath);
    return kExitCompleted;
}

}  // namespace

int RunSweepCommand(const std::vector<std::string>& args)
{
    const CliOptions options = ParseArguments(args);
    if (!options.error.empty())
        return UsageError(options.error);
    if (options.help) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitCompleted;
    }
    if (options.version) {
        std::printf("%s %s\n", kProgram, VELMORA_VERSION);
        return kExitCompleted;
    }
    if (const std::string problem = CheckPaths(options); !problem.empty())
        return UsageError(problem);

    std::vector<std::string> names;
    std::string why;
    if (!ReadSheetNames(options.workbook, &names, &why)) {
        std::fputs("打开Excel文件失败\n", stderr);
        return Failure(why.empty() ? "cannot read '" + options.workbook + "'" : why);
    }
    if (options.listSheets) {
        for (size_t i = 0; i < names.size(); ++i)
            std::printf("%zu\t%s\n", i + 1, names[i].c_str());
        return kExitCompleted;
    }
    const SheetChoice choice = ResolveSheets(options.sheets, names);
    if (!choice.error.empty())
        return UsageError(choice.error);
    if (choice.sheets.empty())
        return UsageError("请先在列表中勾选需要操作的数据页");
    if (!CanSendIcmp(&why))
        return Failure("cannot send ICMP echo requests: " + why);
    return Sweep(options, names, choice.sheets);
}
