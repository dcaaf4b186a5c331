// Workbooks that spreadsheet applications open as they are, though they
// bend the file format: each is listed, painted and saved as applications
// read it, and the copy reads back the same in openpyxl and LibreOffice.

#include "FixtureSupport.h"
#include "PaintedCopy.h"
#include "Python.h"
#include "Workbook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using fixtures::Paint;
using fixtures::PaintedCell;

struct Case {
    const char* file;
    std::vector<std::string> listed;  // the worksheets applications list, in tab order
    std::vector<PaintedCell> paints;
    Compared compared;
};

const Case kCases[] = {
    // A sheet entry naming a relationship that does not exist, and no style
    // sheet the engine knows: the one it adds must not take that id.
    {"ghost_rel_id.xlsx", {"Hosts", "More"}, {{1, 1, 1, Paint::White}, {2, 1, 2, Paint::Red}}, Compared::CellsOnly},
};

fixtures::fs::path quirk(const char* file)
{
    return fixtures::generatedDir() / "quirks" / file;
}

std::vector<std::string> worksheetNames(const xlsx::Workbook& book)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < book.worksheetCount(); ++i) {
        names.push_back(book.worksheet(i)->name());
    }
    return names;
}

// Opens the case's workbook, paints its cells, saves the copy into dir.
fixtures::fs::path paintQuirk(const Case& c, const TempDir& dir)
{
    const auto copy = dir.path() / (std::string("painted-") + c.file);
    xlsx::Error error;
    auto book = xlsx::Workbook::open(quirk(c.file).string(), &error);
    EXPECT_TRUE(book) << error.toString();
    if (!book) {
        return copy;
    }
    EXPECT_EQ(worksheetNames(*book), c.listed);
    for (const PaintedCell& cell : c.paints) {
        const int colour = cell.paint == Paint::White ? 2 : 3;
        const xlsx::Error painted = book->worksheet(cell.sheet - 1)->setFillColorIndex(cell.row, cell.column, colour);
        EXPECT_TRUE(painted.ok()) << painted.toString();
    }
    error = book->saveAs(copy.string());
    EXPECT_TRUE(error.ok()) << error.toString();
    return copy;
}

TEST(Quirks, ListedPaintedAndSavedAsApplicationsReadThem)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        const auto copy = paintQuirk(c, dir);
        xlsx::Error error;
        const auto again = xlsx::Workbook::open(copy.string(), &error);
        ASSERT_TRUE(again) << error.toString();
        EXPECT_EQ(worksheetNames(*again), c.listed);
        // openpyxl names the same worksheets in both and sees only the paint.
        EXPECT_TRUE(paintedCopy(quirk(c.file).string(), copy.string(), fixtures::paintSpecs(c.paints), c.compared));
    }
}

}  // namespace
