// Workbooks that spreadsheet applications open as they are, though they
// bend the file format: each is listed, painted and saved as applications
// read it, and the copy reads back the same in openpyxl.

#include "tests/sheet/FixtureSupport.h"
#include "tests/support/PaintedCopy.h"
#include "tests/support/Python.h"
#include "xlsx/Workbook.h"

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
    // s="" is format 0; B1's stays as it was.
    {"empty_style_index.xlsx",
     {"Empty"},
     {{1, 1, 1, Paint::White}, {1, 2, 1, Paint::Red}, {1, 2, 2, Paint::White}},
     Compared::Everything},
    // Fills and cell formats in a Choice the engine passes over and a
    // Fallback it reads: both gain the same entries.
    {"mc_styles.xlsx", {"Blocks"}, {{1, 1, 1, Paint::Red}, {1, 1, 2, Paint::White}}, Compared::Everything},
    // Blocks in the workbook part and in the worksheet, left as they are.
    {"mc_parts.xlsx", {"Controls"}, {{1, 1, 1, Paint::White}, {1, 2, 1, Paint::Red}}, Compared::Everything},
    // Sheet entries with nothing behind them are not listed.
    {"partless_sheets.xlsx", {"Hosts"}, {{1, 1, 1, Paint::Red}}, Compared::Everything},
    // Prefixed SpreadsheetML with blocks inside the fonts and the cell
    // formats, each Choice declaring the vocabulary it requires on itself:
    // the formats in the Fallback count, cells naming them read, and a
    // format copied from a block is copied as its block.
    {"mc_prefixed_styles.xlsx",
     {"Prefixed"},
     {{1, 1, 1, Paint::Red}, {1, 1, 2, Paint::White}, {1, 1, 4, Paint::Red}},
     Compared::Everything},
    // Formats wrapped one by one among plain ones: the new formats come
    // after the wrapped ones, not in their place.
    {"mc_formats_in_table.xlsx",
     {"Wrapped"},
     {{1, 1, 1, Paint::Red}, {1, 1, 2, Paint::White}, {1, 2, 1, Paint::White}},
     Compared::Everything},
    // No style sheet, and prefixed relationships and content types: the
    // new entries carry the prefix, or no reader would find the styles.
    {"prefixed_package_parts.xlsx",
     {"Plain"},
     {{1, 1, 1, Paint::Red}, {1, 1, 2, Paint::White}},
     Compared::CellsOnly},
    // A row, two columns and a cell of another sheet naming formats that do
    // not exist: none of them comes to name a painted format (openpyxl
    // cannot read a cell naming a format that does not exist).
    {"dangling_formats.xlsx",
     {"Hosts", "Dangling"},
     {{1, 1, 1, Paint::Red}, {1, 1, 2, Paint::White}, {1, 2, 1, Paint::Red}},
     Compared::PartsOnly},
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
        EXPECT_TRUE(paintedCopy(quirk(c.file).string(), copy.string(), fixtures::paintArguments(c.paints), c.compared));
        // And LibreOffice shows the fills where they were painted, and
        // every other cell, row and column as it shows them in the original.
        const std::string mismatch = fixtures::libreOfficeMismatch(copy, c.paints, quirk(c.file));
        EXPECT_TRUE(mismatch.empty() || mismatch == fixtures::kLibreOfficeMissing) << mismatch;
    }
}

// Where the branches of a block cannot be extended alike, painting is
// refused with its reason, and nothing else of the workbook suffers.
TEST(Quirks, PaintRefusedWhenBranchesCannotAgree)
{
    xlsx::Error error;
    auto book = xlsx::Workbook::open(quirk("mc_styles_disagree.xlsx").string(), &error);
    ASSERT_TRUE(book) << error.toString();
    ASSERT_EQ(book->worksheetCount(), 1);
    EXPECT_TRUE(book->worksheet(0)->readError().ok()) << book->worksheet(0)->readError().toString();
    const xlsx::Error refused = book->worksheet(0)->setFillColorIndex(1, 1, 3);
    EXPECT_EQ(refused.code, xlsx::ErrorCode::Unsupported);
    EXPECT_NE(refused.message.find("markup-compatibility"), std::string::npos) << refused.toString();
    EXPECT_EQ(refused.part, "xl/styles.xml");
}

}  // namespace
