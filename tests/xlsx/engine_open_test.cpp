// Opening: what the engine reads from well-formed workbooks, and how it
// refuses the rest.
#include "EngineTestSupport.h"
#include "Workbook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace {

using namespace enginetest;
using xlsx::ErrorCode;
using xlsx::ValueType;

// Checks what opening a workbook yields, from cell values, dates, used ranges and sheet lookup to
// the errors for damaged, hostile or oversized files. Each test builds the package parts in memory
// with the shared helpers, zips them into a scratch directory through this helper or writeZip, and
// opens the result with Workbook::open. Workbook-level faults come back through the Error
// out-parameter with a null workbook. Faults confined to one worksheet are expected to leave the
// workbook open and show up in that sheet's readError instead. Table-driven cases with
// SCOPED_TRACE labels tell each failing input apart.
std::unique_ptr<xlsx::Workbook> openParts(const ScratchDir& dir, const Parts& parts, xlsx::Error* error = nullptr,
                                          const xlsx::OpenOptions& options = {})
{
    // Every call writes the same file name, so each open needs its own ScratchDir or it overwrites
    // the previous book.
    const fs::path path = dir / "book.xlsx";
    writeZip(path, parts);
    // Gives open a real Error to write into even when the caller passes none.
    xlsx::Error ignored;
    return xlsx::Workbook::open(path.string(), error ? error : &ignored, options);
}

