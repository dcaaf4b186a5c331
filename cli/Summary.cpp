#include "cli/Summary.h"

#include "cli/CliOptions.h"
#include "cli/HistoryText.h"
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
        std::printf("  %s %s: %s\n", terminalText(sheetCellName(r.sheet, r.row, r.column)).c_str(),
                    terminalText(r.text).c_str(), terminalText(describe(r)).c_str());
    }
    if (shown < rows.size()) {
        std::printf("  and %zu more\n", rows.size() - shown);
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
    std::printf("formulas not computed: %zu (no stored result; open and save the workbook in a spreadsheet "
                "program first)\n",
                cells.size());
    const size_t shown = std::min(cells.size(), limit);
    for (size_t i = 0; i < shown; ++i) {
        std::printf("  %s: %s\n", terminalText(sheetCellName(cells[i].sheet, cells[i].row, cells[i].column)).c_str(),
                    terminalText(cells[i].reason).c_str());
    }
    if (shown < cells.size()) {
        std::printf("  and %zu more\n", cells.size() - shown);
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
        std::printf("not compared: %lld\n", static_cast<long long>(run.result.notCompared));
    }
    for (const PassedOverSheet& sheet : run.result.passedOverSheets) {
        std::printf("passed over: sheet %s of %s: %s\n", terminalText(sheet.sheet).c_str(),
                    terminalText(sheet.path).c_str(), terminalText(sheet.reason).c_str());
    }
}

void printChanges(const SweepRun& run, const std::vector<ReportRow>& rows, size_t limit)
{
    if (run.result.previousPath.empty()) {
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
                terminalText(run.result.previousPath).c_str(), counts[0], counts[1], counts[2]);
    printPassedOver(run);
    printList("changed", changed, limit, [](const ReportRow& r) { return std::string(changeText(r)); });
}

// The cells' history: the unreachable cells red for two sweeps or more, the
// longest down first.
void printHistory(const SweepRun& run, const std::vector<ReportRow>& rows, size_t limit)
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
    std::printf("history: %d earlier dated copies read\ndown %lld days or more: %lld\n", run.result.historyCopiesRead,
                static_cast<long long>(kLongDownDays), static_cast<long long>(run.result.downAWeekOrMore));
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
    std::printf("addresses probed: %zu\nreachable: %zu\nunreachable: %zu\nelapsed: %.1f s\n"
                "output: %s\n",
                probed, reachable, probed - reachable, run.seconds, terminalText(run.result.outputPath).c_str());
    if (!options.reportPath.empty()) {
        std::printf("report: %s\n",
                    options.reportPath == "-" ? "standard output" : terminalText(options.reportPath).c_str());
    }
    const size_t limit = listLimit(options.verbose);
    std::vector<const ReportRow*> unreachable;
    for (const ReportRow& r : rows) {
        if (!r.reachable) {
            unreachable.push_back(&r);
        }
    }
    printList("unreachable addresses", unreachable, limit, [](const ReportRow& r) { return reportReason(r); });
    printUncomputedFormulas(run.result.uncomputedFormulas, limit);
    printChanges(run, rows, limit);
    printHistory(run, rows, limit);
    std::fflush(stdout);
}
