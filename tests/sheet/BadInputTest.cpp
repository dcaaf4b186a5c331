// Damaged and hostile files: opening fails with a reason, nothing is written,
// nothing crashes (the sanitizer build runs these too).

#include "sheet/NorvennExcelFile.h"
#include "tests/sheet/FixtureSupport.h"
#include "xlsx/Workbook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

namespace {

using xlsx::ErrorCode;

// Where the fault lies: a fault of the workbook as a whole fails the open; a
// fault in one worksheet's part fails that sheet alone, when it is used.
enum class Where { Workbook, Sheet };

struct Case {
    const char* file;
    Where where;
    std::initializer_list<ErrorCode> accepted;  // the codes that name this fault
};

bool names(const Case& c, const xlsx::Error& error)
{
    return std::find(c.accepted.begin(), c.accepted.end(), error.code) != c.accepted.end() && !error.message.empty();
}

const Case kCases[] = {
    // Not a workbook container at all
    {"not_a_zip.xlsx", Where::Workbook, {ErrorCode::NotZip}},
    {"empty.xlsx", Where::Workbook, {ErrorCode::NotZip}},
    {"truncated.xlsx", Where::Workbook, {ErrorCode::NotZip}},
    {"password_protected.xlsx", Where::Workbook, {ErrorCode::Encrypted}},
    {"encrypted_entries.xlsx", Where::Workbook, {ErrorCode::Encrypted}},
    // Parts missing or not well-formed
    {"no_content_types.xlsx", Where::Workbook, {ErrorCode::MissingPart}},
    {"no_package_rels.xlsx", Where::Workbook, {ErrorCode::MissingPart}},
    {"no_workbook_part.xlsx", Where::Workbook, {ErrorCode::MissingPart}},
    {"no_sheet_part.xlsx", Where::Sheet, {ErrorCode::MissingPart}},
    {"no_shared_strings_part.xlsx", Where::Workbook, {ErrorCode::MissingPart, ErrorCode::IndexOutOfRange}},
    {"no_sheets.xlsx", Where::Workbook, {ErrorCode::MissingPart, ErrorCode::MalformedXml, ErrorCode::Unsupported}},
    {"malformed_sheet.xlsx", Where::Sheet, {ErrorCode::MalformedXml}},
    {"malformed_workbook.xlsx", Where::Workbook, {ErrorCode::MalformedXml}},
    {"malformed_shared_strings.xlsx", Where::Workbook, {ErrorCode::MalformedXml}},
    {"malformed_styles.xlsx", Where::Workbook, {ErrorCode::MalformedXml}},
    {"binary_workbook.xlsb", Where::Workbook, {ErrorCode::Unsupported}},
    {"strict_unreadable.xlsx",
     Where::Workbook,
     {ErrorCode::Unsupported, ErrorCode::MalformedXml, ErrorCode::MissingPart}},
    // Hostile archives: inflation limits, names differing only by case
    {"zip_bomb.xlsx", Where::Sheet, {ErrorCode::LimitExceeded}},
    {"declared_size_lie.xlsx", Where::Sheet, {ErrorCode::NotZip, ErrorCode::LimitExceeded}},
    {"declared_size_small.xlsx", Where::Sheet, {ErrorCode::NotZip, ErrorCode::LimitExceeded}},
    {"duplicate_name_case.xlsx", Where::Workbook, {ErrorCode::DuplicateEntry}},
    {"duplicate_name_exact.xlsx", Where::Workbook, {ErrorCode::DuplicateEntry, ErrorCode::NotZip}},
    // Hostile XML: declarations are refused, never expanded or fetched
    {"dtd_in_sheet.xlsx", Where::Sheet, {ErrorCode::ForbiddenDtd}},
    {"entity_expansion.xlsx", Where::Workbook, {ErrorCode::ForbiddenDtd}},
    {"external_entity.xlsx", Where::Workbook, {ErrorCode::ForbiddenDtd}},
    // References and indices outside what exists
    {"ref_column_beyond.xlsx", Where::Sheet, {ErrorCode::BadReference}},
    {"ref_row_beyond.xlsx", Where::Sheet, {ErrorCode::BadReference}},
    {"ref_row_element_beyond.xlsx", Where::Sheet, {ErrorCode::BadReference}},
    {"ref_garbage.xlsx", Where::Sheet, {ErrorCode::BadReference, ErrorCode::MalformedXml}},
    {"ref_huge_row.xlsx", Where::Sheet, {ErrorCode::BadReference}},
    {"string_index_beyond.xlsx", Where::Sheet, {ErrorCode::IndexOutOfRange}},
    {"string_index_negative.xlsx", Where::Sheet, {ErrorCode::IndexOutOfRange}},
    {"string_index_text.xlsx", Where::Sheet, {ErrorCode::IndexOutOfRange, ErrorCode::MalformedXml}},
    {"style_index_beyond.xlsx", Where::Sheet, {ErrorCode::IndexOutOfRange}},
    {"style_index_negative.xlsx", Where::Sheet, {ErrorCode::IndexOutOfRange}},
};

fixtures::fs::path broken(const char* file)
{
    return fixtures::generatedDir() / "broken" / file;
}

TEST(BadInput, EngineNamesTheFault)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        xlsx::Error error;
        const auto workbook = xlsx::Workbook::open(broken(c.file).string(), &error);
        if (c.where == Where::Workbook) {
            EXPECT_EQ(workbook, nullptr);
            EXPECT_TRUE(names(c, error)) << "code " << static_cast<int>(error.code) << ": " << error.toString();
            continue;
        }
        ASSERT_NE(workbook, nullptr) << error.toString();
        ASSERT_GE(workbook->worksheetCount(), 1);
        xlsx::Worksheet* sheet = workbook->worksheet(0);
        const xlsx::Error& fault = sheet->readError();
        EXPECT_TRUE(names(c, fault)) << "code " << static_cast<int>(fault.code) << ": " << fault.toString();
        // Nothing half-read is left to sweep or paint.
        EXPECT_TRUE(sheet->storedCellsColumnMajor(xlsx::kMaxRows, xlsx::kMaxColumns).empty());
        EXPECT_EQ(sheet->value(1, 1).type, xlsx::ValueType::Empty);
        EXPECT_EQ(sheet->setFillColorIndex(1, 1, 3).code, fault.code);
    }
}

