// Every readable workbook, through NorvennExcelFile, shows what openpyxl
// shows: worksheet names in tab order, the used range, and for every cell
// holding a value whether it is text and what text it gives.

#include "sheet/NorvennExcelFile.h"
#include "tests/sheet/FixtureSupport.h"
#include "xlsx/Types.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using fixtures::ExpectedSheet;
using fixtures::NamedFixture;

class ReadableWorkbook : public ::testing::TestWithParam<NamedFixture> {};

// Checks the selected sheet against what was expected of it: the used range first, then the order
// of the stored cells, then each expected cell's text and its presence among the stored cells.
void expectSheetMatches(NorvennExcelFile& excel, const ExpectedSheet& sheet)
{
    EXPECT_EQ(excel.usedFirstRow(), sheet.firstRow);
    EXPECT_EQ(excel.usedFirstColumn(), sheet.firstColumn);
    EXPECT_EQ(excel.UsedRowCount(), sheet.rowCount);
    EXPECT_EQ(excel.UsedColumnCount(), sheet.columnCount);
    // Last used row and column come from start plus count minus one; a range starting at row 2
    // with 3 rows ends at row 4.
    const int32_t lastRow = sheet.firstRow + sheet.rowCount - 1;
    const int32_t lastColumn = sheet.firstColumn + sheet.columnCount - 1;

    // The coordinator visits these cells instead of the whole area, so every
    // cell with a value must be among them, in column-major order.
    const auto stored = excel.storedCellsColumnMajor(lastRow, lastColumn);
    // Orders by column first, then row, so (5, 1) comes before (1, 2).
    const auto columnMajor = [](const std::pair<int32_t, int32_t>& a, const std::pair<int32_t, int32_t>& b) {
        return std::make_pair(a.second, a.first) < std::make_pair(b.second, b.first);
    };
    // A pair that is not strictly increasing fails, so a repeated cell is caught as well as one
    // out of order.
    EXPECT_TRUE(std::adjacent_find(stored.begin(), stored.end(),
                                   [&](const auto& a, const auto& b) { return !columnMajor(a, b); }) == stored.end())
        << "stored cells out of column-major order or repeated";

    for (const auto& cell : sheet.cells) {
        SCOPED_TRACE(xlsx::cellReference(cell.row, cell.column));
        EXPECT_EQ(excel.CellHoldsText(cell.row, cell.column), cell.holdsText);
        EXPECT_EQ(excel.CellText(cell.row, cell.column), cell.text);
        // binary_search is only meaningful because the check above holds stored to the same
        // column-major ordering.
        EXPECT_TRUE(
            std::binary_search(stored.begin(), stored.end(), std::make_pair(cell.row, cell.column), columnMajor))
            << "missing from the stored cells";
    }
    // Just past the used range every cell is blank.
    if (lastRow < 1048576) {
        // Guarded by the row bound above, so lastRow + 1 never passes row 1048576.
        EXPECT_FALSE(excel.CellHoldsText(lastRow + 1, lastColumn));
        EXPECT_EQ(excel.CellText(lastRow + 1, lastColumn), "");
    }
}

// Runs once per fixture label: the expected sheets are read first, then a dated copy is opened
// through the wrapper, every sheet is compared, and the copy must come out unchanged.
TEST_P(ReadableWorkbook, ReadsWhatOpenpyxlReads)
{
    FIXTURE_PRESENT_OR_LEAVE(GetParam());
    std::vector<ExpectedSheet> expected;
    std::string failure;
    ASSERT_TRUE(fixtures::readExpected(GetParam().path, &expected, &failure)) << failure;

    TempDir dir;
    // Working on a copy keeps the fixture itself untouched; its bytes are kept to compare after
    // closing.
    const auto copy = fixtures::datedCopy(GetParam().path, dir.path());
    const std::string original = readFile(copy);
    NorvennExcelFile excel;
    ASSERT_TRUE(excel.StartServer());
    ASSERT_TRUE(succeeded(excel.OpenWorkbook(copy.string())));
    // A fatal assertion, so indexing expected with n - 1 below stays in range.
    ASSERT_EQ(excel.SheetCount(), static_cast<int32_t>(expected.size()));
    for (int32_t n = 1; n <= excel.SheetCount(); ++n) {
        const ExpectedSheet& sheet = expected[static_cast<size_t>(n - 1)];
        SCOPED_TRACE("sheet " + std::to_string(n) + " " + sheet.name);
        EXPECT_EQ(excel.SheetName(n), sheet.name);
        ASSERT_TRUE(succeeded(excel.SelectSheet(n)));
        expectSheetMatches(excel, sheet);
    }
    // Closed with false; the checks after it expect the copy byte-identical and the only entry in
    // the directory.
    EXPECT_TRUE(excel.CloseWorkbook(false));
    excel.StopServer();
    EXPECT_EQ(readFile(copy), original) << "reading changed the file";
    EXPECT_EQ(dir.entries().size(), 1u) << "reading left files behind";
}

// Each instantiated test is named by its fixture's label.
std::string labelOf(const ::testing::TestParamInfo<NamedFixture>& info)
{
    return info.param.label;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReadableWorkbook, ::testing::ValuesIn(fixtures::readableFixtures()), labelOf);
INSTANTIATE_TEST_SUITE_P(Producers, ReadableWorkbook, ::testing::ValuesIn(fixtures::producerFixtures()), labelOf);

// openpyxl cannot read strict OOXML, so the expected content is stated here.
TEST(StrictWorkbook, ReadsLikeTransitional)
{
    TempDir dir;
    const auto copy = fixtures::datedCopy(fixtures::generatedDir() / "special" / "strict.xlsx", dir.path());
    NorvennExcelFile excel;
    ASSERT_TRUE(succeeded(excel.OpenWorkbook(copy.string())));
    ASSERT_EQ(excel.SheetCount(), 1);
    EXPECT_EQ(excel.SheetName(1), "Strict");
    ASSERT_TRUE(excel.SelectSheet(1));
    EXPECT_EQ(excel.UsedRowCount(), 2);
    EXPECT_EQ(excel.UsedColumnCount(), 2);
    struct Case {
        int32_t row, column;
        bool holdsText;
        const char* text;
    };
    // B1 holds a number, not text, yet still gives the text "4"; the other cells are text, one of
    // them non-ASCII.
    const Case kCases[] = {
        {1, 1, true, "10.50.0.1"},
        {1, 2, false, "4"},
        {2, 1, true, "严格"},
        {2, 2, true, "10.50.0.2"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(xlsx::cellReference(c.row, c.column));
        EXPECT_EQ(excel.CellHoldsText(c.row, c.column), c.holdsText);
        EXPECT_EQ(excel.CellText(c.row, c.column), c.text);
    }
}

}  // namespace
