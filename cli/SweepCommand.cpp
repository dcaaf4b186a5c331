#include "cli/SweepCommand.h"

#include "cli/CliOptions.h"
#include "cli/JournalLines.h"
#include "cli/MetricsFile.h"
#include "cli/ProbeLog.h"
#include "cli/Pruning.h"
#include "cli/Summary.h"
#include "cli/SweepReport.h"
#include "cli/SweepRun.h"
#include "cli/TcpHints.h"
#include "cli/TerminalView.h"
#include "platform/Files.h"
#include "platform/LocalClock.h"
#include "platform/StopRequests.h"
#include "platform/Terminal.h"
#include "probe/Probe.h"
#include "probe/TcpCheck.h"
#include "sheet/NorvennExcelFile.h"
#include "sweep/DatedPath.h"
#include "sweep/SweepController.h"
#include "sweep/SweepState.h"
#include "xlsx/AtomicFile.h"

// The cells' history and --on-change.
#include "cli/ChangeHook.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

namespace {

constexpr char kProgram[] = "velmora-sweep";
// --report - : the report on standard output, as tools name it.
constexpr char kStandardOutput[] = "-";
// The descriptor of the report set aside from standard output, when none is.
constexpr int kNoReportDescriptor = -1;

int usageError(const std::string& problem)
{
    std::fprintf(stderr, "%s: %s (see %s --help)\n", errorLead().c_str(), terminalText(problem).c_str(), kProgram);
    return kExitUsage;
}

int failure(const std::string& problem)
{
    std::fprintf(stderr, "%s: %s\n", errorLead().c_str(), terminalText(problem).c_str());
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

// Why the report could not be written where it is named, in the words of
// the usage errors.
std::string reportProblem(const std::string& path, const xlsx::Error& problem)
{
    const std::string folder = fs::u8path(path).has_parent_path() ? fs::u8path(path).parent_path().u8string() : ".";
    if (problem.part == folder && (problem.systemError == ENOENT || problem.systemError == ENOTDIR)) {
        return "no folder '" + folder + "' for the report";
    }
    if (problem.systemError == EISDIR) {
        return "the report '" + path + "' is a folder";
    }
    if (problem.systemError == EACCES && problem.message.rfind("no right to write", 0) == 0) {
        return "no right to write the report in '" + folder + "'";
    }
    return "the report '" + path + "' cannot be written: " + problem.toString();
}

// Usage problems with the named files, found before anything is copied.
std::string checkPaths(const CliOptions& options)
{
    std::error_code ec;
    const fs::path workbook = fs::u8path(options.workbook);
    if (!fs::exists(workbook, ec)) {
        return "no such workbook '" + options.workbook + "'";
    }
    if (!fs::is_regular_file(workbook, ec)) {
        return "'" + options.workbook + "' is not a file";
    }
    if (!options.metricsPath.empty()) {
        if (const xlsx::Error problem = xlsx::checkOutput(options.metricsPath); !problem.ok()) {
            return "the metrics file '" + options.metricsPath + "' cannot be written: " + problem.toString();
        }
        if (sameFile(options.metricsPath, workbook) ||
            sameFile(options.metricsPath, MakeDatedPath(options.workbook, todayLocal()))) {
            return "the metrics file '" + options.metricsPath + "' would overwrite a workbook";
        }
    }
    if (options.reportPath.empty()) {
        return {};
    }
    if (options.reportPath == kStandardOutput) {
        return {};
    }
    const fs::path report = fs::u8path(options.reportPath);
    // Found out now rather than after a sweep that may take hours.
    if (const xlsx::Error problem = xlsx::checkOutput(options.reportPath); !problem.ok()) {
        return reportProblem(options.reportPath, problem);
    }
    // The report must never replace the chosen workbook or the sweep's output.
    if (sameFile(report, workbook) || sameFile(report, fs::u8path(MakeDatedPath(options.workbook, todayLocal())))) {
        return "the report '" + options.reportPath + "' would overwrite a workbook";
    }
    return {};
}

int openingFailed(const std::string& workbook, const std::string& why)
{
    return failure("opening the workbook failed: " + (why.empty() ? "cannot read '" + workbook + "'" : why));
}

// Lists the worksheets (--list-sheets) from a reading of the chosen file
// that writes nothing and takes no lock.
bool readSheetNames(const std::string& path, std::vector<std::string>* names, std::string* why)
{
    NorvennExcelFile book;
    ExcelResult opened = book.StartServer();
    if (opened) {
        opened = book.OpenWorkbook(path);
    }
    if (!opened) {
        *why = opened.message;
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

// Polls done until it holds; false when a stop request came first.
bool waitFor(const std::function<bool()>& done)
{
    while (!done()) {
        if (platform::waitForStopRequest(std::chrono::milliseconds(50))) {
            return false;
        }
    }
    return true;
}

// What the command hears of the sweep: every probe and every comparison and
// history for the report, each decided address as a line.
class CommandObserver : public SweepObserver {
public:
    CommandObserver(ProbeLog* log, TerminalView* view) : m_log(log), m_view(view) {}

    void probed(const ProbeJob& job, int resultCode, const ProbeDetail& detail) override
    {
        m_log->add(job, resultCode, detail);
    }
    void decided(const std::string& text, int resultCode, const ProbeDetail& detail) override
    {
        m_view->printAddressLine(addressLine(text, resultCode, detail));
    }
    void compared(const ProbeJob& job, PreviousVerdict previous) override { m_log->recordComparison(job, previous); }
    void cellHistory(const CellHistory& cell) override { m_log->history(cell); }

private:
    ProbeLog* m_log;
    TerminalView* m_view;
};

// One sweep of the command: its state, the terminal it is drawn on, the log
// of its probes and the owner that runs it. The workbook is opened once,
// for the sheet list and the sweep.
struct CommandSweep {
    CommandSweep(const CliOptions& options)
        : log(!options.reportPath.empty() || !options.onChange.empty()),
          view(platform::isTerminal(platform::Stream::Error), options.quiet, options.progress)
    {}

    // The --on-change command reads every row, as a report does.
    ProbeLog log;
    TerminalView view;
    CommandObserver observer{&log, &view};
    SweepState state;
    SweepController sweep{&state, &view, &observer};
};

std::string localTimestamp()
{
    const platform::LocalTime now = platform::localTimeNow();
    // RFC 3339 wants the offset as +hh:mm.
    const int offset = now.utcOffsetMinutes < 0 ? -now.utcOffsetMinutes : now.utcOffsetMinutes;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", now.year, now.month, now.day, now.hour,
                  now.minute, now.second, now.utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

// --brief leaves the addresses to the summary, which names only the changed.
TerminalView::Output outputDuringSweep(const CliOptions& options)
{
    if (options.brief) {
        return TerminalView::Output::Nothing;
    }
    return options.pingLines ? TerminalView::Output::ProbeLines : TerminalView::Output::AddressLines;
}

// Runs the dialog's own sweep of the opened workbook's chosen sheets and
// waits for its end or a stop signal.
SweepRun runControlledSweep(const CliOptions& options, CommandSweep* command, const std::vector<int32_t>& sheets)
{
    SweepRun result;
    platform::catchStopRequests();
#ifdef SIGPIPE
    // A reader that goes away (velmora-sweep ... | head) must not kill the
    // sweep halfway: its result is the workbook, not the chatter. (Windows
    // has no such signal: a write to a closed pipe only fails there.)
    std::signal(SIGPIPE, SIG_IGN);
#endif
    TerminalView& view = command->view;
    const ProbeLogSink probeLines = view.selectOutput(outputDuringSweep(options));
    const auto started = std::chrono::steady_clock::now();
    result.started = localTimestamp();
    SweepController& sweep = command->sweep;
    ProbeSettings settings;
    settings.oneAtATime = options.oneAtATime;
    settings.echo.rate = options.rate;
    settings.echo.warmUp = options.warmUp;
    settings.echo.log = probeLines;
    sweep.setProbeSettings(settings);
    sweep.setHistoryDepth(options.historyDepth);
    if (!sweep.run(sheets)) {
        result.problem = "the sweep could not be started";
    } else {
        result.interrupted = !waitFor([&] { return view.closed() || !sweep.running(); });
    }
    sweep.stop();
    result.result = sweep.wait();
    view.finishLine();

    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.finished = localTimestamp();
    result.finishedUnixSeconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                                     .count();
    return result;
}

// A failure once the dated copy has replaced the earlier one: the words and
// the status must not say that nothing was saved.
int failureAfterSave(const SweepRun& run, const std::string& problem)
{
    std::fprintf(stderr, "%s: the dated copy %s was saved, but %s\n", errorLead().c_str(),
                 terminalText(run.result.outputPath).c_str(), terminalText(problem).c_str());
    return kExitSavedWithProblem;
}

// The sheets of the compared copy passed over, by their numbers among names
// (1-based, as --list-sheets prints them): "2,5".
std::string passedOverNumbers(const SweepRun& run, const std::vector<std::string>& names)
{
    std::string numbers;
    for (const PassedOverSheet& sheet : run.result.passedOverSheets) {
        const auto at = std::find(names.begin(), names.end(), sheet.sheet);
        if (sheet.path != run.result.previousPath || at == names.end()) {
            continue;
        }
        numbers += (numbers.empty() ? "" : ",") + std::to_string(at - names.begin() + 1);
    }
    return numbers;
}

// --on-change: runs the command when a verdict changed; a failure is told,
// and changes nothing else.
void runOnChange(const CliOptions& options, const std::vector<std::string>& names, const SweepRun& run,
                 const std::string& document)
{
    ChangeSummary summary;
    summary.workbook = absolutePath(options.workbook);
    summary.output = absolutePath(run.result.outputPath);
    summary.previousCopy = run.result.previousPath.empty() ? std::string() : absolutePath(run.result.previousPath);
    summary.reachable = run.result.reachable;
    summary.unreachable = run.result.unreachable;
    summary.newlyUnreachable = run.result.newlyUnreachable;
    summary.backAgain = run.result.backAgain;
    summary.newAddresses = run.result.newAddresses;
    summary.downAWeekOrMore = run.result.downAWeekOrMore;
    summary.notCompared = run.result.notCompared;
    summary.passedOverSheets = passedOverNumbers(run, names);
    if (!verdictsChanged(summary)) {
        return;
    }
    // Whoever stopped the sweep after its save wants it to end, not to go on.
    if (run.interrupted) {
        std::fprintf(stderr, "%s: interrupted; the --on-change command was not run\n", errorLead().c_str());
        return;
    }
    // Whatever the command prints comes after the summary.
    std::fflush(stdout);
    std::fflush(stderr);
    const ChangeCommandOutcome ran = runChangeCommand(options.onChange, document, changeEnvironment(summary));
    if (ran.stopped) {
        // The copy and the report are in place; the stop ends only the rest.
        std::fprintf(stderr, "%s: interrupted; the --on-change command was ended\n", errorLead().c_str());
    } else if (ran.timedOut) {
        // Named, since a daily run's journal shows no command line.
        std::fprintf(stderr, "%s: the --on-change command '%s' %s\n", errorLead().c_str(),
                     terminalText(options.onChange).c_str(), ran.problem.c_str());
    } else if (!ran.problem.empty()) {
        std::fprintf(stderr, "%s: the --on-change command %s\n", errorLead().c_str(), ran.problem.c_str());
    }
}

// --keep: the old dated copies and reports go, each named; true unless one
// that should have gone could not.
bool pruneOldCopies(const CliOptions& options, const SweepRun& run)
{
    const PruneOutcome pruned = pruneDatedFiles(options.workbook, run.result.date, options.keepDays);
    for (const std::string& path : pruned.removed) {
        if (!options.quiet) {
            printLine(LinePriority::Info,
                      "removed, older than " + std::to_string(options.keepDays) + " days: " + terminalText(path));
        }
    }
    std::fflush(stdout);
    for (const std::string& problem : pruned.problems) {
        std::fprintf(stderr, "%s: --keep: %s\n", errorLead().c_str(), terminalText(problem).c_str());
    }
    return pruned.problems.empty();
}

// With --report -, standard output carries the report alone, for a parser
// to read: what the sweep prints there goes to standard error instead.
bool writeReportTo(const std::string& path, int standardOutput, const std::string& report, std::string* why)
{
    if (path != kStandardOutput) {
        return writeReport(path, report, why);
    }
    if (platform::writeToFile(standardOutput, report)) {
        return true;
    }
    *why = std::string("cannot write standard output: ") + std::strerror(errno);
    return false;
}

int sweepAndReport(CliOptions options, CommandSweep* command, const std::vector<std::string>& names,
                   const std::vector<int32_t>& sheets, int standardOutput, bool* saved)
{
    const ProbeLog& log = command->log;
    const SweepRun run = runControlledSweep(options, command, sheets);
    if (!run.problem.empty()) {
        return failure(run.problem);
    }
    // A signal that comes after the save changes nothing: the copy is whole.
    if (run.result.outcome != SweepOutcome::Completed) {
        return failure(run.interrupted ? "interrupted; nothing was written (no dated copy)"
                                       : describeFailure(run.result));
    }
    *saved = true;
    // The copy's date is the sweep's own, which a sweep begun before
    // midnight does not share with the name checked before it.
    if (options.reportBeside) {
        options.reportPath = reportBesidePath(run.result.outputPath, options.jsonReport);
    }
    if (!run.result.previousError.empty()) {
        std::fprintf(stderr, "%s: no comparison with the earlier dated copy: %s\n", errorLead().c_str(),
                     terminalText(run.result.previousError).c_str());
    }
    for (const UnreadableCopy& copy : run.result.historyUnreadable) {
        // The engine's reason names the file already, as a rule.
        const bool named = copy.reason.find(copy.path) != std::string::npos;
        std::fprintf(stderr, "%s: the history passes over an unreadable dated copy: %s\n", errorLead().c_str(),
                     terminalText(named ? copy.reason : copy.path + ": " + copy.reason).c_str());
    }
    for (const PassedOverSheet& sheet : run.result.passedOverSheets) {
        std::fprintf(stderr, "%s: sheet %s of %s is passed over, its cells not compared: %s\n", errorLead().c_str(),
                     terminalText(sheet.sheet).c_str(), terminalText(sheet.path).c_str(),
                     terminalText(sheet.reason).c_str());
    }
    std::vector<ReportRow> rows = log.rows(names, sheets);
    std::string why;
    // --tcp-check, once the copy is saved: a hint for the report and the
    // summary that changes no verdict, so its failure changes no status.
    if (!options.tcpPorts.empty() && (!options.quiet || !options.reportPath.empty() || !options.onChange.empty()) &&
        !addTcpHints(&rows, options.tcpPorts, &why)) {
        std::fprintf(stderr, "%s: %s\n", errorLead().c_str(), why.c_str());
    }
    const std::string report = options.reportPath.empty()
                                   ? std::string()
                                   : formatSweepReport(options, names, sheets, run, rows, options.jsonReport);
    const bool reportWritten = options.reportPath.empty() ||
                               writeReportTo(options.reportPath, standardOutput, report, &why);
    if (reportWritten && !options.quiet) {
        printSummary(log, rows, run, options);
    }
    std::string metricsProblem;
    if (!options.metricsPath.empty()) {
        const SweepCounts counts{static_cast<int64_t>(log.probed()), static_cast<int64_t>(log.reachable())};
        if (!writeMetrics(options.metricsPath, formatMetrics(absolutePath(options.workbook), counts, run),
                          &metricsProblem)) {
            metricsProblem = "the metrics file could not be written: " + metricsProblem;
        }
    }
    const bool pruned = options.keepDays < 0 || pruneOldCopies(options, run);
    if (!options.onChange.empty()) {
        // The document the command reads is the JSON report, made also when
        // no report (or a CSV one) was asked for.
        runOnChange(options, names, run,
                    options.jsonReport ? report : formatSweepReport(options, names, sheets, run, rows, true));
    }
    if (!reportWritten) {
        return failureAfterSave(run, "the report could not be written: " + why);
    }
    if (!metricsProblem.empty()) {
        return failureAfterSave(run, metricsProblem);
    }
    if (!pruned) {
        return failureAfterSave(run, "some old dated files could not be removed");
    }
    if (!run.result.saveWarning.empty()) {
        return failureAfterSave(run, "it may not survive a crash: " + run.result.saveWarning);
    }
    return log.reachable() == log.probed() ? kExitCompleted : kExitUnreachable;
}

}  // namespace

int runSweepCommand(const std::vector<std::string>& args, bool* saved)
{
    bool unused = false;
    if (!saved) {
        saved = &unused;
    }
    *saved = false;
    CliOptions options = parseArguments(args);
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
    // Named now so that its folder and name are checked with --report's.
    if (options.reportBeside) {
        options.reportPath = reportBesidePath(MakeDatedPath(options.workbook, todayLocal()), options.jsonReport);
    }
    if (const std::string problem = checkPaths(options); !problem.empty()) {
        return usageError(problem);
    }
    if (std::string why; !options.tcpPorts.empty() && !tcpCheckAvailable(&why)) {
        return usageError("--tcp-check: " + why);
    }

    std::string why;
    if (options.listSheets) {
        std::vector<std::string> names;
        if (!readSheetNames(options.workbook, &names, &why)) {
            return openingFailed(options.workbook, why);
        }
        for (size_t i = 0; i < names.size(); ++i) {
            std::printf("%zu\t%s\n", i + 1, terminalText(names[i]).c_str());
        }
        return kExitCompleted;
    }
    CommandSweep command(options);
    if (const ExcelResult opened = command.sweep.open(options.workbook); !opened) {
        return openingFailed(options.workbook, opened.message);
    }
    const std::vector<std::string> names = command.state.m_sheetNames;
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
    if (options.reportPath != kStandardOutput) {
        return sweepAndReport(options, &command, names, choice.sheets, kNoReportDescriptor, saved);
    }
    const platform::OpenedFile aside = platform::setAsideStandardOutput();
    if (aside.fd < 0) {
        return failure("cannot set standard output aside for the report: " + std::string(std::strerror(aside.systemError)));
    }
    return sweepAndReport(options, &command, names, choice.sheets, aside.fd, saved);
}
