#pragma once

#include "cli/SheetChoice.h"
#include "cli/UsageText.h"

#include <cstdint>
#include <string>
#include <vector>

// What the command line asked for. A usage error leaves error non-empty and
// the rest unspecified.
struct CliOptions {
    std::string workbook;
    std::string sheets;  // the --sheets value as given
    bool sheetsGiven = false;
    bool listSheets = false;
    std::string reportPath;  // empty: no report
    // --report-beside: the report takes the dated copy's name and folder,
    // hosts-YYYYMMDD.csv beside hosts-YYYYMMDD.xlsx; reportPath is then
    // left to the command, which knows the copy's date.
    bool reportBeside = false;
    // --metrics: a Prometheus text file of the sweep's counts; empty: none.
    std::string metricsPath;
    // --keep DAYS: dated copies and reports older than this are removed
    // after the sweep; -1: none is.
    int32_t keepDays = -1;
    bool keepGiven = false;
    std::string format;       // --format as given: empty, "csv" or "json"
    bool jsonReport = false;  // by --format, else by the report's extension
    bool quiet = false;       // errors and the exit status only
    bool verbose = false;     // the summary names every unreachable address
    // The summary and the changed addresses only, for a journal.
    bool brief = false;
    // Progress lines on standard error even when it is not a terminal.
    bool progress = false;
    double rate = 0;  // requests per second; set to the default when not given
    bool rateGiven = false;
    bool oneAtATime = false;
    bool warmUp = true;  // --no-warm-up turns it off
    // The probe's own lines on standard output instead of one line per address.
    bool pingLines = false;
    // --tcp-check: ports to try at each unreachable address; empty, no TCP at all.
    std::vector<uint16_t> tcpPorts;
    bool tcpCheckGiven = false;
    // How many earlier dated copies the cells' history reads (0: none).
    int32_t historyDepth = 0;  // set to the default when not given
    bool historyGiven = false;
    // A shell command line run once the copy is saved, when some verdict
    // differs from the newest earlier copy's; empty: none.
    std::string onChange;
    bool onChangeGiven = false;
    bool help = false;
    bool version = false;
    std::string error;
};

// args excludes the program name.
CliOptions parseArguments(const std::vector<std::string>& args);

// The report --report-beside names: datedCopy with its extension (as
// MakeDatedPath finds one) replaced by .csv, or .json for a JSON report.
std::string reportBesidePath(const std::string& datedCopy, bool json);