TEST(BadInput, WrapperFailsAndWritesNothing)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        const auto copy = fixtures::datedCopy(broken(c.file), dir.path());
        const std::string original = readFile(copy);
        NorvennExcelFile excel;
        ASSERT_TRUE(excel.StartServer());
        if (c.where == Where::Workbook) {
            const ExcelResult opened = excel.OpenWorkbook(copy.string());
            EXPECT_FALSE(opened);
            EXPECT_FALSE(opened.message.empty());
            EXPECT_EQ(excel.SheetCount(), 0);
            excel.CloseWorkbook(true);
        } else {
            // Listed, and refused when ticked, saying why.
            ASSERT_TRUE(succeeded(excel.OpenWorkbook(copy.string())));
            EXPECT_EQ(excel.SheetCount(), 1);
            EXPECT_FALSE(excel.SheetName(1).empty());
            const ExcelResult selected = excel.SelectSheet(1);
            EXPECT_FALSE(selected);
            EXPECT_NE(selected.message.find("cannot read sheet"), std::string::npos) << selected.message;
            excel.CloseWorkbook(false);
        }
        EXPECT_FALSE(excel.SelectSheet(1));
        excel.StopServer();
        EXPECT_EQ(dir.entries(), std::vector<std::string>{copy.filename().string()});
        EXPECT_EQ(readFile(copy), original);
    }
}

// A failed open closes the workbook that was open before it; saving the old
// path afterwards must not write a half-known workbook over it.
TEST(BadInput, FailedOpenLeavesEarlierCopyAlone)
{
    TempDir dir;
    const auto good = fixtures::datedCopy(fixtures::generatedDir() / "readable" / "celltext.xlsx", dir.path());
    const auto bad = fixtures::datedCopy(broken("malformed_workbook.xlsx"), dir.path());
    const std::string goodBytes = readFile(good);
    NorvennExcelFile excel;
    ASSERT_TRUE(succeeded(excel.OpenWorkbook(good.string())));
    ASSERT_TRUE(excel.SelectSheet(1));
    excel.MarkCellUnreachable(1, 1);
    EXPECT_FALSE(excel.OpenWorkbook(bad.string()));
    EXPECT_FALSE(excel.CellHoldsText(1, 1));
    excel.CloseWorkbook(true);
    EXPECT_EQ(readFile(good), goodBytes);
    EXPECT_EQ(dir.entries().size(), 2u);
}

}  // namespace
