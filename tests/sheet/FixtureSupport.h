#pragma once

#include "TempDir.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Shared by the workbook fidelity tests: where the fixtures are, and the
// openpyxl checker (tests/fixtures/inspect_xlsx.py) run as a child process.
namespace fixtures {

namespace fs = std::filesystem;

// Workbooks make_fixtures.py writes at test time (readable/, broken/, special/).
fs::path generatedDir();
// Workbooks LibreOffice wrote, committed with the script that made them.
fs::path libreOfficeDir();

// Every workbook that must open, read as openpyxl reads it and paint
// faithfully: label (usable in a test name) and path.
struct NamedFixture {
    std::string label;
    fs::path path;
};
std::vector<NamedFixture> readableFixtures();
// The producers matrix's workbooks (tests/producers/producers.py write), one
// per writer, labelled by the writer.
std::vector<NamedFixture> producerFixtures();
// Why a fixture is not there: its writer is not installed (skip) or failed.
struct Absence {
    bool absent = false;
    bool failed = false;
    std::string reason;
};
Absence absenceOf(const NamedFixture& fixture);

// Leaves the test when the fixture was not written: skipped, or failed.
#define FIXTURE_PRESENT_OR_LEAVE(fixture)                               \
    if (const auto absence = fixtures::absenceOf(fixture); absence.absent) { \
        if (absence.failed)                                              \
            FAIL() << absence.reason;                                    \
        GTEST_SKIP() << absence.reason;                                  \
    }

// Copies a fixture into folder under the dated name the sweep would give it.
fs::path datedCopy(const fs::path& fixture, const fs::path& folder);

std::string readBytes(const fs::path& path);

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};
CommandResult run(const std::vector<std::string>& args);

struct ExpectedCell {
    int32_t row = 0;
    int32_t column = 0;
    bool holdsText = false;
    std::string text;
};

struct ExpectedSheet {
    std::string name;
    int32_t firstRow = 1;
    int32_t firstColumn = 1;
    int32_t rowCount = 1;
    int32_t columnCount = 1;
    std::vector<ExpectedCell> cells;  // column by column, top to bottom
};

// What openpyxl reads from the workbook; false (with the checker's output in
// *failure) when the checker could not read it.
bool readExpected(const fs::path& workbook, std::vector<ExpectedSheet>* sheets, std::string* failure);

enum class Paint { White, Red };
struct PaintedCell {
    int32_t sheet = 1;  // worksheet number from 1
    int32_t row = 0;
    int32_t column = 0;
    Paint paint = Paint::White;
};

// "B3" for row 3, column 2.
std::string cellName(int32_t row, int32_t column);

// "--paint N:REF:white|red" for each cell, as the checker takes them.
std::vector<std::string> paintArguments(const std::vector<PaintedCell>& painted);

// Runs tests/fixtures/inspect_xlsx.py with these arguments.
CommandResult runChecker(std::vector<std::string> args);

// Runs the checker's comparison of a painted copy with its original; the
// result's output lists every difference beyond the painted fills.
CommandResult compareWorkbooks(const fs::path& before, const fs::path& after,
                               const std::vector<PaintedCell>& painted);

}  // namespace fixtures
