#pragma once

#include "probe/Probe.h"
#include "sweep/SweepState.h"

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
};

// Why an address is unreachable, in words ("no reply within 5 s", "reply
// after 1300 ms", ...); empty for a reachable one.
std::string unreachableReason(int resultCode, const ProbeDetail& detail);

// "reachable", "unreachable", "new"; empty when there was nothing to compare.
const char* previousText(PreviousVerdict previous);

// "answered" or "unanswered" for the uncounted request an address got before
// its counted ones; empty when it got none.
const char* warmUpText(int outcome);

// A round-trip time in milliseconds, three decimals.
std::string rttText(int64_t microseconds);

// "Hosts!A3"; a sheet name other than letters, digits, "_" and "." is
// quoted as spreadsheet formulas quote it ('My sheet'!A3).
std::string cellName(const std::string& sheet, int32_t row, int32_t column);

// Quotes a field when it holds a comma, a quote or a line break (RFC 4180).
std::string csvField(const std::string& text);

// Header line and one line per row, in order.
std::string formatReport(const std::vector<ReportRow>& rows);

// One JSON document: the sweep's metadata and one object per row.
std::string formatJsonReport(const ReportMeta& meta, const std::vector<ReportRow>& rows);

// Writes content to a temporary file beside path and renames it into place, as
// the dated workbook is written, so readers see the old file or the whole new
// one, never a partial one.
bool writeFileAtomically(const std::string& path, const std::string& content, std::string* error);
