// The wrapper's own edge cases: closing, selecting, reading and painting
// outside the expected paths, and saving that either fully succeeds or
// leaves nothing behind.

#include "sheet/NorvennExcelFile.h"
#include "tests/sheet/FixtureSupport.h"
#include "tests/support/PaintedCopy.h"
#include "xlsx/Types.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

namespace fs = fixtures::fs;
using fixtures::Paint;
using fixtures::PaintedCell;

fs::path celltext()
{
    return fixtures::generatedDir() / "readable" / "celltext.xlsx";
}

// celltext.xlsx copied under its dated name, opened, its sheet selected.
class OpenedCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        copy = fixtures::datedCopy(celltext(), dir.path());
        ASSERT_TRUE(succeeded(excel.OpenWorkbook(copy.string())));
        ASSERT_TRUE(excel.SelectSheet(1));
    }
    TempDir dir;
    fs::path copy;
    NorvennExcelFile excel;
};

void expectComparesEqual(const fs::path& before, const fs::path& after, const std::vector<PaintedCell>& painted)
{
    EXPECT_TRUE(paintedCopy(before, after, fixtures::paintArguments(painted)));
}

TEST(WrapperClose, NeverOpenedWrapperClosesQuietly)
{
    TempDir dir;
    const auto before = fs::current_path();
    fs::current_path(dir.path());
    NorvennExcelFile excel;
    EXPECT_TRUE(excel.CloseWorkbook(false));
    EXPECT_TRUE(excel.CloseWorkbook(true));
    EXPECT_EQ(excel.SheetCount(), 0);
    fs::current_path(before);
    EXPECT_TRUE(dir.entries().empty());
}

TEST_F(OpenedCopy, SavedCloseWritesContentAndHoldsNoWorkbook)
{
    excel.MarkCellUnreachable(1, 1);
    ASSERT_TRUE(succeeded(excel.CloseWorkbook(true)));
    expectComparesEqual(celltext(), copy, {{1, 1, 1, Paint::Red}});

    EXPECT_EQ(excel.SheetCount(), 0);
    EXPECT_FALSE(excel.SelectSheet(1));
    EXPECT_FALSE(excel.CellHoldsText(1, 1));
    const std::string saved = readFile(copy);
    excel.CloseWorkbook(true);  // a second close has nothing left to save
    EXPECT_EQ(readFile(copy), saved);
}

// A failed selection leaves no current sheet: reads are blank and paints go nowhere.
TEST(WrapperSelect, FailedSelectionLeavesNoCurrentSheet)
{
    const int32_t kBadIndices[] = {0, -1, 2, INT_MAX, INT_MIN};
    for (int32_t bad : kBadIndices) {
        SCOPED_TRACE(bad);
        TempDir dir;
        const auto copy = fixtures::datedCopy(celltext(), dir.path());
        NorvennExcelFile excel;
        ASSERT_TRUE(succeeded(excel.OpenWorkbook(copy.string())));
        ASSERT_TRUE(excel.SelectSheet(1));
        ASSERT_TRUE(excel.CellHoldsText(1, 1));
        EXPECT_EQ(excel.SheetName(bad), "");
        const ExcelResult selected = excel.SelectSheet(bad);
        EXPECT_FALSE(selected);
        EXPECT_FALSE(selected.message.empty());
        EXPECT_FALSE(excel.CellHoldsText(1, 1));
        EXPECT_EQ(excel.CellText(1, 1), "");
        EXPECT_TRUE(excel.storedCellsColumnMajor(100, 100).empty());
        excel.MarkCellReachable(1, 1);
        ASSERT_TRUE(succeeded(excel.CloseWorkbook(true)));
        expectComparesEqual(celltext(), copy, {});
    }
}