TEST(EngineOpen, CellValuesOfEveryKind)
{
    ScratchDir dir;
    // Index 0 is a plain string, 1 is rich text whose runs join and whose phonetic rPh run is
    // dropped, 2 is preserved white space, and 3 holds an _x000D_ escape that must decode to a
    // carriage return.
    const std::vector<std::string> strings = {
        "10.0.0.1",
        "<r><rPr><b/></rPr><t>10.0.</t></r><r><t xml:space=\"preserve\">0.2</t></r><rPh sb=\"0\" eb=\"1\"><t>ignored</t>"
        "</rPh>",
        "<t xml:space=\"preserve\">  </t>",
        "line_x000D_break",
    };
    const std::string body =
        "<row r=\"1\">"
        "<c r=\"A1\" t=\"s\"><v>0</v></c>"
        "<c r=\"B1\" t=\"s\"><v>1</v></c>"
        "<c r=\"C1\" t=\"s\"><v>2</v></c>"
        "<c r=\"D1\" t=\"s\"><v>3</v></c>"
        "<c r=\"E1\" t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r></is></c>"
        "<c r=\"F1\" t=\"str\"><f>A1</f><v>10.0.0.1</v></c>"
        "<c r=\"G1\"><v>3.7</v></c>"
        "<c r=\"H1\" s=\"1\"><v>45306</v></c>"
        "<c r=\"I1\" t=\"d\"><v>2024-01-15T12:00:00</v></c>"
        "<c r=\"J1\" t=\"b\"><v>1</v></c>"
        "<c r=\"K1\" t=\"e\"><v>#N/A</v></c>"
        "<c r=\"L1\" s=\"2\"/>"
        "<c r=\"M1\"><f>1+1</f></c>"
        "<c r=\"N1\" t=\"n\"><v> -2.5E1 </v></c>"
        "<c r=\"O1\" t=\"str\"><v></v></c>"
        "<c r=\"P1\" t=\"inlineStr\"><is><t><![CDATA[a<b]]></t></is></c>"
        "<c r=\"Q1\" t=\"str\"><v>a&amp;b&#10;</v></c>"
        "<c r=\"R1\"><v>5</v> </c>"
        "<c r=\"S1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> x </t></is></c>"
        "</row>"
        // Values writers leave empty (openpyxl's uncomputed formulas, <v/> in
        // shared string and number cells), and white space around values.
        "<row r=\"2\">"
        "<c r=\"A2\"><f>SUM(B1:B1)</f><v></v></c>"
        "<c r=\"B2\" t=\"s\"><v/></c>"
        "<c r=\"C2\" t=\"n\"><v></v></c>"
        "<c r=\"D2\" t=\"b\" s=\"2\"><v> </v></c>"
        "<c r=\"E2\" t=\"e\"><f>1/0</f><v/></c>"
        "<c r=\"F2\" t=\"d\"><v/></c>"
        "<c r=\"G2\" t=\"s\"><v> 0 </v></c>"
        "<c r=\"H2\" t=\"b\"><v>\n1\n</v></c>"
        "<c r=\"I2\" t=\"str\"><f>\"\"</f><v/></c>"
        "</row>";
    const auto book = openParts(dir, bookParts({{"Kinds", body, "", ""}}, strings));
    ASSERT_TRUE(book);
    const xlsx::Worksheet* sheet = book->worksheet(0);
    ASSERT_TRUE(sheet);
    struct Case {
        int32_t column;
        ValueType type;
        std::string text;
        double number;
    };
    // Column numbers are 1-based: column 1 is A1 and column 20 is T1, which the row never stores
    // and so reads as Empty. H1's style leaves 45306 a number, and I1's noon timestamp becomes the
    // same day serial plus 0.5. N1 is trimmed before parsing, giving -25.
    const Case kCases[] = {
        {1, ValueType::Text, "10.0.0.1", 0},
        {2, ValueType::Text, "10.0.0.2", 0},
        {3, ValueType::Text, "  ", 0},
        {4, ValueType::Text, "line\rbreak", 0},
        {5, ValueType::Text, "inline", 0},
        {6, ValueType::Text, "10.0.0.1", 0},
        {7, ValueType::Number, "", 3.7},
        {8, ValueType::Number, "", 45306},
        {9, ValueType::Number, "", 45306.5},
        {10, ValueType::Boolean, "", 1},
        {11, ValueType::Error, "#N/A", 0},
        {12, ValueType::Empty, "", 0},
        {13, ValueType::Empty, "", 0},
        {14, ValueType::Number, "", -25},
        {15, ValueType::Text, "", 0},
        {16, ValueType::Text, "a<b", 0},
        {17, ValueType::Text, "a&b\n", 0},
        {18, ValueType::Number, "", 5},
        {19, ValueType::Text, " x ", 0},
        {20, ValueType::Empty, "", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.column);
        const xlsx::CellValue value = sheet->value(1, c.column);
        EXPECT_EQ(value.type, c.type);
        EXPECT_EQ(value.text, c.text);
        EXPECT_DOUBLE_EQ(value.number, c.number);
        // holdsText must agree with the value's type, true only for Text cells, including the
        // empty text of O1.
        EXPECT_EQ(sheet->holdsText(1, c.column), c.type == ValueType::Text);
    }
    // Empty v elements give Empty, whatever the cell type, except for str: I2 keeps an empty Text.
    // White space around a shared-string index or a boolean is trimmed, so G2 reads string 0 and
    // H2 reads true.
    const Case kSecondRow[] = {
        {1, ValueType::Empty, "", 0}, {2, ValueType::Empty, "", 0},           {3, ValueType::Empty, "", 0},
        {4, ValueType::Empty, "", 0}, {5, ValueType::Empty, "", 0},           {6, ValueType::Empty, "", 0},
        {7, ValueType::Text, "10.0.0.1", 0}, {8, ValueType::Boolean, "", 1}, {9, ValueType::Text, "", 0},
    };
    for (const Case& c : kSecondRow) {
        SCOPED_TRACE("row 2, column " + std::to_string(c.column));
        const xlsx::CellValue value = sheet->value(2, c.column);
        EXPECT_EQ(value.type, c.type);
        EXPECT_EQ(value.text, c.text);
        EXPECT_DOUBLE_EQ(value.number, c.number);
    }
    // Coordinates outside the sheet or the grid read as Empty without error: row or column 0,
    // negatives, row 3 past the last stored row, column 16385 past XFD and row 1048577 past the
    // last grid row.
    for (const auto& [row, column] : {std::pair{0, 1}, {1, 0}, {-1, -1}, {3, 1}, {1, 16385}, {1048577, 1}}) {
        EXPECT_EQ(sheet->value(row, column).type, ValueType::Empty);
        EXPECT_FALSE(sheet->holdsText(row, column));
    }
}

