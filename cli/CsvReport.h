#pragma once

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
};

// "B3" for row 3, column 2; columns run A..Z, AA..ZZ, AAA...
std::string CellReference(int32_t row, int32_t column);

// Quotes a field when it holds a comma, a quote or a line break (RFC 4180).
std::string CsvField(const std::string& text);

// Header line and one line per row, in order.
std::string FormatReport(const std::vector<ReportRow>& rows);

// Writes content to a temporary file beside path and renames it into place, so
// readers see the old file or the whole new one, never a partial one.
bool WriteFileAtomically(const std::string& path, const std::string& content, std::string* error);
