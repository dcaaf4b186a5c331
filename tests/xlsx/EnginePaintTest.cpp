// Painting and saving: the saved copy differs from the original by the new
// fills and nothing else.
#include "tests/support/Files.h"
#include "tests/support/PaintedCopy.h"
#include "tests/support/Python.h"
#include "tests/xlsx/EngineTestSupport.h"
#include "xlsx/Workbook.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

using namespace enginetest;

// The colour index handed to setFillColorIndex; the tests expect it saved as the fill in
// kWhiteFill.
constexpr int kWhite = 2;  // indexed colour 9
constexpr int kRed = 3;    // indexed colour 10

// The exact fill elements the save is expected to append for each colour. The tests splice these
// literals into expected style sheets, so any change in attribute order or in the bgColor written
// breaks the byte comparisons.
const char* const kWhiteFill =
    "<fill><patternFill patternType=\"solid\"><fgColor indexed=\"9\"/><bgColor indexed=\"64\"/></patternFill></fill>";
const char* const kRedFill =
    "<fill><patternFill patternType=\"solid\"><fgColor indexed=\"10\"/><bgColor indexed=\"64\"/></patternFill></fill>";

// One setFillColorIndex call: a 1-based row and column and a colour index such as kWhite or kRed.
struct Paint {
    int32_t row;
    int32_t column;
    int colour;
};

// Works on its own copy of text and resumes each search just past the inserted text, so a
// replacement containing from is not scanned again. Replacing "a" with "aa" in "aa": at 0 gives
// "aaa", the next search starts at 2 and gives "aaaa", the next starts at 4 and stops.
std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Opens parts, paints, saves; returns the saved file's path.
fs::path paintAndSave(const ScratchDir& dir, const Parts& parts, const std::vector<Paint>& paints)
{
    // The input archive always goes to in.xlsx inside the scratch directory, so each call needs
    // its own directory.
    writeZip(dir / "in.xlsx", parts);
    xlsx::Error error;
    auto book = xlsx::Workbook::open((dir / "in.xlsx").string(), &error);
    // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
    // here and an empty path is returned.
    EXPECT_TRUE(book) << error.toString();
    if (!book) {
        return {};
    }
    // Every paint goes to the first worksheet; a rejected paint is recorded but the remaining
    // paints still run and the book is still saved.
    for (const Paint& paint : paints) {
        EXPECT_TRUE(book->worksheet(0)->setFillColorIndex(paint.row, paint.column, paint.colour).ok());
    }
    const fs::path out = dir / "out.xlsx";
    error = book->saveAs(out.string());
    EXPECT_TRUE(error.ok()) << error.toString();
    // The path is returned even when the save failed; that failure has already been recorded
    // above.
    return out;
}

