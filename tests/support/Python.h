#pragma once

#include "tests/support/Process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The independent reader every workbook test leans on: Debian's interpreter
// (the first python3 on PATH may lack Debian's openpyxl) and the fixtures
// tool, tests/fixtures/fixtures.py, which makes workbooks and reads them back.

constexpr const char* kPython = "/usr/bin/python3";

// /usr/bin/python3 with these arguments (a script and its arguments, or -c).
ProcessResult runPython(const std::vector<std::string>& arguments, const ProcessOptions& options = {});

// The fixtures tool with these arguments: make, cells, fills, dump, compare,
// rendered (see its usage).
ProcessResult runFixturesTool(const std::vector<std::string>& arguments);

// Writes a workbook of one of the tool's kinds (fixtures.py make KIND PATH
// [ARGS...]); fails with the tool's output when it cannot.
::testing::AssertionResult makeWorkbook(const std::string& kind, const std::string& path,
                                        const std::vector<std::string>& arguments = {});
