#pragma once

#include "TempDir.h"

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Helpers of the velmora-sweep tests: run a program and collect its output,
// make workbooks and read them back with openpyxl.

struct ProcessResult {
    int exitCode = -1;  // -1 when the process was killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

// Sees the standard error collected so far after each read; a non-zero
// return is a signal to send to the process (once).
using StderrWatch = std::function<int(const std::string& err)>;

// Runs argv (argv[0] looked up on PATH) with standard input empty, in the
// calling thread's network namespace, and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv, const StderrWatch& watch = {});

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// Spec as workbook_tool.py's make takes it. False with a reason in *why.
bool MakeWorkbook(const std::string& path, const std::string& specJson, std::string* why);

struct CellState {
    std::string fill;  // none, white, red, rgb:RRGGBB
    std::string value;
};
using CellMap = std::map<std::pair<std::string, std::string>, CellState>;  // (sheet, cell)
bool ReadWorkbook(const std::string& path, CellMap* cells, std::string* why);

// Today's local date as YYYYMMDD.
std::string DateStamp();

// One line of CSV split into fields, quotes undone.
std::vector<std::string> SplitCsvLine(const std::string& line);
std::vector<std::string> Lines(const std::string& text);