// The cell table is edited in place: each case gives the sheet's cells
// before and exactly what they must be after, every other byte unchanged.
TEST(EnginePaint, CellsAreEditedInPlace)
{
    // before and after hold only the sheetData content; the rest of the sheet is generated around
    // them and must come out identical.
    struct Case {
        const char* label;
        std::string before;
        std::vector<Paint> paints;
        std::string after;
    };
    // Formats 0..3 exist; painting adds copies from 4 on in the order needed.
    const Case kCases[] = {
        {"format replaced, quoting and spacing kept",
         "<row r=\"1\"><c r=\"A1\"  s='2' t=\"s\"><v>0</v></c></row>",
         {{1, 1, kRed}},
         "<row r=\"1\"><c r=\"A1\"  s='4' t=\"s\"><v>0</v></c></row>"},
        {"format added after the reference",
         "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>",
         {{1, 1, kWhite}},
         "<row r=\"1\"><c r=\"A1\" s=\"4\" t=\"s\"><v>0</v></c></row>"},
        {"cell added between cells",
         "<row r=\"1\"><c r=\"A1\"/><c r=\"D1\"/></row>",
         {{1, 3, kRed}, {1, 2, kRed}},
         "<row r=\"1\"><c r=\"A1\"/><c r=\"B1\" s=\"4\"/><c r=\"C1\" s=\"4\"/><c r=\"D1\"/></row>"},
        {"cell added after the last",
         "<row r=\"1\"><c r=\"A1\"><v>1</v></c><extLst/></row>",
         {{1, 5, kRed}},
         "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"E1\" s=\"4\"/><extLst/></row>"},
        {"empty row opened",
         "<row r=\"2\" ht=\"20\" customHeight=\"1\"/>",
         {{2, 2, kWhite}},
         "<row r=\"2\" ht=\"20\" customHeight=\"1\"><c r=\"B2\" s=\"4\"/></row>"},
        {"empty row opened once for two cells",
         "<row r=\"2\"/>",
         {{2, 3, kRed}, {2, 1, kRed}},
         "<row r=\"2\"><c r=\"A2\" s=\"4\"/><c r=\"C2\" s=\"4\"/></row>"},
        {"rows added before, between and after",
         "<row r=\"2\"><c r=\"A2\"/></row><row r=\"4\"><c r=\"A4\"/></row>",
         {{1, 1, kRed}, {3, 2, kRed}, {3, 1, kRed}, {9, 1, kRed}},
         "<row r=\"1\"><c r=\"A1\" s=\"4\"/></row><row r=\"2\"><c r=\"A2\"/></row><row r=\"3\"><c r=\"A3\" s=\"4\"/>"
         "<c r=\"B3\" s=\"4\"/></row><row r=\"4\"><c r=\"A4\"/></row><row r=\"9\"><c r=\"A9\" s=\"4\"/></row>"},
        {"implicit neighbours are pinned",
         "<row><c><v>1</v></c><c><v>2</v></c></row><row><c/></row>",
         {{1, 1, kRed}, {2, 1, kRed}, {1, 5, kRed}},
         "<row><c s=\"4\"><v>1</v></c><c><v>2</v></c><c r=\"E1\" s=\"4\"/></row><row><c s=\"4\"/></row>"},
        {"implicit positions after a new cell or row hold",
         "<row r=\"1\"/><row/><row r=\"5\"><c r=\"C5\"/><c><v>2</v></c></row><row/>",
         {{1, 1, kRed}, {5, 2, kRed}, {5, 4, kRed}, {6, 1, kRed}},
         "<row r=\"1\"><c r=\"A1\" s=\"4\"/></row><row/><row r=\"5\"><c r=\"B5\" s=\"4\"/><c r=\"C5\"/><c s=\"4\">"
         "<v>2</v></c></row><row><c r=\"A6\" s=\"4\"/></row>"},
        {"repainting replaces the earlier fill",
         "<row r=\"1\"><c r=\"A1\" s=\"3\"/></row>",
         {{1, 1, kRed}, {1, 1, kWhite}},
         "<row r=\"1\"><c r=\"A1\" s=\"5\"/></row>"},
        {"comments, PIs, entities and blanks survive",
         "\n  <!-- note --><?keep me?><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> "
         "&apos;x&#10; "
         "</t></is></c></row>\n",
         {{1, 1, kWhite}},
         "\n  <!-- note --><?keep me?><row r=\"1\"><c r=\"A1\" s=\"4\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> "
         "&apos;x&#10; </t></is></c></row>\n"},
    };
    // Each case gets a fresh directory and workbook, so the added formats always start at 4.
    // Painting order shows in the numbering: in the repaint case the cell ends with the second
    // colour at 5, not 4.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        // The dimension stays "A1" in the expected sheet even when painting adds cells such as E1
        // or rows such as 9, so the save is expected to leave it untouched.
        const SheetInput before{"S", c.before, "<dimension ref=\"A1\"/>", "<pageMargins left=\"0.7\"/>"};
        // The single shared string "x" lets the t="s" cells with value 0 resolve.
        const fs::path out = paintAndSave(dir, bookParts({before}, {"x"}), c.paints);
        SheetInput after = before;
        after.sheetData = c.after;
        // The whole sheet part is compared byte for byte, so any change to the surrounding
        // elements or to spacing and quoting fails the case.
        EXPECT_EQ(entryText(out, "xl/worksheets/sheet1.xml"), sheetXml(after));
    }
}

// With a namespace prefix on the root, the row and cell added to an empty self-closing sheetData
// carry the same x: prefix, and sheetData becomes an open and close pair.
TEST(EnginePaint, EmptySheetDataIsOpenedWithPrefixes)
{
    ScratchDir dir;
    // The main namespace is bound to the prefix x only, so no unprefixed element of that namespace
    // appears in the part.
    const std::string sheet = "<?xml version=\"1.0\"?>\n<x:worksheet xmlns:x=\"" + std::string(kMainNs) +
                              "\"><x:sheetData/></x:worksheet>";
    // The hand-written prefixed text takes the place of the generated sheet1.xml; the paint at row
    // 2, column 3 must come out as cell C2 in row 2.
    const fs::path out = paintAndSave(
        dir, withPart(bookParts({{"S", "", "", ""}}, {}), "xl/worksheets/sheet1.xml", sheet), {{2, 3, kRed}});
    EXPECT_EQ(entryText(out, "xl/worksheets/sheet1.xml"),
              "<?xml version=\"1.0\"?>\n<x:worksheet xmlns:x=\"" + std::string(kMainNs) +
                  "\"><x:sheetData><x:row r=\"2\"><x:c r=\"C2\" s=\"4\"/></x:row></x:sheetData></x:worksheet>");
}

