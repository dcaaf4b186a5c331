#pragma once

// The reports of a sweep, one row per probed cell: CSV, or JSON with the
// sweep's metadata.

#include "cli/SweepRun.h"
#include "probe/Probe.h"
#include "probe/ProbeText.h"
#include "probe/TcpCheck.h"
#include "sweep/EarlierCopy.h"

#include <cstdint>
#include <string>
#include <vector>

struct ReportRow {
    std::string sheet;
    int32_t row = 0;     // 1-based
    int32_t column = 0;  // 1-based
    std::string text;
    bool reachable = false;
    int resultCode = 0;
    ProbeDetail detail;
    PreviousVerdict previous = PreviousVerdict::NoEarlierCopy;
    TcpCheckResult tcp;   // --tcp-check's answer, for an unreachable address
    CellHistory history;  // sweepsInState 0: not read
    Address address;      // what the text names, as the sweep read it (none: no probeable host)
};

// What a JSON report says about the sweep as a whole.
struct ReportMeta {
    std::string workbook;
    std::string output;
    std::string previousCopy;  // empty: no earlier dated copy
    std::string started;       // ISO 8601 local times
    std::string finished;
    std::vector<std::string> sheets;
    double rate = 0;
    bool oneAtATime = false;
    bool warmUp = true;
    int32_t historyDepth = 0;                    // --history
    std::vector<std::string> historyUnreadable;  // earlier dated copies passed over
    // Cells on a sheet the compared copy could not give, and every sheet of
    // an earlier copy passed over, with why.
    int64_t notCompared = 0;
    std::vector<PassedOverSheet> passedOverSheets;
    // The changes since the compared copy, as the summary counts them.
    int64_t newlyUnreachable = 0;
    int64_t backAgain = 0;
    int64_t newAddresses = 0;
    // Cells whose formula has no stored result and was not computed.
    std::vector<UncomputedFormulaCell> uncomputedFormulas;
};

// Why a row's address counts as unreachable, and what --tcp-check showed of
// it: "no reply within 5 s; TCP 22 answered: the host is up and ignores
// ping". Empty for a reachable one.
std::string reportReason(const ReportRow& row);

// "reachable", "unreachable", "new", "not compared" (the copy's sheet could
// not be read); empty when there was nothing to compare.
const char* previousText(PreviousVerdict previous);

// "Hosts!A3"; a sheet name other than letters, digits, "_" and "." is
// quoted as spreadsheet formulas quote it ('My sheet'!A3).
std::string sheetCellName(const std::string& sheet, int32_t row, int32_t column);

// Quotes a field when it holds a comma, a quote or a line break (RFC 4180).
std::string csvField(const std::string& text);

// Header line and one line per row, in order; then one line for each cell
// whose formula was not computed, with the verdict "not computed" and why
// in the reason field.
std::string formatReport(const std::vector<ReportRow>& rows, const std::vector<UncomputedFormulaCell>& uncomputed = {});

// One JSON document: the sweep's metadata and one object per row.
std::string formatJsonReport(const ReportMeta& meta, const std::vector<ReportRow>& rows);

// path made absolute against the working folder, links left as they are: a
// monitoring system reads the report without knowing where the sweep ran.
std::string absolutePath(const std::string& path);

struct CliOptions;
// The report of a sweep of the sheets (1-based) of names: CSV, or with json
// the JSON document with the sweep's metadata (what --report FILE.json
// writes, and what the --on-change command reads).
std::string formatSweepReport(const CliOptions& options, const std::vector<std::string>& names,
                              const std::vector<int32_t>& sheets, const SweepRun& run,
                              const std::vector<ReportRow>& rows, bool json);

// Writes the report at path as xlsx::writeOutput does: a regular file (or
// none) is replaced in one rename, as the dated workbook is written, so
// readers see the old file or the whole new one, never a partial one; a
// terminal, pipe, FIFO or device is written into.
bool writeReport(const std::string& path, const std::string& content, std::string* error);
