#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// The engine's shared vocabulary: errors, cell values and positions, and the
// options an open or a save takes. Every layer of the engine (zip, XML,
// model, writer) speaks it; Workbook.h is the face callers use.
namespace xlsx {

// The sheet grid of the file format: A1 to XFD1048576.
constexpr int32_t kMaxRows = 1048576;
constexpr int32_t kMaxColumns = 16384;

enum class ErrorCode {
    None = 0,
    Io,               // the file cannot be read, or the copy cannot be written
    NotZip,           // not a zip container, or a damaged one
    Encrypted,        // a password-protected workbook, or encrypted zip entries
    LimitExceeded,    // the file needs more than a limit of OpenOptions allows
    DuplicateEntry,   // two entry names that differ only by letter case
    MissingPart,      // a part the workbook needs is absent
    MalformedXml,     // not well-formed, or breaks a rule of the format
    ForbiddenDtd,     // a DTD or entity declaration
    BadReference,     // a cell or row reference outside A1:XFD1048576
    IndexOutOfRange,  // a shared string or cell format index that does not exist
    Unsupported,      // a content type, namespace or encoding this engine cannot read
    InvalidArgument,  // a caller's row, column or colour outside its range
    Cancelled,        // the caller's cancel flag was raised before the open or save was done
    SourceChanged,    // the opened file was changed or replaced since it was opened; nothing was written
    NotFlushed,       // the copy is in place, but its folder could not be flushed to disk
};

// What went wrong and where: the zip entry and the byte offset inside its
// inflated text, when the fault lies in one.
struct Error {
    ErrorCode code = ErrorCode::None;
    std::string message;
    std::string part;
    int64_t offset = -1;
    // The errno of the system call that failed (0 when none did), so that a
    // front end can say in its own words what the system refused.
    int systemError = 0;

    bool ok() const { return code == ErrorCode::None; }
    // "message (part, offset N)"
    std::string toString() const;
};

enum class ValueType : uint8_t { Empty, Text, Number, Boolean, Error };

// A sheet's tab as workbook.xml's state attribute gives it: a hidden sheet
// can be shown again from the spreadsheet program's menu, a very hidden one
// only by a macro or an edit of the file. Any other value, or none, is a
// visible tab, as the applications read it.
enum class SheetState : uint8_t { Visible, Hidden, VeryHidden };

// A cell's value as the spreadsheet application reports it: shared strings,
// inline strings and formula string results are text; numbers and dates are
// numbers (ISO dates become serial numbers of the workbook's date system).
struct CellValue {
    ValueType type = ValueType::Empty;
    std::string_view text;  // Text, or the error code such as "#N/A"; valid while the workbook lives
    double number = 0.0;    // Number; Boolean as 0 or 1
};

// "B3" for row 3, column 2: the A1 reference of a cell (columns A..Z, AA..ZZ,
// AAA..XFD).
std::string cellReference(int32_t row, int32_t column);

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

// A cell whose formula has no stored result and is not of the kind the
// engine computes (see Formula.h): it reads as empty, and why is said.
struct UncomputedFormula {
    int32_t row = 0;
    int32_t column = 0;
    std::string reason;
};

// Elements open at once in a part the engine parses, as libxml2 allows by
// default; the parts read here nest ten deep at most.
constexpr size_t kMaxXmlDepth = 256;

// Limits on what opening a workbook may spend, checked as the work is done
// (while inflating, before the memory is taken), never on what the file
// declares of itself. They are far above what real workbooks need: a sheet
// of hundreds of megabytes of XML opens, and a hostile file is stopped once
// it has cost this much and no more.
struct OpenOptions {
    // Bytes one zip entry may inflate to. Cell positions are kept as 32-bit
    // offsets into their part, which caps this below 4 GiB whatever is asked.
    uint64_t maxPartSize = uint64_t{1} << 30;
    // Bytes all the entries read while opening may inflate to together.
    uint64_t maxTotalInflated = uint64_t{4} << 30;
    // Entries the zip directory may list.
    uint64_t maxEntries = 100000;
    // When set, raising the flag (from any thread) stops the open within
    // milliseconds with ErrorCode::Cancelled. Looked at only while open()
    // runs.
    const std::atomic<bool>* cancel = nullptr;
    // When not empty, only the worksheets named here are read, each part
    // inflating to at most its own figure (and maxPartSize); the others are
    // listed but not read, and say so in their readError. A caller that
    // needs a few cells of some sheets pays for those sheets alone.
    std::map<std::string, uint64_t> sheetPartLimits;
};

struct SaveOptions {
    // When set, raising the flag (from any thread) stops the save within
    // milliseconds with ErrorCode::Cancelled; the target is then left as it
    // was and no temporary file remains. Looked at only while saveAs() runs.
    const std::atomic<bool>* cancel = nullptr;
};

}  // namespace xlsx