// The style sheet gains one fill per colour and one cell format per format
// and colour painted, appended where they belong; counts follow.
TEST(EnginePaint, StyleSheetGainsSharedFillsAndFormats)
{
    // Format 0 as the tests expect it in kStyles; xf2 is format 2, which already carries every
    // apply flag.
    const std::string xf0 = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
    const std::string xf2 =
        "<xf numFmtId=\"49\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyNumberFormat=\"1\" "
        "applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\" applyAlignment=\"1\" applyProtection=\"1\">"
        "<alignment horizontal=\"center\" vertical=\"top\" wrapText=\"1\"/><protection locked=\"0\" "
        "hidden=\"1\"/></xf>";
    // Turns a base format into its expected painted copy. For xf0, which has no applyFill, the
    // fillId is swapped and applyFill="1" added at the end, giving fillId="3" ... xfId="0"
    // applyFill="1"/>; for xf2 the first replacement finds nothing and only fillId="2" becomes the
    // new id.
    const auto withFill = [](std::string xf, const std::string& id) {
        xf = replaceAll(xf, "fillId=\"0\" borderId=\"0\" xfId=\"0\"/>",
                        "fillId=\"" + id + "\" borderId=\"0\" xfId=\"0\" applyFill=\"1\"/>");
        return replaceAll(xf, "fillId=\"2\"", "fillId=\"" + id + "\"");
    };
    const std::string redFill = kRedFill;
    // An empty fillsAdded or formatsAdded means that table must stay exactly as in the input,
    // count included.
    struct Case {
        const char* label;
        std::string styles;
        std::vector<Paint> paints;
        std::string fillsAdded;
        std::string fillsCount;
        std::string formatsAdded;
        std::string formatsCount;
        std::string cells;  // the s values of A1..A4 after painting
    };
    // A1 and A2 name no format, so they use format 0; A3 and A4 use format 2.
    const std::string body = "<row r=\"1\"><c r=\"A1\"/></row><row r=\"2\"><c r=\"A2\"/></row>"
                             "<row r=\"3\"><c r=\"A3\" s=\"2\"/></row><row r=\"4\"><c r=\"A4\" s=\"2\"/></row>";
    // First case: white on A1 and A2 (base 0) makes one format 4 with white as new fill 3; red on
    // A3 (base 2) adds fill 4 and format 5; white on A4 (base 2) makes format 6 reusing fill 3.
    // Fills go from 3 to 5, formats from 4 to 7, giving "4 4 5 6".
    const Case kCases[] = {
        {"one fill and one format per colour and base",
         kStyles,
         {{1, 1, kWhite}, {2, 1, kWhite}, {3, 1, kRed}, {4, 1, kWhite}},
         std::string(kWhiteFill) + kRedFill,
         "5",
         withFill(xf0, "3") + withFill(xf2, "4") + withFill(xf2, "3"),
         "7",
         "4 4 5 6"},
        {"an identical fill is reused",
         replaceAll(kStyles, "</fills>", redFill + "</fills>"),
         {{1, 1, kRed}, {3, 1, kRed}},
         "",
         "",
         withFill(xf0, "3") + withFill(xf2, "3"),
         "6",
         "4 - 5 2"},
        {"a format that already has the fill is kept",
         replaceAll(replaceAll(kStyles, "</fills>", redFill + "</fills>"), "fillId=\"2\"", "fillId=\"3\""),
         {{3, 1, kRed}},
         "",
         "",
         "",
         "",
         "- - 2 2"},
    };
    // The expected style sheet is the input with the added fills and formats spliced in before the
    // closing tags; counts are rewritten only when the input's count matches the stock value.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        const fs::path out = paintAndSave(dir, bookParts({{"S", body, "", ""}}, {}, c.styles), c.paints);
        std::string expected = c.styles;
        if (!c.fillsAdded.empty()) {
            expected = replaceAll(expected, "</fills>", c.fillsAdded + "</fills>");
            expected = replaceAll(expected, "<fills count=\"3\">", "<fills count=\"" + c.fillsCount + "\">");
        }
        if (!c.formatsAdded.empty()) {
            expected = replaceAll(expected, "</cellXfs>", c.formatsAdded + "</cellXfs>");
            expected = replaceAll(expected, "<cellXfs count=\"4\">", "<cellXfs count=\"" + c.formatsCount + "\">");
        }
        EXPECT_EQ(entryText(out, "xl/styles.xml"), expected);
        const std::string sheet = entryText(out, "xl/worksheets/sheet1.xml");
        std::string cells;
        // A cell's s value is taken only when " s=\"" appears before the first '>' after the cell
        // starts, that is inside its own start tag; otherwise the cell names no format and shows
        // "-".
        for (int row = 1; row <= 4; ++row) {
            const size_t at = sheet.find("<c r=\"A" + std::to_string(row) + "\"");
            const size_t s = sheet.find(" s=\"", at);
            const size_t end = sheet.find('>', at);
            cells += (row > 1 ? " " : "") +
                     (s < end ? sheet.substr(s + 4, sheet.find('"', s + 4) - s - 4) : std::string("-"));
        }
        EXPECT_EQ(cells, c.cells);
    }
}

// A fill table holding only the "none" pattern must get the gray125 pattern back at index 1 before
// the new fill, so the red fill lands at index 2.
TEST(EnginePaint, ReservedFillsArePaddedBeforeANewOne)
{
    ScratchDir dir;
    // gray125 removed and the count lowered to 2.
    const std::string styles = replaceAll(
        replaceAll(kStyles, "<fill><patternFill patternType=\"gray125\"/></fill>", ""), "<fills count=\"3\">",
        "<fills count=\"2\">");
    const std::string fills = std::string("<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>");
    // Replaces everything from "<fills" up to, but not including, "</fills>" with a one-fill
    // table; the original closing tag is kept, so the result holds only the none pattern with
    // count 1.
    const std::string onlyNone = replaceAll(
        styles, styles.substr(styles.find("<fills"), styles.find("</fills>") - styles.find("<fills")),
        "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill>");
    const fs::path out = paintAndSave(dir, bookParts({{"S", "", "", ""}}, {}, onlyNone), {{1, 1, kRed}});
    const std::string saved = entryText(out, "xl/styles.xml");
    // Expected: none, then gray125, then red, with the count raised to 3.
    EXPECT_NE(saved.find("<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
                         "patternType=\"gray125\"/></fill>" +
                         std::string(kRedFill) + "</fills>"),
              std::string::npos)
        << saved;
}