TEST(EngineOpen, DatesFollowTheWorkbookDateSystem)
{
    ScratchDir dir;
    Parts parts = bookParts({{"D", "<row r=\"1\"><c r=\"A1\" t=\"d\"><v>2024-01-15</v></c></row>", "", ""}}, {});
    const std::string workbook = partText(parts, "xl/workbook.xml");
    // Inserts workbookPr just before the sheets element; 8 is the length of "<sheets>".
    parts = withPart(parts, "xl/workbook.xml",
                     std::string(workbook).replace(workbook.find("<sheets>"), 8,
                                                   "<workbookPr date1904=\"1\"/><sheets>"));
    const auto book = openParts(dir, parts);
    ASSERT_TRUE(book);
    // Under the 1904 system the same date's serial is 1462 lower, so 45306 becomes 43844.
    EXPECT_DOUBLE_EQ(book->worksheet(0)->value(1, 1).number, 45306 - 1462);
}

TEST(EngineOpen, UsedRange)
{
    struct Case {
        const char* label;
        std::string body;
        xlsx::CellRange expected;
    };
    // The expected ranges are {firstRow, firstColumn, rowCount, columnCount}. For example, C5 and
    // F9 span rows 5 to 9, which is 5 rows, and columns 3 to 6, which is 4 columns. A row element
    // alone widens only the rows: row 40 with B2 gives 39 rows but one column. Neither a cell with
    // no value and style 0, nor a bare cell such as C6, widens the columns.
    const Case kCases[] = {
        {"empty sheet is A1", "", {1, 1, 1, 1}},
        {"one value", "<row r=\"3\"><c r=\"C3\"><v>1</v></c></row>", {3, 3, 1, 1}},
        {"away from A1", "<row r=\"5\"><c r=\"C5\"><v>1</v></c></row><row r=\"9\"><c r=\"F9\" t=\"b\"><v>0</v></c></row>",
         {5, 3, 5, 4}},
        {"a formatted empty cell counts", "<row r=\"2\"><c r=\"B2\"><v>1</v></c><c r=\"H2\" s=\"2\"/></row>",
         {2, 2, 1, 7}},
        {"format 0 and no value does not count", "<row r=\"2\"><c r=\"B2\"><v>1</v></c><c r=\"H2\" s=\"0\"/></row>",
         {2, 2, 1, 1}},
        {"every row widens the rows", "<row r=\"2\"><c r=\"B2\"><v>1</v></c></row><row r=\"40\" ht=\"30\" customHeight=\"1\"/>",
         {2, 2, 39, 1}},
        {"rows alone", "<row r=\"4\"/><row r=\"6\"><c r=\"C6\"/></row>", {4, 1, 3, 1}},
        {"implicit positions", "<row><c><v>1</v></c></row><row><c/><c><v>2</v></c></row>", {1, 1, 2, 2}},
        {"whole grid", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>",
         {1, 1, 1048576, 16384}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        // The dimension claims far more than the sheet holds: it is only a hint.
        const auto book = openParts(dir, bookParts({{"S", c.body, "<dimension ref=\"A1:XFD1048576\"/>", ""}}, {}));
        ASSERT_TRUE(book);
        const xlsx::CellRange range = book->worksheet(0)->usedRange();
        EXPECT_EQ(range.firstRow, c.expected.firstRow);
        EXPECT_EQ(range.firstColumn, c.expected.firstColumn);
        EXPECT_EQ(range.rowCount, c.expected.rowCount);
        EXPECT_EQ(range.columnCount, c.expected.columnCount);
    }
    // The full grid holds 1048576 × 16384 cells, which is 2^34 and too large for 32 bits, so area
    // must be 64-bit.
    EXPECT_EQ((xlsx::CellRange{1, 1, 1048576, 16384}.area()), int64_t{17179869184});
}

TEST(EngineOpen, StoredCellsComeColumnByColumn)
{
    ScratchDir dir;
    const auto book = openParts(
        dir, bookParts({{"S",
                         "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"C1\"><v>1</v></c></row>"
                         "<row r=\"2\"><c r=\"B2\" s=\"2\"/><c r=\"C2\"/></row>"
                         "<row r=\"3\"><c r=\"A3\"><v>1</v></c><c r=\"D3\"><v>1</v></c></row>",
                         "", ""}},
                       {}));
    ASSERT_TRUE(book);
    const xlsx::Worksheet* sheet = book->worksheet(0);
    using P = xlsx::CellPosition;
    // Results are {row, column} pairs sorted by column, then by row. Stored cells include C2,
    // which has neither value nor style. The bounds limit rows first and columns second: (2, 2)
    // keeps only A1 and B2, and a zero row bound gives nothing.
    EXPECT_EQ(sheet->storedCellsColumnMajor(3, 4),
              (std::vector<P>{{1, 1}, {3, 1}, {2, 2}, {1, 3}, {2, 3}, {3, 4}}));
    EXPECT_EQ(sheet->storedCellsColumnMajor(2, 2), (std::vector<P>{{1, 1}, {2, 2}}));
    EXPECT_TRUE(sheet->storedCellsColumnMajor(0, 5).empty());
}

TEST(EngineOpen, WorksheetsInTabOrderFoundThroughRelationships)
{
    ScratchDir dir;
    // Parts under unusual names, listed out of order in the rels, with a
    // chart sheet among them and upper-case letters in a target.
    const std::string rel = kRelNs;
    // The rels name "/Book/Main.XML" while the entry is "Book/Main.xml", so part names must match
    // regardless of case. The template content type must also be accepted as a workbook.
    Parts parts = {
        {"[Content_Types].xml",
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/Book/Main.XML\" ContentType=\"application/"
         "vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml\"/></Types>"},
        {"_rels/.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"a\" Type=\"" + rel + "/extended-properties\" Target=\"docProps/app.xml\"/>"
         "<Relationship Id=\"b\" Type=\"" + rel + "/officeDocument\" Target=\"/Book/Main.XML\"/></Relationships>"},
        {"Book/Main.xml",
         "<x:workbook xmlns:x=\"" + std::string(kMainNs) + "\" xmlns:rel=\"" + rel + "\"><x:sheets>"
         "<x:sheet name=\"第二\" sheetId=\"2\" rel:id=\"s2\"/><x:sheet name=\"Chart\" sheetId=\"3\" rel:id=\"c1\"/>"
         "<x:sheet name=\"First &amp; only\" sheetId=\"1\" state=\"hidden\" rel:id=\"s1\"/></x:sheets></x:workbook>"},
        {"Book/_rels/Main.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"s1\" Type=\"" + rel + "/worksheet\" Target=\"../data/one.xml\"/>"
         "<Relationship Id=\"c1\" Type=\"" + rel + "/chartsheet\" Target=\"charts/c.xml\"/>"
         "<Relationship Id=\"s2\" Type=\"" + rel + "/worksheet\" Target=\"Two%20Sheet.xml\"/></Relationships>"},
        {"data/one.xml", "<worksheet xmlns=\"" + std::string(kMainNs) +
                             "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>one</t></is></c></row>"
                             "</sheetData></worksheet>"},
        {"Book/Two Sheet.xml", "<s:worksheet xmlns:s=\"" + std::string(kMainNs) +
                                   "\"><s:sheetData><s:row r=\"2\"><s:c r=\"B2\" t=\"inlineStr\"><s:is><s:t>two</s:t>"
                                   "</s:is></s:c></s:row></s:sheetData></s:worksheet>"},
    };
    // Targets resolve relative to the workbook's folder and are percent-decoded: "Two%20Sheet.xml"
    // becomes "Book/Two Sheet.xml" and "../data/one.xml" becomes "data/one.xml".
    const auto book = openParts(dir, parts);
    ASSERT_TRUE(book);
    // The chart sheet is skipped, so its absent part causes no error. The hidden sheet still
    // counts, and order follows the sheets list, not sheetId or rels order.
    ASSERT_EQ(book->worksheetCount(), 2);
    EXPECT_EQ(book->worksheet(0)->name(), "第二");
    EXPECT_EQ(book->worksheet(0)->value(2, 2).text, "two");
    EXPECT_EQ(book->worksheet(1)->name(), "First & only");
    EXPECT_EQ(book->worksheet(1)->value(1, 1).text, "one");
    EXPECT_EQ(book->worksheet(2), nullptr);
    EXPECT_EQ(book->worksheet(-1), nullptr);
}

TEST(EngineOpen, StrictWorkbooksAreRead)
{
    ScratchDir dir;
    const std::string strictRel = kStrictRelNs;
    Parts parts = bookParts({{"Strict", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\"><v>3.7</v></c></row>",
                              "", ""}},
                            {"10.50.0.1"});
    for (auto& [name, text] : parts) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{kMainNs, kStrictMainNs},
                                       {kRelNs, kStrictRelNs}}) {
            // Searching resumes past the inserted text, so a replacement that contains the
            // searched URI is not replaced again.
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
                text.replace(at, from.size(), to);
            }
        }
    }
    const auto book = openParts(dir, parts);
    ASSERT_TRUE(book);
    // With every namespace switched to its Strict form, shared strings and numbers must read
    // exactly as in the transitional form.
    EXPECT_EQ(book->worksheet(0)->value(1, 1).text, "10.50.0.1");
    EXPECT_DOUBLE_EQ(book->worksheet(0)->value(1, 2).number, 3.7);
}

