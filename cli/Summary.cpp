#include "cli/Summary.h"

#include "cli/CliOptions.h"
#include "cli/HistoryText.h"
#include "cli/JournalLines.h"
#include "cli/TerminalView.h"
#include "platform/Terminal.h"
#include "probe/ProbeText.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <tuple>

namespace {

// The sweep's own message (printed above, in the dialog's words) may cover
// several steps; this names the one that failed, for a log reader.
std::string failedStep(SweepStep step)
{
    switch (step) {
    case SweepStep::StartEngine:
        return "starting the workbook engine failed";
    case SweepStep::LockWorkbook:
        return "the workbook is in use";
    case SweepStep::DatedName:
        return "the dated copy cannot be written";
    case SweepStep::OpenWorkbook:
        return "opening the workbook failed";
    case SweepStep::ReadSheet:
        return "reading a ticked sheet failed";
    case SweepStep::Save:
        return "saving the dated copy failed";
    case SweepStep::None:
        break;
    }
    return "the sweep failed";
}

// How many named cells fit the terminal under the summary's other lines;
// unlimited when standard output is no terminal or --verbose asks for all.
size_t listLimit(bool verbose)
{
    if (verbose || !platform::isTerminal(platform::Stream::Output)) {
        return std::numeric_limits<size_t>::max();
    }
    const platform::TerminalSize size = platform::terminalSize(platform::Stream::Output);
    const int rows = size.rows > 0 ? size.rows : 24;
    // The counts, the paths, the comparison and the prompt after the run.
    constexpr int kOtherLines = 14;
    return static_cast<size_t>(std::max(rows - kOtherLines, 3));
}

// One line of the summary, at the journal's everyday priority.
void say(const std::string& line)
{
    printLine(LinePriority::Info, line);
}

std::string cellLine(const std::string& sheet, int32_t row, int32_t column, const std::string& text,
                     const std::string& what)
{
    return "  " + terminalText(sheetCellName(sheet, row, column)) + " " + terminalText(text) + ": " +
           terminalText(what);
}

void printList(const char* heading, const std::vector<const ReportRow*>& rows, size_t limit,
               const std::function<std::string(const ReportRow&)>& describe,
               const std::function<LinePriority(const ReportRow&)>& priority = {})
{
    if (rows.empty()) {
        return;
    }
    say(std::string(heading) + ":");
    const size_t shown = std::min(rows.size(), limit);
    for (size_t i = 0; i < shown; ++i) {
        const ReportRow& r = *rows[i];
        printLine(priority ? priority(r) : LinePriority::Info, cellLine(r.sheet, r.row, r.column, r.text, describe(r)));
    }
    if (shown < rows.size()) {
        say("  and " + std::to_string(rows.size() - shown) + " more");
    }
}

// Formulas the workbook's writer left without a result, which Velmora
// could not compute: their cells were not probed, and the application that
// wrote or opens the workbook can compute them.
void printUncomputedFormulas(const std::vector<UncomputedFormulaCell>& cells, size_t limit)
{
    if (cells.empty()) {
        return;
    }
    say("formulas not computed: " + std::to_string(cells.size()) +
        " (no stored result; open and save the workbook in a spreadsheet program first)");
    const size_t shown = std::min(cells.size(), limit);
    for (size_t i = 0; i < shown; ++i) {
        say("  " + terminalText(sheetCellName(cells[i].sheet, cells[i].row, cells[i].column)) + ": " +
            terminalText(cells[i].reason));
    }
    if (shown < cells.size()) {
        say("  and " + std::to_string(cells.size() - shown) + " more");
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

// A sheet of an earlier copy that could not be read leaves its cells not
// compared (or its history unread): said beneath the counts, so that no
// count is taken for the whole workbook when it is not.
void printPassedOver(const SweepRun& run)
{
    if (run.result.notCompared > 0) {
        say("not compared: " + std::to_string(run.result.notCompared));
    }
    for (const PassedOverSheet& sheet : run.result.passedOverSheets) {
        printLine(LinePriority::Error, "passed over: sheet " + terminalText(sheet.sheet) + " of " +
                                           terminalText(sheet.path) + ": " + terminalText(sheet.reason));
    }
}

void printChanges(const SweepRun& run, const std::vector<ReportRow>& rows, size_t limit)
{
    if (run.result.previousPath.empty()) {
        say("compared with: no earlier dated copy");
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
    say("compared with: " + terminalText(run.result.previousPath));
    say("newly unreachable: " + std::to_string(counts[0]));
    say("back again: " + std::to_string(counts[1]));
    say("new in the workbook: " + std::to_string(counts[2]));
    printPassedOver(run);
    // An address gone down is what a journal reader looks for first.
    printList(
        "changed", changed, limit, [](const ReportRow& r) { return std::string(changeText(r)); },
        [](const ReportRow& r) {
            return changeOf(r.previous, r.reachable) == VerdictChange::NewlyUnreachable ? LinePriority::Warning
                                                                                        : LinePriority::Info;
        });
}

// The cells' history: the unreachable cells red for two sweeps or more, the
// longest down first.
void printHistory(const SweepRun& run, const std::vector<ReportRow>& rows, size_t limit, bool listCells)
{
    if (run.result.historyCopiesRead == 0) {
        return;
    }
    std::vector<const ReportRow*> down;
    for (const ReportRow& r : rows) {
        if (downForSeveralSweeps(r.history)) {
            down.push_back(&r);
        }
    }
    const auto longestFirst = [](const ReportRow* r) {
        const LocalDate& since = r->history.downSince;
        return std::make_tuple(!r->history.downBeyondHistory, since.year, since.month, since.day);
    };
    std::stable_sort(down.begin(), down.end(),
                     [&](const ReportRow* a, const ReportRow* b) { return longestFirst(a) < longestFirst(b); });
    say("history: " + std::to_string(run.result.historyCopiesRead) + " earlier dated copies read");
    say("down " + std::to_string(kLongDownDays) + " days or more: " + std::to_string(run.result.downAWeekOrMore));
    if (!listCells) {
        return;
    }
    printList("down for 2 sweeps or more", down, limit, [](const ReportRow& r) { return downText(r.history); });
}

}  // namespace

std::string describeFailure(const SweepResult& result)
{
    const std::string step = failedStep(result.failedStep);
    return result.failureReason.empty() ? step : step + ": " + result.failureReason;
}

void printSummary(const ProbeLog& log, const std::vector<ReportRow>& rows, const SweepRun& run,
                  const CliOptions& options)
{
    const size_t probed = log.probed();
    const size_t reachable = log.reachable();
    say("addresses probed: " + std::to_string(probed));
    say("reachable: " + std::to_string(reachable));
    say("unreachable: " + std::to_string(probed - reachable));
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f", run.seconds);
    say(std::string("elapsed: ") + elapsed + " s");
    say("output: " + terminalText(run.result.outputPath));
    if (!options.reportPath.empty()) {
        say("report: " +
            (options.reportPath == "-" ? std::string("standard output") : terminalText(options.reportPath)));
    }
    const size_t limit = options.brief ? std::numeric_limits<size_t>::max() : listLimit(options.verbose);
    // Away from a terminal each address has had its line already (or, with
    // --brief, is not wanted): a journal gets the counts and the changes.
    const bool listCells = !options.brief && (options.verbose || platform::isTerminal(platform::Stream::Output));
    if (listCells) {
        std::vector<const ReportRow*> unreachable;
        for (const ReportRow& r : rows) {
            if (!r.reachable) {
                unreachable.push_back(&r);
            }
        }
        printList("unreachable addresses", unreachable, limit, [](const ReportRow& r) { return reportReason(r); });
    }
    printUncomputedFormulas(run.result.uncomputedFormulas, limit);
    printChanges(run, rows, limit);
    printHistory(run, rows, limit, listCells);
    std::fflush(stdout);
}