// A <cellXfs> without a single <xf> leaves format 0 to the application's
// default, as a missing <cellXfs> does: the default is written out first,
// then the painted copy of it, and nothing else of the part changes.
TEST(EnginePaint, EmptyCellFormatTableGainsTheDefaultFirst)
{
    // The default format expected to be written has no xfId attribute, unlike format 0 in kStyles.
    const std::string xf0 = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>";
    // The painted copy of the default, using fill 3, the first fill after the three in kStyles.
    const std::string painted = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"3\" borderId=\"0\" applyFill=\"1\"/>";
    const std::string table = kStyles;
    const size_t from = table.find("<cellXfs");
    const size_t to = table.find("</cellXfs>") + std::string("</cellXfs>").size();
    // Positions are found once in kStyles; each call copies the text and swaps in the given
    // cellXfs element.
    const auto withTable = [&](const std::string& cellXfs) {
        return std::string(table).replace(from, to - from, cellXfs);
    };
    struct Case {
        const char* label;
        std::string cellXfs;
        std::string saved;
    };
    // A count attribute, when present, becomes 2 for the default and its painted copy; with no
    // count none is added. A self-closing table is opened, and comments and blanks are kept with
    // the new formats after them.
    const Case kCases[] = {
        {"self-closing with a count", "<cellXfs count=\"0\"/>", "<cellXfs count=\"2\">" + xf0 + painted + "</cellXfs>"},
        {"open and close, no count", "<cellXfs></cellXfs>", "<cellXfs>" + xf0 + painted + "</cellXfs>"},
        {"only a comment and blanks", "<cellXfs count=\"0\">\n  <!-- none -->\n</cellXfs>",
         "<cellXfs count=\"2\">\n  <!-- none -->\n" + xf0 + painted + "</cellXfs>"},
    };
    // Fills 0..2 exist (the last one yellow): the red fill comes next.
    const std::string saved = [&] {
        // Everything outside cellXfs is expected to change only by the red fill and the fill
        // count.
        std::string text = table;
        // A zero-length replace inserts the red fill just before the closing tag.
        text.replace(text.find("</fills>"), 0, kRedFill);
        // 17 is the length of "<fills count=\"3\">", so the whole opening tag is swapped.
        return text.replace(text.find("<fills count=\"3\">"), 17, "<fills count=\"4\">");
    }();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        // A1 is a shared string to be painted; B1 names no format, so it uses format 0 and must
        // stay without a fill.
        const std::string body = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>2</v></c></row>";
        const fs::path out = paintAndSave(dir, bookParts({{"S", body, "", ""}}, {"10.0.0.1"}, withTable(c.cellXfs)),
                                          {{1, 1, kRed}});
        std::string expected = saved;
        // 10 is the length of "</cellXfs>", so the whole cellXfs element of the expected text is
        // replaced with the case's saved form.
        expected.replace(expected.find("<cellXfs"), expected.find("</cellXfs>") + 10 - expected.find("<cellXfs"),
                         c.saved);
        EXPECT_EQ(entryText(out, "xl/styles.xml"), expected);
        // With the default written at 0, the painted copy is format 1, and A1 must name it.
        EXPECT_NE(entryText(out, "xl/worksheets/sheet1.xml").find("<c r=\"A1\" s=\"1\" t=\"s\">"), std::string::npos);
        // openpyxl reads the saved copy: A1 red, B1 (format 0) without a fill.
        const ProcessResult result = runPython(
            {"-c",
             "import sys, openpyxl\n"
             "ws = openpyxl.load_workbook(sys.argv[1])['S']\n"
             "a, b = ws['A1'], ws['B1']\n"
             "assert a.value == '10.0.0.1' and b.value == 2, (a.value, b.value)\n"
             "assert a.fill.fill_type == 'solid' and a.fill.fgColor.indexed == 10, a.fill\n"
             "assert b.fill.fill_type is None, b.fill\n",
             out.string()});
        EXPECT_EQ(result.exitCode, 0) << result.describe();
    }
    // Format 0 exists all the same, so a cell may name it.
    ScratchDir dir;
    // A cell naming format 0 in a workbook whose cellXfs is empty must still open, since format 0
    // counts as present.
    xlsx::Error error;
    writeZip(dir / "in.xlsx", bookParts({{"S", "<row r=\"1\"><c r=\"A1\" s=\"0\"><v>1</v></c></row>", "", ""}}, {},
                                        withTable("<cellXfs count=\"0\"/>")));
    EXPECT_TRUE(xlsx::Workbook::open((dir / "in.xlsx").string(), &error)) << error.toString();
}

