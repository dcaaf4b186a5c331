#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// An .xlsx engine that reads cell values, paints cell fills and writes the
// workbook back with everything it did not touch kept as it was. Not
// thread-safe: one thread at a time per workbook.
namespace xlsx {

// The sheet grid of the file format: A1 to XFD1048576.
constexpr int32_t kMaxRows = 1048576;
constexpr int32_t kMaxColumns = 16384;

enum class ErrorCode {
    None = 0,
    Io,               // the file cannot be read, or the copy cannot be written
    NotZip,           // not a zip container, or a damaged one
    Encrypted,        // a password-protected workbook, or encrypted zip entries
    LimitExceeded,    // an entry inflates beyond the size cap or the ratio limit
    DuplicateEntry,   // two entry names that differ only by letter case
    MissingPart,      // a part the workbook needs is absent
    MalformedXml,     // not well-formed, or breaks a rule of the format
    ForbiddenDtd,     // a DTD or entity declaration
    BadReference,     // a cell or row reference outside A1:XFD1048576
    IndexOutOfRange,  // a shared string or cell format index that does not exist
    Unsupported,      // a content type, namespace or encoding this engine cannot read
    InvalidArgument,  // a caller's row, column or colour outside its range
    Cancelled,        // the caller's cancel flag was raised before the open or save was done
};

// What went wrong and where: the zip entry and the byte offset inside its
// inflated text, when the fault lies in one.
struct Error {
    ErrorCode code = ErrorCode::None;
    std::string message;
    std::string part;
    int64_t offset = -1;

    bool ok() const { return code == ErrorCode::None; }
    // "message (part, offset N)"
    std::string toString() const;
};

enum class ValueType : uint8_t { Empty, Text, Number, Boolean, Error };

// A cell's value as the spreadsheet application reports it: shared strings,
// inline strings and formula string results are text; numbers and dates are
// numbers (ISO dates become serial numbers of the workbook's date system).
struct CellValue {
    ValueType type = ValueType::Empty;
    std::string_view text;  // Text, or the error code such as "#N/A"; valid while the workbook lives
    double number = 0.0;    // Number; Boolean as 0 or 1
};

struct CellRange {
    int32_t firstRow = 1;
    int32_t firstColumn = 1;
    int32_t rowCount = 1;
    int32_t columnCount = 1;

    // A whole sheet has more cells than a 32-bit count can hold.
    int64_t area() const { return int64_t{rowCount} * columnCount; }
};

struct CellPosition {
    int32_t row = 0;
    int32_t column = 0;
    bool operator==(const CellPosition& o) const { return row == o.row && column == o.column; }
};

// Limits applied while inflating zip entries, before any of their content is
// trusted.
struct OpenOptions {
    uint64_t maxPartSize = uint64_t{1} << 30;
    // Inflated-to-compressed ratio above which an entry is treated as a zip
    // bomb; entries that stay under ratioExemptSize are too small to matter.
    uint64_t maxExpansionRatio = 100;
    uint64_t ratioExemptSize = uint64_t{1} << 20;
    // When set, raising the flag (from any thread) stops the open within
    // milliseconds with ErrorCode::Cancelled. Looked at only while open()
    // runs.
    const std::atomic<bool>* cancel = nullptr;
};

struct SaveOptions {
    // When set, raising the flag (from any thread) stops the save within
    // milliseconds with ErrorCode::Cancelled; the target is then left as it
    // was and no temporary file remains. Looked at only while saveAs() runs.
    const std::atomic<bool>* cancel = nullptr;
};

class WorkbookData;
class SheetData;

class Worksheet {
public:
    ~Worksheet();
    Worksheet(const Worksheet&) = delete;
    Worksheet& operator=(const Worksheet&) = delete;

    const std::string& name() const;
    // Rows and columns are 1-based; outside the grid a cell is empty.
    CellValue value(int32_t row, int32_t column) const;
    bool holdsText(int32_t row, int32_t column) const;
    // The cells holding a value or a cell format other than 0, with every
    // stored row widening the row span; A1 alone for an empty sheet.
    CellRange usedRange() const;
    // Every stored cell within rows 1..lastRow and columns 1..lastColumn,
    // column by column and top to bottom within a column.
    std::vector<CellPosition> storedCellsColumnMajor(int32_t lastRow, int32_t lastColumn) const;
    // Gives the cell a solid fill of palette entry colorIndex (1..56, the
    // file's indexed colour colorIndex + 7: 2 is white, 3 red), replacing
    // any earlier fill and keeping the rest of its formatting.
    Error setFillColorIndex(int32_t row, int32_t column, int colorIndex);

private:
    friend class Workbook;
    Worksheet(WorkbookData& book, std::unique_ptr<SheetData> data);
    WorkbookData& m_book;
    std::unique_ptr<SheetData> m_data;
};

class Workbook {
public:
    // Null on failure, with *error saying why (error may be null).
    static std::unique_ptr<Workbook> open(const std::string& path, Error* error,
                                          const OpenOptions& options = {});
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // Worksheets in tab order; chart and dialog sheets are not worksheets.
    int32_t worksheetCount() const;
    Worksheet* worksheet(int32_t index);  // 0-based; null when out of range
    const Worksheet* worksheet(int32_t index) const;

    // Writes the workbook to path through a temporary file in the same folder
    // that is renamed into place, so the path never holds a partial file.
    // The opened file may be the target.
    Error saveAs(const std::string& path, const SaveOptions& options = {});

private:
    Workbook();
    std::unique_ptr<WorkbookData> m_data;
    std::vector<std::unique_ptr<Worksheet>> m_sheets;
};

}  // namespace xlsx
