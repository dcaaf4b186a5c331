// Damaged and hostile files: opening fails with a reason, nothing is written,
// nothing crashes (the sanitizer build runs these too).

#include "FixtureSupport.h"
#include "NorvennExcelFile.h"
#include "Workbook.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

namespace {

using xlsx::ErrorCode;

struct Case {
    const char* file;
    std::initializer_list<ErrorCode> accepted;  // the codes that name this fault
};

const Case kCases[] = {
    // Not a workbook container at all
    {"not_a_zip.xlsx", {ErrorCode::NotZip}},
    {"empty.xlsx", {ErrorCode::NotZip}},
    {"truncated.xlsx", {ErrorCode::NotZip}},
    {"password_protected.xlsx", {ErrorCode::Encrypted}},
    {"encrypted_entries.xlsx", {ErrorCode::Encrypted}},
    // Parts missing or not well-formed
    {"no_content_types.xlsx", {ErrorCode::MissingPart}},
    {"no_package_rels.xlsx", {ErrorCode::MissingPart}},
    {"no_workbook_part.xlsx", {ErrorCode::MissingPart}},
    {"no_sheet_part.xlsx", {ErrorCode::MissingPart}},
    {"no_shared_strings_part.xlsx", {ErrorCode::MissingPart, ErrorCode::IndexOutOfRange}},
    {"no_sheets.xlsx", {ErrorCode::MissingPart, ErrorCode::MalformedXml, ErrorCode::Unsupported}},
    {"malformed_sheet.xlsx", {ErrorCode::MalformedXml}},
    {"malformed_workbook.xlsx", {ErrorCode::MalformedXml}},
    {"malformed_shared_strings.xlsx", {ErrorCode::MalformedXml}},
    {"malformed_styles.xlsx", {ErrorCode::MalformedXml}},
    {"binary_workbook.xlsb", {ErrorCode::Unsupported}},
    {"strict_unreadable.xlsx", {ErrorCode::Unsupported, ErrorCode::MalformedXml, ErrorCode::MissingPart}},
    // Hostile archives: inflation limits, names differing only by case
    {"zip_bomb.xlsx", {ErrorCode::LimitExceeded}},
    {"declared_size_lie.xlsx", {ErrorCode::NotZip, ErrorCode::LimitExceeded}},
    {"declared_size_small.xlsx", {ErrorCode::NotZip, ErrorCode::LimitExceeded}},
    {"duplicate_name_case.xlsx", {ErrorCode::DuplicateEntry}},
    {"duplicate_name_exact.xlsx", {ErrorCode::DuplicateEntry, ErrorCode::NotZip}},
    // Hostile XML: declarations are refused, never expanded or fetched
    {"dtd_in_sheet.xlsx", {ErrorCode::ForbiddenDtd}},
    {"entity_expansion.xlsx", {ErrorCode::ForbiddenDtd}},
    {"external_entity.xlsx", {ErrorCode::ForbiddenDtd}},
    // References and indices outside what exists
    {"ref_column_beyond.xlsx", {ErrorCode::BadReference}},
    {"ref_row_beyond.xlsx", {ErrorCode::BadReference}},
    {"ref_row_element_beyond.xlsx", {ErrorCode::BadReference}},
    {"ref_garbage.xlsx", {ErrorCode::BadReference, ErrorCode::MalformedXml}},
    {"ref_huge_row.xlsx", {ErrorCode::BadReference}},
    {"string_index_beyond.xlsx", {ErrorCode::IndexOutOfRange}},
    {"string_index_negative.xlsx", {ErrorCode::IndexOutOfRange}},
    {"string_index_text.xlsx", {ErrorCode::IndexOutOfRange, ErrorCode::MalformedXml}},
    {"style_index_beyond.xlsx", {ErrorCode::IndexOutOfRange}},
    {"style_index_negative.xlsx", {ErrorCode::IndexOutOfRange}},
};

fixtures::fs::path broken(const char* file) { return fixtures::generatedDir() / "broken" / file; }

TEST(BadInput, EngineNamesTheFault)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        xlsx::Error error;
        const auto workbook = xlsx::Workbook::open(broken(c.file).string(), &error);
        EXPECT_EQ(workbook, nullptr);
        EXPECT_TRUE(std::find(c.accepted.begin(), c.accepted.end(), error.code) != c.accepted.end())
            << "code " << static_cast<int>(error.code) << ": " << error.toString();
        EXPECT_FALSE(error.message.empty());
    }
}

TEST(BadInput, WrapperFailsAndWritesNothing)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        const auto copy = fixtures::datedCopy(broken(c.file), dir.path());
        const std::string original = fixtures::readBytes(copy);
        NorvennExcelFile excel;
        ASSERT_TRUE(excel.StartServer());
        EXPECT_FALSE(excel.OpenWorkbook(copy.string()));
        EXPECT_FALSE(excel.LastError().empty());
        EXPECT_EQ(excel.SheetCount(), 0);
        EXPECT_FALSE(excel.SelectSheet(1));
        excel.CloseWorkbook(true);
        excel.StopServer();
        EXPECT_EQ(dir.entries(), std::vector<std::string>{copy.filename().string()});
        EXPECT_EQ(fixtures::readBytes(copy), original);
    }
}

// A failed open closes the workbook that was open before it; saving the old
// path afterwards must not write a half-known workbook over it.
TEST(BadInput, FailedOpenLeavesEarlierCopyAlone)
{
    TempDir dir;
    const auto good = fixtures::datedCopy(fixtures::generatedDir() / "readable" / "celltext.xlsx", dir.path());
    const auto bad = fixtures::datedCopy(broken("malformed_sheet.xlsx"), dir.path());
    const std::string goodBytes = fixtures::readBytes(good);
    NorvennExcelFile excel;
    ASSERT_TRUE(excel.OpenWorkbook(good.string())) << excel.LastError();
    ASSERT_TRUE(excel.SelectSheet(1));
    excel.MarkCellUnreachable(1, 1);
    EXPECT_FALSE(excel.OpenWorkbook(bad.string()));
    EXPECT_FALSE(excel.CellHoldsText(1, 1));
    excel.CloseWorkbook(true);
    EXPECT_EQ(fixtures::readBytes(good), goodBytes);
    EXPECT_EQ(dir.entries().size(), 2u);
}

}  // namespace