// Checked by openpyxl: the painted cells show the colour and keep every other
// property; nothing else changes.
TEST(EnginePaint, IndependentReaderSeesOnlyTheNewFills)
{
    // The same check runs with and without a style sheet.
    struct Case {
        const char* label;
        std::string styles;
    };
    const Case kCases[] = {
        {"with a style sheet", kStyles},
        {"without one", ""},
    };
    // Row 5 does not exist, so the paint at E5 adds a new row and a new cell.
    const std::string body =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>45306</v></c><c r=\"C1\" s=\"0\"/></row>"
        "<row r=\"2\"><c r=\"A2\" s=\"2\" t=\"s\"><v>1</v></c><c r=\"B2\" s=\"3\"><v>0.5</v></c></row>";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        // Without a style sheet the s attributes are stripped, so no cell names a format that does
        // not exist.
        std::string cells = c.styles.empty() ? replaceAll(replaceAll(body, " s=\"1\"", ""), " s=\"2\"", "") : body;
        cells = c.styles.empty() ? replaceAll(cells, " s=\"3\"", "") : cells;
        const fs::path out = paintAndSave(dir, bookParts({{"S", cells, "", ""}}, {"10.0.0.1", "10.0.0.2"}, c.styles),
                                          {{1, 1, kWhite}, {2, 1, kRed}, {2, 2, kRed}, {5, 5, kWhite}});
        // The same four paints as the helper expects them, with new cells such as E5 allowed in
        // the comparison.
        EXPECT_TRUE(paintedCopy((dir / "in.xlsx").string(), out.string(),
                                {"1:A1:white", "1:A2:red", "1:B2:red", "1:E5:white"}, Compared::CellsOnlyWithNewCells));
    }
}