// Every way a file can be unreadable or hostile ends in a clear error.
TEST(EngineOpen, BadInputFailsCleanly)
{
    const Parts good = bookParts({{"S", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>", "", ""}}, {"x"});
    const auto sheet = [](const std::string& body) { return sheetXml({"S", body, "", ""}); };
    const std::string workbook = partText(good, "xl/workbook.xml");
    const std::string types = partText(good, "[Content_Types].xml");
    // Replaces only the first match, and its text must occur: a failed find gives npos, which
    // makes std::string::replace throw out_of_range.
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    struct Case {
        const char* label;
        Parts parts;
        ErrorCode code;
    };
    // The "no … part" cases give withPart empty text and expect MissingPart.
    const Case kCases[] = {
        {"no content types", withPart(good, "[Content_Types].xml", ""), ErrorCode::MissingPart},
        {"no package rels", withPart(good, "_rels/.rels", ""), ErrorCode::MissingPart},
        {"no workbook part", withPart(good, "xl/workbook.xml", ""), ErrorCode::MissingPart},
        {"no sheet part", withPart(good, "xl/worksheets/sheet1.xml", ""), ErrorCode::MissingPart},
        {"no shared strings part", withPart(good, "xl/sharedStrings.xml", ""), ErrorCode::MissingPart},
        {"no sheets listed", withPart(good, "xl/workbook.xml", replaced(workbook, "<sheet ", "<notsheet ")),
         ErrorCode::MalformedXml},
        {"sheet without relationship", withPart(good, "xl/workbook.xml", replaced(workbook, "rId1", "rId9")),
         ErrorCode::MissingPart},
        {"sheets in a foreign namespace",
         withPart(good, "xl/workbook.xml", replaced(workbook, "<sheets>", "<sheets xmlns=\"urn:other\">")),
         ErrorCode::MalformedXml},
        {"workbook in an unknown namespace", withPart(good, "xl/workbook.xml", replaced(workbook, kMainNs, "urn:x")),
         ErrorCode::Unsupported},
        {"binary workbook",
         withPart(good, "[Content_Types].xml",
                  replaced(types, "spreadsheetml.sheet.main+xml", "x")
                      .replace(types.find("application/vnd.openxmlformats-officedocument."),
                               std::string("application/vnd.openxmlformats-officedocument.x").size(),
                               "application/vnd.ms-excel.sheet.binary.macroEnabled.main")),
         ErrorCode::Unsupported},
        {"malformed sheet", withPart(good, "xl/worksheets/sheet1.xml", sheet("<row><c><v>1</v></row>")),
         ErrorCode::MalformedXml},
        {"malformed styles", withPart(good, "xl/styles.xml", "<styleSheet"), ErrorCode::MalformedXml},
        {"dtd", withPart(good, "xl/sharedStrings.xml",
                         "<!DOCTYPE sst [<!ENTITY a \"aaaa\">]><sst xmlns=\"" + std::string(kMainNs) +
                             "\"><si><t>&a;</t></si></sst>"),
         ErrorCode::ForbiddenDtd},
        {"latin-1 part", withPart(good, "xl/worksheets/sheet1.xml",
                                  "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + sheet("")),
         ErrorCode::Unsupported},
        {"no sheetData", withPart(good, "xl/worksheets/sheet1.xml",
                                  "<worksheet xmlns=\"" + std::string(kMainNs) + "\"/>"),
         ErrorCode::MalformedXml},
        {"column beyond XFD", withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"1\"><c r=\"XFE1\"/></row>")),
         ErrorCode::BadReference},
        {"row beyond the grid", withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"1048577\"/>")),
         ErrorCode::BadReference},
        {"implicit column beyond XFD",
         withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"1\"><c r=\"XFD1\"/><c/></row>")),
         ErrorCode::BadReference},
        {"row zero", withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"0\"/>")), ErrorCode::BadReference},
        {"garbage reference", withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"1\"><c r=\"1A\"/></row>")),
         ErrorCode::MalformedXml},
        {"cell outside its row", withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"1\"><c r=\"A2\"/></row>")),
         ErrorCode::MalformedXml},
        {"cells out of order",
         withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"1\"><c r=\"B1\"/><c r=\"A1\"/></row>")),
         ErrorCode::MalformedXml},
        {"rows out of order", withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"2\"/><row r=\"1\"/>")),
         ErrorCode::MalformedXml},
        {"string index beyond",
         withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>")),
         ErrorCode::IndexOutOfRange},
        {"string index negative",
         withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>-1</v></c></row>")),
         ErrorCode::IndexOutOfRange},
        {"style index beyond", withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"1\"><c r=\"A1\" s=\"4\"/></row>")),
         ErrorCode::IndexOutOfRange},
        {"style index negative",
         withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"1\"><c r=\"A1\" s=\"-1\"/></row>")),
         ErrorCode::IndexOutOfRange},
        // Digits with a minus read as an index out of range; anything else is
        // malformed text.
        {"row number negative", withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"-5\"/>")),
         ErrorCode::BadReference},
        {"row number not a number", withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"x\"/>")),
         ErrorCode::MalformedXml},
        {"string index a lone minus",
         withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>-</v></c></row>")),
         ErrorCode::MalformedXml},
        {"style index not a number",
         withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"1\"><c r=\"A1\" s=\"1x\"/></row>")),
         ErrorCode::MalformedXml},
        {"style without a style sheet",
         bookParts({{"S", "<row r=\"1\"><c r=\"A1\" s=\"1\"/></row>", "", ""}}, {}, ""),
         ErrorCode::IndexOutOfRange},
        {"bad number", withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"1\"><c r=\"A1\"><v>1,5</v></c></row>")),
         ErrorCode::MalformedXml},
        {"bad boolean",
         withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"1\"><c r=\"A1\" t=\"b\"><v>2</v></c></row>")),
         ErrorCode::MalformedXml},
        {"bad date",
         withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"1\"><c r=\"A1\" t=\"d\"><v>1800-01-01</v></c></row>")),
         ErrorCode::MalformedXml},
        {"unknown cell type",
         withPart(good, "xl/worksheets/sheet1.xml", sheet("<row r=\"1\"><c r=\"A1\" t=\"q\"><v>1</v></c></row>")),
         ErrorCode::MalformedXml},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        xlsx::Error error;
        const auto book = openParts(dir, c.parts, &error);
        // A fault of one worksheet, in its part or in its entry naming none,
        // fails that sheet alone: the workbook opens and the sheet says why
        // it cannot be read.
        if (book) {
            ASSERT_GE(book->worksheetCount(), 1);
            error = book->worksheet(0)->readError();
        }
        // rfind(prefix, 0) == 0 tests whether the text starts with the prefix. A fault counts as
        // sheet-level when it names a worksheet part or its message begins with a sheet name, as
        // for a sheet whose relationship is missing.
        const bool sheetFault =
            error.part.rfind("xl/worksheets/", 0) == 0 || error.message.rfind("sheet \"", 0) == 0;
        // The workbook must open exactly for sheet-level faults and must fail for every other
        // case.
        EXPECT_EQ(book != nullptr, sheetFault) << error.toString();
        EXPECT_EQ(error.code, c.code) << error.toString();
        EXPECT_FALSE(error.message.empty());
    }
}

