#pragma once

#include "sheet/NorvennExcelFile.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Shared by the workbook fidelity tests: where the fixtures are, and what
// openpyxl (fixtures.py cells) reads from them.
namespace fixtures {

namespace fs = std::filesystem;

// Workbooks fixtures.py make fidelity writes at test time (readable/, broken/, special/).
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
// The producers matrix's workbooks (tests/fixtures/fixtures.py make producers), one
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
#define FIXTURE_PRESENT_OR_LEAVE(fixture)                                                                              \
    if (const auto absence = fixtures::absenceOf(fixture); absence.absent) {                                           \
        if (absence.failed) {                                                                                          \
            FAIL() << absence.reason;                                                                                  \
        }                                                                                                              \
        GTEST_SKIP() << absence.reason;                                                                                \
    }

// Copies a fixture into folder under the dated name the sweep would give it.
fs::path datedCopy(const fs::path& fixture, const fs::path& folder);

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

// "N:REF:white|red" for each cell, as paintedCopy takes them.
std::vector<std::string> paintArguments(const std::vector<PaintedCell>& painted);

// Whether LibreOffice shows each painted cell of the copy in its colour, and
// given the original, every other cell, row and column as in the original:
// empty when it does, kLibreOfficeMissing when it is not installed, else
// what it shows instead.
extern const char kLibreOfficeMissing[];
std::string libreOfficeMismatch(const fs::path& copy, const std::vector<PaintedCell>& painted,
                                const fs::path& original = {});

}  // namespace fixtures

// A wrapper call that succeeded; a failure shows its message.
inline ::testing::AssertionResult succeeded(const ExcelResult& result)
{
    if (result) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << result.message;
}
