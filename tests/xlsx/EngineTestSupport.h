#pragma once

#include "tests/support/TempDir.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Workbooks built part by part, so a test states exactly the XML the engine
// meets; and the raw view of a zip that byte-for-byte checks need.
namespace enginetest {

namespace fs = std::filesystem;

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kStrictMainNs = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr const char* kStrictRelNs = "http://purl.oclc.org/ooxml/officeDocument/relationships";

// The engine tests' name for the shared per-test folder.
using ScratchDir = ::TempDir;

// Zip entries in archive order: name and content.
using Parts = std::vector<std::pair<std::string, std::string>>;

struct ZipOptions {
    bool store = false;  // no compression at all
};
void writeZip(const fs::path& path, const Parts& parts, const ZipOptions& options = {});

struct SheetInput {
    std::string name;
    std::string sheetData;  // what goes inside <sheetData>
    std::string before;     // elements before <sheetData>
    std::string after;      // elements after </sheetData>
};

// A cell format table with a few distinct formats: 0 plain, 1 a date, 2
// bold blue with a yellow fill, a border, alignment and protection, 3 a
// percentage.
extern const char* const kStyles;

std::string sheetXml(const SheetInput& sheet, const std::string& ns = kMainNs);
std::string sharedStringsXml(const std::vector<std::string>& items, const std::string& ns = kMainNs);
// A complete workbook: content types, relationships, workbook, worksheets,
// shared strings (when given) and styles (when not empty).
Parts bookParts(const std::vector<SheetInput>& sheets, const std::vector<std::string>& sharedStrings,
                const std::string& styles = kStyles);
// The same with one part's text replaced (or removed when text is empty).
Parts withPart(Parts parts, const std::string& name, const std::string& text);
std::string partText(const Parts& parts, const std::string& name);

struct RawEntry {
    int32_t method = 0;
    std::string compressed;  // the entry's bytes as stored
    uint32_t crc = 0;
};
std::map<std::string, RawEntry> rawEntries(const fs::path& zip);
std::vector<std::string> entryNames(const fs::path& zip);
std::string entryText(const fs::path& zip, const std::string& name);

}  // namespace enginetest