TEST(EngineOpen, ContainerFaultsFailCleanly)
{
    // The archive is read back as raw bytes so the truncated case cuts a real zip.
    const Parts good = bookParts({{"S", "", "", ""}}, {});
    ScratchDir dir;
    writeZip(dir / "good.xlsx", good);
    std::string zip;
    {
        std::ifstream in(dir / "good.xlsx", std::ios::binary);
        // istreambuf_iterator copies every byte unchanged, including NULs, which the truncated
        // case needs.
        zip.assign(std::istreambuf_iterator<char>(in), {});
    }
    struct Case {
        const char* label;
        std::string bytes;
        ErrorCode code;
    };
    const Case kCases[] = {
        {"empty file", "", ErrorCode::NotZip},
        {"text file", "host,address\ngw,10.0.0.1\n", ErrorCode::NotZip},
        {"compound document", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(4088, '\0'),
         ErrorCode::Encrypted},
        {"truncated", zip.substr(0, zip.size() / 2), ErrorCode::NotZip},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        const fs::path path = dir / "bad.xlsx";
        // The temporary stream is flushed and closed at the end of this statement, before open
        // reads the file.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        xlsx::Error error;
        EXPECT_FALSE(xlsx::Workbook::open(path.string(), &error));
        EXPECT_EQ(error.code, c.code) << error.toString();
    }
    xlsx::Error error;
    // A path that does not exist is an Io error, not NotZip.
    EXPECT_FALSE(xlsx::Workbook::open((dir / "missing.xlsx").string(), &error));
    EXPECT_EQ(error.code, ErrorCode::Io) << error.toString();
}

