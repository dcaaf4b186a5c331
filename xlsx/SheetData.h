#pragma once

#include "xlsx/PullReader.h"
#include "xlsx/Splice.h"
#include "xlsx/StringPool.h"
#include "xlsx/Types.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

// One stored <c>: where it sits in the part and what it holds. Kept small
// because a large sheet has millions of them.
struct CellRecord {
    uint32_t row = 0;
    uint16_t column = 0;
    ValueType type = ValueType::Empty;
    bool ownText = false;  // text in the sheet's own pool, not the shared strings
    uint32_t style = 0;
    uint32_t offset = 0;  // of the element's '<'
    union {
        double number;
        uint32_t text;  // index in the shared strings or the sheet's own pool
    } value{0.0};
};

// A cell with a formula and no stored result (see Formula.h), in sheet
// order. Own: its formula text is text; Shared: it belongs to shared
// formula group text (the si attribute); Array and DataTable formulas are
// not computed.
struct PendingFormula {
    enum class Kind : uint8_t { Own, Shared, Array, DataTable };
    uint32_t row = 0;
    uint16_t column = 0;
    Kind kind = Kind::Own;
    uint32_t text = 0;
};

// The first cell of a shared formula group, which holds the group's text.
struct SharedFormula {
    uint32_t row = 0;
    uint16_t column = 0;
    uint32_t text = 0;  // in the sheet's own pool
};

struct RowRecord {
    uint32_t row = 0;
    uint32_t offset = 0;
    uint32_t style = 0;      // the row's own format when it has one, else 0
    uint32_t firstCell = 0;  // index of its first cell in SheetData::cells
    uint32_t cellCount = 0;
};

struct ColumnStyle {
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t style = 0;
};

// What reading a worksheet needs from the rest of the workbook.
struct SheetContext {
    uint32_t sharedStringCount = 0;
    uint32_t cellFormatCount = 1;
    bool date1904 = false;
    const std::atomic<bool>* cancel = nullptr;  // the open's (see OpenOptions)
};

class SheetData {
public:
    std::string sheetName;
    SheetState state = SheetState::Visible;
    std::string partName;
    size_t entryIndex = 0;
    // Why this worksheet could not be read; it then holds no cells, and the
    // rest of the workbook is read as if it were empty.
    Error readError;
    // The bytes its part inflated to when it was read; 0 when it was not.
    uint64_t partSize = 0;
    // The highest cell format index its cells, rows and columns name,
    // whether the format exists or not, as far as the part was read.
    uint32_t highestNamedFormat = 0;

    bool read(std::string_view text, const SheetContext& context, Error& error);

    // The formulas without a stored result, and the shared formula groups
    // whose first cell has none. Once computed (SheetFormulas.h), a result
    // takes the cell's place as its value; the formulas not computed are
    // listed with why.
    const std::vector<PendingFormula>& pendingFormulas() const { return m_pendingFormulas; }
    const SharedFormula* sharedFormula(uint32_t group) const;
    void setFormulaResult(uint32_t row, uint32_t column, ValueType type, std::string_view text, double number);
    std::vector<UncomputedFormula> formulasNotComputed;

    const CellRecord* find(int32_t row, int32_t column) const;
    // Inline strings, formula strings and error codes of this sheet.
    const StringPool& strings() const { return m_strings; }
    CellRange usedRange() const { return m_used; }
    std::vector<CellPosition> columnMajor(int32_t lastRow, int32_t lastColumn) const;

    // The format a cell shows before any painting: its own, or for a cell not
    // stored, its row's or else its column's.
    uint32_t baseFormat(int32_t row, int32_t column) const;
    void paint(int32_t row, int32_t column, uint32_t format);
    bool painted() const { return !m_paints.empty(); }
    // The part's new text with the painted formats, handed to sink piece by
    // piece; original is the text read() was given. A raised cancel flag
    // stops it with ErrorCode::Cancelled.
    bool write(std::string_view original, const std::function<void(std::string_view)>& sink, Error& error,
               const std::atomic<bool>* cancel = nullptr) const;

private:
    using PaintIterator = std::vector<std::pair<uint64_t, uint32_t>>::const_iterator;
    std::vector<std::pair<uint64_t, uint32_t>> lastPaints() const;
    std::string newCellText(uint32_t row, uint32_t column, uint32_t format) const;
    bool addNewRow(std::string_view original, uint32_t row, PaintIterator first, PaintIterator last,
                   EditList& edits) const;
    bool addRowPaints(std::string_view original, const RowRecord& record, PaintIterator first, PaintIterator last,
                      EditList& edits) const;
    bool writeSlices(std::string_view original, EditList& edits, const std::function<void(std::string_view)>& sink,
                     Error& error, const std::atomic<bool>* cancel) const;
    bool readRow(xml::PullReader& reader, std::string_view ns, const SheetContext& context, Error& error);
    bool readCell(xml::PullReader& reader, std::string_view ns, uint32_t row, uint32_t previousColumn,
                  const SheetContext& context, Error& error);
    // What a <c> holds, before its type decides what that means.
    struct CellContent {
        bool hasValue = false;
        bool hasInline = false;
        const std::string* value = nullptr;       // the <v> text
        const std::string* inlineText = nullptr;  // the <is> text
        bool hasFormula = false;
        PendingFormula::Kind formulaKind = PendingFormula::Kind::Own;
        bool sharedGroupKnown = false;
        uint32_t sharedGroup = 0;              // the <f> si
        const std::string* formula = nullptr;  // the <f> text
    };
    void readFormula(const xml::PullReader& reader, CellContent& content);
    void keepFormula(std::string_view type, const CellContent& content, const CellRecord& cell);
    bool readCellPlace(const xml::PullReader& reader, uint32_t previousColumn, const SheetContext& context,
                       CellRecord& cell, Error& error);
    bool readCellContent(xml::PullReader& reader, std::string_view ns, CellContent& content, Error& error);
    bool decodeValue(std::string_view type, const CellContent& content, const SheetContext& context, CellRecord& cell,
                     Error& error);
    void readColumnStyle(const xml::PullReader& reader, std::string_view name, const SheetContext& context);
    void noteNamedFormat(uint32_t index) { highestNamedFormat = std::max(highestNamedFormat, index); }
    void widen(uint32_t row, uint32_t column);
    const RowRecord* findRow(uint32_t row) const;

    std::vector<CellRecord> m_cells;  // row-major, as the part stores them
    std::vector<RowRecord> m_rows;
    std::vector<ColumnStyle> m_columnStyles;
    StringPool m_strings;
    mutable const CellRecord* m_lastFound = nullptr;
    std::string m_scratchValue;
    std::string m_scratchInline;
    std::string m_scratchFormula;
    std::vector<PendingFormula> m_pendingFormulas;
    std::map<uint32_t, SharedFormula> m_sharedFormulas;
    uint32_t m_sheetDataOffset = 0;
    std::string m_prefix;
    // The first cell naming a format that does not exist: the sheet fails
    // with it once the rest is read for the formats it names.
    Error m_missingFormat;
    CellRange m_used;
    bool m_anyUsed = false;
    bool m_anyColumn = false;
    // row << 16 | column and the format, in painting order: sorted (the
    // last paint of a cell winning) only when written.
    std::vector<std::pair<uint64_t, uint32_t>> m_paints;
};

}  // namespace xlsx
