// After painting and saving, the copy is the user's workbook with only the
// painted cells' fills changed: openpyxl and the checker's part-by-part
// comparison (tests/fixtures/fixtures.py compare) find nothing else.

#include "sheet/NorvennExcelFile.h"
#include "tests/sheet/FixtureSupport.h"
#include "tests/support/PaintedCopy.h"
#include "tests/support/Python.h"

#include <gtest/gtest.h>

namespace {

using fixtures::NamedFixture;
using fixtures::Paint;
using fixtures::PaintedCell;

void paint(NorvennExcelFile& excel, const PaintedCell& cell)
{
    if (cell.paint == Paint::White) {
        excel.MarkCellReachable(cell.row, cell.column);
    } else {
        excel.MarkCellUnreachable(cell.row, cell.column);
    }
}

// Paints every text cell of every worksheet, alternating white and red, in
// the order a sweep reads them.
std::vector<PaintedCell> paintEveryText(NorvennExcelFile& excel)
{
    std::vector<PaintedCell> painted;
    for (int32_t n = 1; n <= excel.SheetCount(); ++n) {
        if (!excel.SelectSheet(n)) {
            continue;
        }
        const int32_t lastRow = excel.usedFirstRow() + excel.UsedRowCount() - 1;
        const int32_t lastColumn = excel.usedFirstColumn() + excel.UsedColumnCount() - 1;
        for (const auto& [row, column] : excel.storedCellsColumnMajor(lastRow, lastColumn)) {
            if (!excel.CellHoldsText(row, column)) {
                continue;
            }
            (void)excel.CellText(row, column);
            const Paint colour = painted.size() % 2 ? Paint::Red : Paint::White;
            painted.push_back({n, row, column, colour});
            paint(excel, painted.back());
        }
    }
    return painted;
}

class PaintedWorkbook : public ::testing::TestWithParam<NamedFixture> {};

TEST_P(PaintedWorkbook, OnlyThePaintedFillsChange)
{
    FIXTURE_PRESENT_OR_LEAVE(GetParam());
    const auto& chosen = GetParam().path;
    const std::string chosenBytes = readFile(chosen);
    TempDir dir;
    const auto copy = fixtures::datedCopy(chosen, dir.path());

    NorvennExcelFile excel;
    ASSERT_TRUE(excel.StartServer());
    ASSERT_TRUE(succeeded(excel.OpenWorkbook(copy.string())));
    const auto painted = paintEveryText(excel);
    ASSERT_FALSE(painted.empty());
    ASSERT_TRUE(succeeded(excel.CloseWorkbook(true)));
    excel.StopServer();

    EXPECT_EQ(dir.entries(), std::vector<std::string>{copy.filename().string()}) << "a temporary file was left";
    EXPECT_EQ(readFile(chosen), chosenBytes) << "the chosen file changed";
    EXPECT_TRUE(paintedCopy(chosen, copy, fixtures::paintArguments(painted)));
}

TEST_P(PaintedWorkbook, SavingWithoutPaintKeepsEveryEntry)
{
    FIXTURE_PRESENT_OR_LEAVE(GetParam());
    TempDir dir;
    const auto copy = fixtures::datedCopy(GetParam().path, dir.path());
    NorvennExcelFile excel;
    ASSERT_TRUE(succeeded(excel.OpenWorkbook(copy.string())));
    ASSERT_TRUE(succeeded(excel.CloseWorkbook(true)));
    EXPECT_TRUE(paintedCopy(GetParam().path, copy, {}));
}

std::string labelOf(const ::testing::TestParamInfo<NamedFixture>& info)
{
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PaintedWorkbook, ::testing::ValuesIn(fixtures::readableFixtures()), labelOf);
INSTANTIATE_TEST_SUITE_P(Producers, PaintedWorkbook, ::testing::ValuesIn(fixtures::producerFixtures()), labelOf);

fixtures::fs::path generated(const char* name)
{
    return fixtures::generatedDir() / "readable" / name;
}

// A dated copy of fixture in dir with the steps painted on its first sheet, saved.
fixtures::fs::path paintCopy(const fixtures::fs::path& fixture, const std::vector<PaintedCell>& steps,
                             const TempDir& dir)
{
    const auto copy = fixtures::datedCopy(fixture, dir.path());
    NorvennExcelFile excel;
    EXPECT_TRUE(succeeded(excel.OpenWorkbook(copy.string())));
    EXPECT_TRUE(excel.SelectSheet(1));
    for (const auto& step : steps) {
        paint(excel, step);
    }
    EXPECT_TRUE(succeeded(excel.CloseWorkbook(true)));
    return copy;
}

// Paints in sequence, then checks the final state of every painted cell.
void paintAndCompare(const fixtures::fs::path& fixture, const std::vector<PaintedCell>& steps,
                     const std::vector<PaintedCell>& finalState)
{
    TempDir dir;
    const auto copy = paintCopy(fixture, steps, dir);
    EXPECT_TRUE(paintedCopy(fixture, copy, fixtures::paintArguments(finalState)));
}

// (1, 1) is A1 itself and (3, 2) is B3, whatever the used range.
TEST(PaintAddressing, RowAndColumnCountFromA1)
{
    const std::vector<PaintedCell> cells = {{1, 1, 1, Paint::White}, {1, 3, 2, Paint::Red}};
    paintAndCompare(generated("celltext.xlsx"), cells, cells);
}

// Existing fills are replaced on painted cells and kept on the others, the
// rest of each painted cell's format survives, and a cell painted twice shows
// the last colour.
const std::vector<PaintedCell> kFormatSteps = {
    {1, 2, 1, Paint::White},  // solid yellow, bold red font, thin borders
    {1, 3, 1, Paint::Red},    // dark grid, text format, rotated, unlocked, hidden
    {1, 4, 1, Paint::White},  // gradient fill
    {1, 5, 1, Paint::Red},    // shares A2's format; A6 keeps it unpainted
    {1, 7, 1, Paint::Red},    // percent format, double bottom border
    {1, 7, 1, Paint::White},  // painted again: white wins
    {1, 8, 1, Paint::Red},    // no format of its own
    {1, 9, 1, Paint::White},  // a named cell style
    {1, 10, 1, Paint::Red},   // red fill and indent already
    {1, 10, 1, Paint::Red},   // the same paint twice adds nothing
};
const std::vector<PaintedCell> kFormatFinal = {
    {1, 2, 1, Paint::White}, {1, 3, 1, Paint::Red}, {1, 4, 1, Paint::White}, {1, 5, 1, Paint::Red},
    {1, 7, 1, Paint::White}, {1, 8, 1, Paint::Red}, {1, 9, 1, Paint::White}, {1, 10, 1, Paint::Red},
};

TEST(PaintFormats, RepaintReplacesFillAndKeepsTheRest)
{
    paintAndCompare(generated("formatted.xlsx"), kFormatSteps, kFormatFinal);
    paintAndCompare(fixtures::libreOfficeDir() / "lo_formatted.xlsx", kFormatSteps, kFormatFinal);
}

// The fills must look right in a real spreadsheet program too, which reads
// cell formats its own way (apply flags, palette, fill ordering).
TEST(PaintFormats, LibreOfficeShowsThePaintedColours)
{
    TempDir dir;
    const auto copy = paintCopy(generated("formatted.xlsx"), kFormatSteps, dir);
    const std::string mismatch = fixtures::libreOfficeMismatch(copy, kFormatFinal);
    if (mismatch == fixtures::kLibreOfficeMissing) {
        GTEST_SKIP() << mismatch;
    }
    EXPECT_EQ(mismatch, "");
}

// openpyxl cannot read strict files; the parts are compared on their own.
TEST(PaintFormats, StrictWorkbookKeepsItsNamespaces)
{
    const auto fixture = fixtures::generatedDir() / "special" / "strict.xlsx";
    TempDir dir;
    const auto copy = fixtures::datedCopy(fixture, dir.path());
    NorvennExcelFile excel;
    ASSERT_TRUE(succeeded(excel.OpenWorkbook(copy.string())));
    ASSERT_TRUE(excel.SelectSheet(1));
    excel.MarkCellUnreachable(1, 1);
    excel.MarkCellReachable(2, 2);
    ASSERT_TRUE(succeeded(excel.CloseWorkbook(true)));
    EXPECT_TRUE(paintedCopy(fixture, copy, {"1:A1:red", "1:B2:white"}, Compared::PartsOnly));
}

// Some writers leave the styles part out; painting must then add one that
// the fills live in, and openpyxl must read the copy as before plus fills.
TEST(PaintFormats, WorkbookWithoutStylesGainsThem)
{
    const auto fixture = fixtures::generatedDir() / "special" / "no_styles.xlsx";
    const std::vector<PaintedCell> cells = {{1, 1, 1, Paint::White}, {1, 1, 2, Paint::Red}};
    TempDir dir;
    const auto copy = paintCopy(fixture, cells, dir);
    EXPECT_TRUE(paintedCopy(fixture, copy, fixtures::paintArguments(cells), Compared::CellsOnly));
    const std::string mismatch = fixtures::libreOfficeMismatch(copy, cells);
    EXPECT_TRUE(mismatch.empty() || mismatch == fixtures::kLibreOfficeMissing) << mismatch;
}

}  // namespace