TEST(EngineOpen, DuplicateEntryNamesAreRefused)
{
    // Zip writers refuse duplicates, so the second entry is written under a
    // stand-in name of the same length and renamed in the bytes.
    const std::string standIn = "xl/worksheets/sheet#.xml";
    // The second variant differs only in letter case, so duplicates must be detected regardless of
    // case.
    for (const std::string second : {"xl/worksheets/sheet1.xml", "XL/Worksheets/Sheet1.xml"}) {
        SCOPED_TRACE(second);
        ScratchDir dir;
        Parts parts = bookParts({{"S", "", "", ""}}, {});
        parts.emplace_back(standIn, sheetXml({"S", "<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>", "", ""}));
        const fs::path path = dir / "dup.xlsx";
        writeZip(path, parts);
        std::ifstream in(path, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        // Closes the reader before the same file is rewritten below.
        in.close();
        // The added name has the same length as each replacement, so every offset and length in
        // the archive stays valid. Entry names appear in more than one header, so every occurrence
        // is rewritten, and search resumes at the replaced text, which no longer matches.
        for (size_t at = bytes.find(standIn); at != std::string::npos; at = bytes.find(standIn, at)) {
            bytes.replace(at, standIn.size(), second);
        }
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        xlsx::Error error;
        EXPECT_FALSE(xlsx::Workbook::open(path.string(), &error));
        EXPECT_EQ(error.code, ErrorCode::DuplicateEntry) << error.toString();
    }
}

TEST(EngineOpen, OpeningIsLimitedByWhatItSpendsNotByHowWellAFileCompresses)
{
    // Blanks deflate about a thousand to one, far past what any ratio rule
    // would let through, as sheets of repeated rows do.
    const std::string padding(4 << 20, ' ');
    // Each sheet carries 4 << 20 = 4194304 spaces, so the two sheets inflate to about 8 MiB
    // together.
    const Parts repetitive = bookParts({{"S", "", padding, ""}, {"T", "", padding, ""}}, {});
    std::string nested;
    for (int i = 0; i < 300; ++i) {
        nested += "<x:extra xmlns:x=\"urn:x\">";
    }
    for (int i = 0; i < 300; ++i) {
        nested += "</x:extra>";
    }
    // 300 nested elements exceed the default depth limit of 256, so this fails under default
    // options.
    const Parts deep = bookParts({{"S", "", nested, ""}}, {});
    // A limit met in one sheet's part fails that sheet alone; the others
    // are read as usual.
    struct Case {
        const char* label;
        const Parts* parts;
        void (*limit)(xlsx::OpenOptions&);
        // Compared as substrings of each sheet's readError message.
        std::vector<std::string> sheetFaults;  // per sheet, empty when it reads; all empty when the open fails
        const char* openFault;                 // empty when the workbook opens
    };
    const std::string partLimit = "zip entry inflates beyond the size limit of 1048576 bytes";
    // With a 1048576-byte part limit, each padded sheet fails on its own. With a 6291456-byte
    // total, the first sheet's roughly 4 MiB fits and the second pushes the total past the limit,
    // so only sheet two fails. The entry limit is checked for the whole archive, so that case
    // fails the open with no sheets.
    const Case kCases[] = {
        {"defaults: a repetitive sheet opens", &repetitive, [](xlsx::OpenOptions&) {}, {"", ""}, ""},
        {"one entry past its limit", &repetitive, [](xlsx::OpenOptions& o) { o.maxPartSize = 1 << 20; },
         {partLimit, partLimit}, ""},
        {"the entries together past theirs", &repetitive,
         [](xlsx::OpenOptions& o) { o.maxTotalInflated = 6 << 20; },
         {"", "the workbook's entries inflate beyond the total limit of 6291456 bytes"}, ""},
        {"nesting past the depth limit", &deep, [](xlsx::OpenOptions&) {}, {"XML nests deeper than 256 elements"},
         ""},
        {"more entries than allowed", &repetitive, [](xlsx::OpenOptions& o) { o.maxEntries = 3; }, {},
         "more than the limit of 3"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        xlsx::OpenOptions options;
        c.limit(options);
        xlsx::Error error;
        const auto book = openParts(dir, *c.parts, &error, options);
        const std::string openFault = c.openFault;
        // Whether the workbook opens must match whether an open fault is expected.
        ASSERT_EQ(book != nullptr, openFault.empty()) << error.toString();
        if (!book) {
            EXPECT_EQ(error.code, ErrorCode::LimitExceeded);
            EXPECT_NE(error.message.find(openFault), std::string::npos) << error.message;
            continue;
        }
        // Every listed sheet must be present, including the ones that fail, so a limit hit in one
        // sheet never removes it from the workbook.
        ASSERT_EQ(static_cast<size_t>(book->worksheetCount()), c.sheetFaults.size());
        for (size_t i = 0; i < c.sheetFaults.size(); ++i) {
            const xlsx::Error& fault = book->worksheet(static_cast<int32_t>(i))->readError();
            if (c.sheetFaults[i].empty()) {
                // Sheets without an expected fault must read with an ok error, showing that a
                // limit met in another sheet does not spread.
                EXPECT_TRUE(fault.ok()) << fault.toString();
            } else {
                EXPECT_EQ(fault.code, ErrorCode::LimitExceeded);
                EXPECT_NE(fault.message.find(c.sheetFaults[i]), std::string::npos) << fault.message;
            }
        }
    }
}

}  // namespace
