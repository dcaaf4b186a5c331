#pragma once

#include "tests/support/Files.h"
#include "tests/support/Python.h"
#include "tests/support/TempDir.h"

#include <map>
#include <string>
#include <sys/types.h>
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

// The number on the first line of a file a test's command writes (a process
// or group id), waiting up to 5 s for it (a daemon writes it in its own
// time); 0 when there is none.
pid_t idInFile(const std::string& path);
// Whether no process is left in the group, waiting up to 10 s for the last
// ones: an orphaned member is reaped by init, not by the test.
bool processGroupGone(pid_t group);
