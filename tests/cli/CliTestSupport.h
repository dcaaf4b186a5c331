#pragma once

#include "tests/support/Files.h"
#include "tests/support/Python.h"
#include "tests/support/TempDir.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

// Helpers of the velmora-sweep tests: files, dates, CSV, and the cells of a
// workbook as openpyxl reads them.

struct CellState {
    std::string fill;  // none, white, red, rgb:RRGGBB
    std::string value;
};
using CellMap = std::map<std::pair<std::string, std::string>, CellState>;  // (sheet, cell)
// Through the fixtures tool's fills; false with the reason in *why.
bool readWorkbook(const std::string& path, CellMap* cells, std::string* why);

// Today's local date as YYYYMMDD, or the date daysBack days before it.
std::string dateStamp(int daysBack = 0);
// YYYYMMDD as the reports write a day: YYYY-MM-DD.
std::string isoDay(const std::string& stamp);

// One line of CSV split into fields, quotes undone.
std::vector<std::string> splitCsvLine(const std::string& line);
std::vector<std::string> splitLines(const std::string& text);