// The cases the sweep depends on, stated here as well as read from openpyxl.
TEST_F(OpenedCopy, CellTextByValueKind)
{
    struct Case {
        int32_t row, column;
        bool holdsText;
        const char* text;
    };
    const Case kCases[] = {
        {1, 1, true, "192.168.1.10"},        // shared string
        {1, 2, false, "4"},                  // 3.7
        {1, 3, false, "42"},                 // integer
        {1, 4, false, "45292"},              // a date is its serial number
        {1, 5, false, "45356"},              // an ISO date becomes a serial number
        {1, 6, false, ""},                   // boolean
        {1, 7, false, ""},                   // error
        {1, 8, false, ""},                   // formatted, no value
        {1, 9, true, "10.0.0.1"},            // formula with a string result
        {1, 10, true, "inline 172.16.0.1"},  // inline string
        {1, 11, true, "10.20.30.40"},        // rich text runs joined
        {1, 12, true, " 10.1.1.1 "},         // surrounding spaces kept
        {1, 18, true, "東京"},               // phonetic runs are not part of the text
        {1, 24, true, "3.7"},                // a number stored as text is text
        {2, 1, false, ""},                   // a row with no cells
        {1, 27, false, ""},                  // past the last column
        // Outside the grid
        {0, 1, false, ""},
        {1, 0, false, ""},
        {-1, -1, false, ""},
        {1048577, 1, false, ""},
        {1, 16385, false, ""},
        {INT_MAX, INT_MAX, false, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(xlsx::cellReference(c.row, c.column) + " (" + std::to_string(c.row) + ", " +
                     std::to_string(c.column) + ")");
        EXPECT_EQ(excel.CellHoldsText(c.row, c.column), c.holdsText);
        EXPECT_EQ(excel.CellText(c.row, c.column), c.text);
    }
}

// Painting outside the grid has no cell to paint: the file stays as it was.
TEST_F(OpenedCopy, PaintingOutsideTheGridChangesNothing)
{
    const std::pair<int32_t, int32_t> kOutside[] = {
        {0, 0}, {0, 1}, {1, 0}, {-3, 2}, {1048577, 1}, {1, 16385}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};
    for (const auto& [row, column] : kOutside) {
        excel.MarkCellReachable(row, column);
        excel.MarkCellUnreachable(row, column);
    }
    ASSERT_TRUE(succeeded(excel.CloseWorkbook(true)));
    expectComparesEqual(celltext(), copy, {});
}

TEST_F(OpenedCopy, SaveAsElsewhereLeavesTheOpenedCopy)
{
    const std::string copyBytes = readFile(copy);
    const fs::path folder = dir.path() / "主机 清单";
    fs::create_directory(folder);
    const fs::path target = folder / "结果 2024.xlsx";
    fs::copy_file(celltext(), target);  // an existing file is replaced whole

    excel.MarkCellReachable(3, 3);
    ASSERT_TRUE(succeeded(excel.SaveWorkbookAs(target.string())));
    EXPECT_EQ(readFile(copy), copyBytes);
    expectComparesEqual(celltext(), target, {{1, 3, 3, Paint::White}});
    EXPECT_TRUE(excel.CloseWorkbook(false));
    EXPECT_EQ(readFile(copy), copyBytes);
}

// A save that cannot complete reports failure and leaves no file, partial or
// temporary, anywhere it could have written.
TEST_F(OpenedCopy, FailedSaveLeavesNoFile)
{
    const fs::path occupied = dir.path() / "occupied.xlsx";
    fs::create_directory(occupied);
    const fs::path kTargets[] = {dir.path() / "missing" / "out.xlsx", occupied, dir.path() / ""};
    excel.MarkCellReachable(1, 1);
    const auto entriesBefore = dir.entries();
    for (const auto& target : kTargets) {
        SCOPED_TRACE(target.string());
        const ExcelResult saved = excel.SaveWorkbookAs(target.string());
        EXPECT_FALSE(saved);
        EXPECT_FALSE(saved.message.empty());
        EXPECT_EQ(dir.entries(), entriesBefore);
        EXPECT_TRUE(fs::is_empty(occupied));
    }
    // The workbook is still whole after the failures.
    ASSERT_TRUE(succeeded(excel.CloseWorkbook(true)));
    expectComparesEqual(celltext(), copy, {{1, 1, 1, Paint::White}});
}

}  // namespace