// Both a stored and a deflated archive are tried, since an untouched entry must keep its
// compression method and bytes either way.
TEST(EnginePaint, UntouchedEntriesAreCopiedByteForByte)
{
    for (const bool store : {false, true}) {
        SCOPED_TRACE(store ? "stored entries" : "deflated entries");
        ScratchDir dir;
        Parts parts = bookParts({{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", "", ""},
                                 {"T", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", "", ""}},
                                {"10.0.0.1"});
        parts.emplace_back("xl/calcChain.xml", "<calcChain xmlns=\"" + std::string(kMainNs) + "\"/>");
        parts.emplace_back("customXml/item1.xml", "<data>kept</data>");
        // The length 10 is given so the embedded NUL bytes stay in the string instead of ending
        // it: three control bytes, "binary" and 0xFF.
        parts.emplace_back("xl/printerSettings/printerSettings1.bin", std::string("\0\1\2binary\xFF", 10));
        writeZip(dir / "in.xlsx", parts, {store});
        // A null error pointer is accepted by open.
        auto book = xlsx::Workbook::open((dir / "in.xlsx").string(), nullptr);
        ASSERT_TRUE(book);
        ASSERT_TRUE(book->worksheet(0)->setFillColorIndex(1, 1, kRed).ok());
        ASSERT_TRUE(book->saveAs((dir / "out.xlsx").string()).ok());
        // Saving again, painting nothing more, must not disturb anything either.
        ASSERT_TRUE(book->saveAs((dir / "again.xlsx").string()).ok());

        const auto before = rawEntries(dir / "in.xlsx");
        const auto after = rawEntries(dir / "out.xlsx");
        EXPECT_EQ(entryNames(dir / "out.xlsx"), entryNames(dir / "in.xlsx"));
        for (const auto& [name, entry] : before) {
            SCOPED_TRACE(name);
            ASSERT_EQ(after.count(name), 1U);
            // Only the painted sheet and the style sheet may change, and both must; every other
            // entry keeps method, compressed form and CRC.
            if (name == "xl/worksheets/sheet1.xml" || name == "xl/styles.xml") {
                EXPECT_NE(after.at(name).crc, entry.crc);
                continue;
            }
            EXPECT_EQ(after.at(name).method, entry.method);
            EXPECT_EQ(after.at(name).compressed, entry.compressed);
            EXPECT_EQ(after.at(name).crc, entry.crc);
        }
        // Every entry of the second save must match the first save's CRC.
        const auto again = rawEntries(dir / "again.xlsx");
        for (const auto& [name, entry] : after) {
            EXPECT_EQ(again.at(name).crc, entry.crc) << name;
        }
    }
}

// With nothing painted, each entry's compressed form must come out as it was read, and the entry
// count must not change.
TEST(EnginePaint, NothingPaintedSavesTheSameEntries)
{
    ScratchDir dir;
    writeZip(dir / "in.xlsx", bookParts({{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", "", ""}}, {}));
    auto book = xlsx::Workbook::open((dir / "in.xlsx").string(), nullptr);
    ASSERT_TRUE(book);
    ASSERT_TRUE(book->saveAs((dir / "out.xlsx").string()).ok());
    const auto before = rawEntries(dir / "in.xlsx");
    const auto after = rawEntries(dir / "out.xlsx");
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [name, entry] : before) {
        EXPECT_EQ(after.at(name).compressed, entry.compressed) << name;
    }
}

// Valid ranges are rows 1 to 1048576, columns 1 to 16384 and colours 1 to 56; both ends of each
// are tried, and a value just past either end fails with InvalidArgument.
TEST(EnginePaint, PaintingRejectsCellsAndColoursOutOfRange)
{
    ScratchDir dir;
    writeZip(dir / "in.xlsx", bookParts({{"S", "", "", ""}}, {}));
    auto book = xlsx::Workbook::open((dir / "in.xlsx").string(), nullptr);
    ASSERT_TRUE(book);
    struct Case {
        int32_t row;
        int32_t column;
        int colour;
        bool ok;
    };
    const Case kCases[] = {
        {1, 1, 1, true},  {1048576, 16384, 56, true}, {0, 1, 2, false},
        {1, 0, 2, false}, {1048577, 1, 2, false},     {1, 16385, 2, false},
        {1, 1, 0, false}, {1, 1, 57, false},          {1, 1, -4142, false},
    };
    // Accepted cases return ErrorCode::None, so code and ok() must agree for every case.
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.column << " colour " << c.colour);
        const xlsx::Error error = book->worksheet(0)->setFillColorIndex(c.row, c.column, c.colour);
        EXPECT_EQ(error.ok(), c.ok);
        EXPECT_EQ(error.code, c.ok ? xlsx::ErrorCode::None : xlsx::ErrorCode::InvalidArgument);
    }
    // The painted far corner widens the used range.
    EXPECT_EQ(book->worksheet(0)->usedRange().rowCount, 1048576);
}

// Saving over the file the book was opened from must keep its permission bits and still let later
// saves read the original content.
TEST(EnginePaint, SaveReplacesTheTargetAtomically)
{
    ScratchDir dir;
    writeZip(dir / "book.xlsx", bookParts({{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", "", ""}}, {}));
    // An unusual mode, so the check after the save shows it was carried over.
    ASSERT_EQ(chmod((dir / "book.xlsx").c_str(), 0640), 0);
    auto book = xlsx::Workbook::open((dir / "book.xlsx").string(), nullptr);
    ASSERT_TRUE(book);
    ASSERT_TRUE(book->worksheet(0)->setFillColorIndex(1, 1, kRed).ok());

    // Over the opened file itself: the engine still reads the original.
    ASSERT_TRUE(book->saveAs((dir / "book.xlsx").string()).ok());
    // The mode must still be 0640 after the file was replaced.
    struct stat info {};
    ASSERT_EQ(stat((dir / "book.xlsx").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640U);
    EXPECT_NE(entryText(dir / "book.xlsx", "xl/styles.xml").find("indexed=\"10\""), std::string::npos);
    // A second save after overwriting the source must produce the same sheet, showing the engine
    // did not read back its own output.
    ASSERT_TRUE(book->saveAs((dir / "twice.xlsx").string()).ok());
    EXPECT_EQ(entryText(dir / "twice.xlsx", "xl/worksheets/sheet1.xml"),
              entryText(dir / "book.xlsx", "xl/worksheets/sheet1.xml"));

    // Failures write nothing and leave no temporary file behind.
    fs::create_directory(dir / "folder");
    // A target in a missing directory and a target that is a directory both fail with Io and a
    // message.
    for (const fs::path& target : {dir / "no-such-folder" / "x.xlsx", dir / "folder"}) {
        SCOPED_TRACE(target.string());
        const xlsx::Error error = book->saveAs(target.string());
        EXPECT_EQ(error.code, xlsx::ErrorCode::Io) << error.toString();
        EXPECT_FALSE(error.message.empty());
    }
    EXPECT_TRUE(fs::is_empty(dir / "folder"));
    // Only the three expected names remain, so neither failed save left a temporary file in the
    // directory.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"book.xlsx", "folder", "twice.xlsx"}));
}

}  // namespace

namespace {

// Excel opens at most 64,000 cell formats: a plan of paints that would take
// the table past that is refused before anything is painted, and one that
// reaches it exactly is not.
TEST(EnginePaint, PaintPlanKeepsWithinExcelsCellFormatLimit)
{
    // The input table holds formatsAfter - 1 formats, so painting one cell adds exactly one.
    struct Case {
        size_t formatsAfter;  // the table's size once the one planned cell is painted
        bool fits;
    };
    // 64000 is the largest table that still fits; one more is refused.
    const Case kCases[] = {{63999, true}, {64000, true}, {64001, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.formatsAfter);
        std::string xfs;
        // Each filler format is a plain copy of the default.
        for (size_t i = 0; i + 1 < c.formatsAfter; ++i) {
            xfs += "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
        }
        // The count attribute is kept equal to the number of formats written.
        const std::string table = "<cellXfs count=\"" + std::to_string(c.formatsAfter - 1) + "\">" + xfs + "</cellXfs>";
        std::string text = kStyles;
        const size_t from = text.find("<cellXfs");
        const size_t to = text.find("</cellXfs>") + std::string("</cellXfs>").size();
        text.replace(from, to - from, table);
        ScratchDir dir;
        writeZip(dir / "in.xlsx",
                 bookParts({{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", "", ""}}, {"10.0.0.1"}, text));
        xlsx::Error error;
        auto book = xlsx::Workbook::open((dir / "in.xlsx").string(), &error);
        ASSERT_TRUE(book) << error.toString();
        // The plan pairs A1's current format with 1; it is only checked, and nothing is painted.
        const xlsx::Error room = book->roomToPaint({{book->worksheet(0)->cellFormat(1, 1), 1}});
        EXPECT_EQ(room.ok(), c.fits) << room.toString();
        if (!c.fits) {
            EXPECT_EQ(room.code, xlsx::ErrorCode::LimitExceeded);
            // The message must name the size the table would reach.
            EXPECT_NE(room.message.find("64001 cell formats"), std::string::npos) << room.message;
        }
    }
}

}  // namespace

// A cell, a row or a column may name a cell format the style sheet lacks
// (kStyles has 0..3). Applications show such a place in the default format;
// painting must not make it show a fill, so the formats it adds come after
// every index the workbook names.
TEST(EnginePaint, FormatsTheWorkbookNamesButLacksAreNeverHandedOut)
{
    struct Place {
        int32_t sheet;  // 0-based
        int32_t row;
        int32_t column;
    };
    struct Case {
        const char* label;
        SheetInput second;         // another sheet, holding the reference when not on the painted one
        std::string rows;          // rows of the painted sheet after its row 1
        std::string before;        // elements before its <sheetData>
        uint32_t painted;          // the format the painted cell A1 gets
        std::vector<Place> plain;  // places that must show no fill in the copy
    };
    // kStyles has 0 to 3, so a new format is normally 4. A cell on T naming 5 pushes it to 6; a
    // row with s=4 to 5; a row with s=6 to 7 even without customFormat; a column with style 8 to
    // 9. Indexes past Excel's limit, 70000 and 64000, do not push it: it stays 4.
    const Case kCases[] = {
        // cells
        {"a cell of a sheet that cannot be read",
         {"T", "<row r=\"1\"><c r=\"A1\" s=\"5\"/></row>", "", ""},
         "",
         "",
         6,
         {{1, 1, 1}}},
        {"a cell past Excel's limit", {"T", "<row r=\"1\"><c r=\"A1\" s=\"70000\"/></row>", "", ""}, "", "", 4, {}},
        // rows
        {"a row with customFormat",
         {"T", "", "", ""},
         "<row r=\"2\" s=\"4\" customFormat=\"1\"/>",
         "",
         5,
         {{0, 2, 1}, {0, 2, 7}}},
        {"a row without customFormat", {"T", "", "", ""}, "<row r=\"2\" s=\"6\"/>", "", 7, {{0, 2, 1}}},
        // columns
        {"a column",
         {"T", "", "", ""},
         "",
         "<cols><col min=\"3\" max=\"4\" style=\"8\"/></cols>",
         9,
         {{0, 1, 3}, {0, 5, 4}}},
        {"a column past Excel's limit",
         {"T", "", "", ""},
         "",
         "<cols><col min=\"3\" max=\"3\" style=\"64000\"/></cols>",
         4,
         {{0, 1, 3}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        // The painted sheet always has A1 as a shared string, followed by the case's rows; the
        // case's elements go before its sheetData.
        const SheetInput painted{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>" + c.rows, c.before, ""};
        writeZip(dir / "in.xlsx", bookParts({painted, c.second}, {"10.0.0.1"}));
        xlsx::Error error;
        auto book = xlsx::Workbook::open((dir / "in.xlsx").string(), &error);
        ASSERT_TRUE(book) << error.toString();
        ASSERT_TRUE(book->worksheet(0)->setFillColorIndex(1, 1, kRed).ok());
        ASSERT_TRUE(book->saveAs((dir / "out.xlsx").string()).ok());
        // The saved copy is opened again, so the checks read what was written rather than the
        // engine's state in memory.
        const auto copy = xlsx::Workbook::open((dir / "out.xlsx").string(), &error);
        ASSERT_TRUE(copy) << error.toString();
        EXPECT_EQ(copy->worksheet(0)->cellFormat(1, 1), c.painted);
        EXPECT_EQ(copy->worksheet(0)->savedFillColorIndex(1, 1), kRed);
        for (const Place& place : c.plain) {
            // A place listed as plain must show no fill: a fill index of 0.
            EXPECT_EQ(copy->worksheet(place.sheet)->savedFillColorIndex(place.row, place.column), 0)
                << "sheet " << place.sheet << " " << xlsx::cellReference(place.row, place.column);
        }
    }
}

namespace {

// Sets a general-purpose flag bit, or a compression method, in both headers
// of one zip entry, as a damaged or hostile archive would carry them.
std::string withEntryHeader(std::string zip, const std::string& name, uint16_t flagBits, int32_t method)
{
    // Offsets in the zip local header (PK\x03\x04) and central directory header (PK\x01\x02): name
    // length, name, flags and method.
    struct Header {
        const char* signature;
        size_t nameLengthAt, nameAt, flagsAt, methodAt;
    };
    const Header kHeaders[] = {{"PK\x03\x04", 26, 30, 6, 8}, {"PK\x01\x02", 28, 46, 8, 10}};
    // Reads a little-endian 16-bit field.
    const auto field = [&](size_t at) {
        return static_cast<uint16_t>(static_cast<uint8_t>(zip[at]) | static_cast<uint8_t>(zip[at + 1]) << 8);
    };
    // Writes a little-endian 16-bit field.
    const auto store = [&](size_t at, uint16_t value) {
        zip[at] = static_cast<char>(value & 0xFF);
        zip[at + 1] = static_cast<char>(value >> 8);
    };
    for (const Header& header : kHeaders) {
        // Every occurrence of the signature is tried; a header is changed only when both the name
        // bytes and the stored name length match, so a longer name that starts with the same text,
        // or signature bytes inside entry data, are passed over.
        for (size_t at = zip.find(header.signature); at != std::string::npos; at = zip.find(header.signature, at + 4)) {
            if (zip.compare(at + header.nameAt, name.size(), name) != 0 ||
                field(at + header.nameLengthAt) != name.size()) {
                continue;
            }
            // Flag bits are added to those already set, never cleared.
            store(at + header.flagsAt, field(at + header.flagsAt) | flagBits);
            // A method of -1 leaves the method as it is.
            if (method >= 0) {
                store(at + header.methodAt, static_cast<uint16_t>(method));
            } else if (method == -2) {
                // In both headers the two fields 10 and 12 bytes past the method form the
                // compressed size, which becomes 0x0FFFFFF0, far past the end of a small archive.
                store(at + header.methodAt + 10, 0xFFF0);
                store(at + header.methodAt + 12, 0x0FFF);
            }
        }
    }
    return zip;
}

}  // namespace

// An entry the open never reads is carried over as it is; when the zip
// library cannot carry it, the save says which entry and why, as an open
// reading it would, instead of a bare write failure.
TEST(EngineSave, AnEntryThatCannotBeCarriedOverIsNamed)
{
    struct Case {
        const char* label;
        uint16_t flagBits;
        int32_t method;
        xlsx::ErrorCode code;
    };
    // The encrypted flag wins over an unknown method 77: both report Encrypted. The damaged sizes
    // report NotZip.
    const Case kCases[] = {
        {"encrypted", 0x1, -1, xlsx::ErrorCode::Encrypted},
        {"encrypted with a method nobody knows", 0x1, 77, xlsx::ErrorCode::Encrypted},
        {"damaged: sizes past the end of the file", 0, -2, xlsx::ErrorCode::NotZip},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        Parts parts = bookParts({{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", "", ""}}, {"10.0.0.1"});
        parts.emplace_back("docProps/app.xml", "<Properties>" + std::string(400, 'p') + "</Properties>");
        writeZip(dir / "plain.xlsx", parts);
        const std::string bytes = withEntryHeader(readFile((dir / "plain.xlsx").string()), "docProps/app.xml",
                                                  c.flagBits, c.method);
        // The patched bytes are written as the archive that is actually opened.
        std::ofstream(dir / "in.xlsx", std::ios::binary) << bytes;
        xlsx::Error error;
        // The open succeeds because it never reads the patched entry; only the save's attempt to
        // carry it over fails.
        auto book = xlsx::Workbook::open((dir / "in.xlsx").string(), &error);
        ASSERT_TRUE(book) << error.toString();
        ASSERT_TRUE(book->worksheet(0)->setFillColorIndex(1, 1, kRed).ok());
        error = book->saveAs((dir / "out.xlsx").string());
        EXPECT_EQ(error.code, c.code) << error.toString();
        // The error names the patched entry, and no output file may be left.
        EXPECT_EQ(error.part, "docProps/app.xml") << error.toString();
        EXPECT_FALSE(fs::exists(dir / "out.xlsx"));
    }
}

// Without a style sheet the save adds one, reading only the relationships
// it changes: a damaged relationships part of a worksheet, which the open
// never read either, does not stop it.
TEST(EngineSave, AddingAStyleSheetReadsOnlyTheRelationshipsItChanges)
{
    ScratchDir dir;
    // The empty styles argument leaves the archive without a style sheet, so the save must add
    // one.
    Parts parts = bookParts({{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", "", ""}}, {"10.0.0.1"}, "");
    // A worksheet relationships part that is not well-formed XML.
    parts.emplace_back("xl/worksheets/_rels/sheet1.xml.rels", "<Relationships><broken");
    writeZip(dir / "in.xlsx", parts);
    xlsx::Error error;
    auto book = xlsx::Workbook::open((dir / "in.xlsx").string(), &error);
    ASSERT_TRUE(book) << error.toString();
    ASSERT_TRUE(book->worksheet(0)->setFillColorIndex(1, 1, kRed).ok());
    error = book->saveAs((dir / "out.xlsx").string());
    ASSERT_TRUE(error.ok()) << error.toString();
    const auto copy = xlsx::Workbook::open((dir / "out.xlsx").string(), &error);
    ASSERT_TRUE(copy) << error.toString();
    EXPECT_EQ(copy->worksheet(0)->savedFillColorIndex(1, 1), kRed);
    // The damaged part is carried over exactly as it was.
    EXPECT_EQ(entryText(dir / "out.xlsx", "xl/worksheets/_rels/sheet1.xml.rels"), "<Relationships><broken");
}
