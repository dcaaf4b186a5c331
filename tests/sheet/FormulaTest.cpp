// Formulas whose writer stored no result (openpyxl stores none): those that
// build text are computed and read as their result, the others read as
// empty and are listed with why; the painted copy keeps every formula.

#include "sheet/NorvennExcelFile.h"
#include "tests/sheet/FixtureSupport.h"
#include "tests/support/PaintedCopy.h"
#include "tests/support/Python.h"
#include "xlsx/Types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = fixtures::fs;
using fixtures::Paint;
using fixtures::PaintedCell;

struct Case {
    int32_t row;  // of column A on sheet Hosts (fixtures.py make formulas)
    bool holdsText;
    const char* text;         // the computed text
    const char* notComputed;  // part of the reason, when not computed
};

const Case kCases[] = {
    // Each kind computed.
    {1, true, "127.0.1.10", nullptr},       // literals and &
    {2, true, "127.0.2.21", nullptr},       // CONCATENATE
    {3, true, "127.0.3.3", nullptr},        // CONCAT, a number argument
    {4, true, "127.0.4.4", nullptr},        // CONCAT as Excel stores it
    {5, true, "127.0.5.5", nullptr},        // TRIM
    {6, true, "127.0.6.6", nullptr},        // 6.0 is the integer 6
    {7, true, "x0.5|1E+15|TRUE", nullptr},  // other numbers and a boolean
    {8, true, "127.0.8.8", nullptr},        // references, relative and absolute
    {9, true, "127.0.9.9", nullptr},        // a chain through 'Other sheet'
    {13, true, "127.0.13.1", nullptr},      // a shared formula's first cell
    {14, true, "127.0.13.2", nullptr},      // and its group, references moved
    {15, true, "127.0.13.3", nullptr},
    {18, true, "a b", nullptr},  // TRIM's inner spaces
    // Not computed, and why.
    {10, false, "", "circular reference"},
    {11, false, "", "circular reference"},
    {12, false, "", "function SUM"},
    {16, false, "", "array formula"},
    {17, false, "", "no sheet named Missing"},
};

const Case* caseAt(int32_t row)
{
    for (const Case& c : kCases) {
        if (c.row == row) {
            return &c;
        }
    }
    return nullptr;
}

class FormulaBook : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(makeWorkbook("formulas", book.string()));
        ASSERT_TRUE(succeeded(excel.OpenWorkbook(book.string())));
        ASSERT_TRUE(succeeded(excel.SelectSheet(1)));
    }
    TempDir dir;
    fs::path book = dir.path() / "formulas.xlsx";
    NorvennExcelFile excel;
};

TEST_F(FormulaBook, TextFormulasComputedOthersListedWithWhy)
{
    std::vector<int32_t> listedRows;
    for (const xlsx::UncomputedFormula& cell : excel.formulasNotComputed()) {
        SCOPED_TRACE("listed A" + std::to_string(cell.row) + ": " + cell.reason);
        EXPECT_EQ(cell.column, 1);
        const Case* c = caseAt(cell.row);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->notComputed, nullptr);
        EXPECT_NE(cell.reason.find(c->notComputed), std::string::npos);
        listedRows.push_back(cell.row);
    }
    std::vector<int32_t> expectedRows;
    for (const Case& c : kCases) {
        SCOPED_TRACE("A" + std::to_string(c.row));
        EXPECT_EQ(excel.CellHoldsText(c.row, 1), c.holdsText);
        EXPECT_EQ(excel.CellText(c.row, 1), c.text);
        if (c.notComputed) {
            expectedRows.push_back(c.row);
        }
    }
    std::sort(expectedRows.begin(), expectedRows.end());
    EXPECT_EQ(listedRows, expectedRows);
}

// Painting a computed cell changes its fill alone: openpyxl reads every
// formula of the copy as it was, and LibreOffice shows the fills.
TEST_F(FormulaBook, PaintedCopyKeepsEveryFormula)
{
    const std::vector<PaintedCell> painted = {
        {1, 1, 1, Paint::White}, {1, 2, 1, Paint::Red}, {1, 9, 1, Paint::White}, {1, 14, 1, Paint::Red}};
    for (const PaintedCell& cell : painted) {
        if (cell.paint == Paint::White) {
            excel.MarkCellReachable(cell.row, cell.column);
        } else {
            excel.MarkCellUnreachable(cell.row, cell.column);
        }
    }
    const fs::path copy = dir.path() / "formulas-20250101.xlsx";
    ASSERT_TRUE(succeeded(excel.SaveWorkbookAs(copy.string())));
    EXPECT_TRUE(paintedCopy(book.string(), copy.string(), fixtures::paintArguments(painted)));
    const std::string mismatch = fixtures::libreOfficeMismatch(copy, painted);
    EXPECT_TRUE(mismatch.empty() || mismatch == fixtures::kLibreOfficeMissing) << mismatch;
}

}  // namespace
