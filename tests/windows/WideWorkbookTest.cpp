// A workbook named in Chinese, with spaces, opened and saved by the engine
// through Windows' wide calls while another program holds it open, as Excel
// holds the workbook it shows.

#include "platform/windows/WidePath.h"
#include "xlsx/Workbook.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <windows.h>

namespace fs = std::filesystem;

namespace {

class ChineseNamedWorkbook : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fs::temp_directory_path() / fs::u8path("网络 设备 " + std::to_string(GetCurrentProcessId()));
        fs::create_directories(m_folder);
        m_path = (m_folder / fs::u8path("主机 清单 (二).xlsx")).u8string();
        fs::copy_file(fs::u8path(VELMORA_SOURCE_DIR "/tests/fixtures/libreoffice/lo_sheets_cjk.xlsx"),
                      fs::u8path(m_path), fs::copy_options::overwrite_existing);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    fs::path m_folder;
    std::string m_path;
};

TEST_F(ChineseNamedWorkbook, OpensAndSavesWhileAnotherProgramHoldsIt)
{
    // Excel's own open: read and write, shared for reading only.
    HANDLE excel = CreateFileW(windows::widePath(m_path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(excel, INVALID_HANDLE_VALUE);
    xlsx::Error error;
    std::unique_ptr<xlsx::Workbook> book = xlsx::Workbook::open(m_path, &error);
    ASSERT_TRUE(book) << error.message << " (" << error.part << ")";
    ASSERT_GE(book->worksheetCount(), 1);
    EXPECT_EQ(book->worksheet(0)->name(), "主机列表");

    const std::string dated = (m_folder / fs::u8path("主机 清单 (二)-20260101.xlsx")).u8string();
    const xlsx::Error saved = book->saveAs(dated);
    EXPECT_TRUE(saved.ok()) << saved.message;
    book.reset();
    CloseHandle(excel);

    std::unique_ptr<xlsx::Workbook> copy = xlsx::Workbook::open(dated, &error);
    ASSERT_TRUE(copy) << error.message;
    EXPECT_EQ(copy->worksheetCount(), xlsx::Workbook::open(m_path, &error)->worksheetCount());
}

}  // namespace
