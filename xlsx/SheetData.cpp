/*
 * Reads a worksheet part into compact row and cell records, then writes it back with cell formats
 * spliced in as text edits. read descends from the root through sheetData to each row and cell;
 * each cell goes through readCellPlace, readCellContent, decodeValue and, when it has a formula,
 * keepFormula, while widen grows the used range. Rows are stored in strictly increasing order and
 * each row's cells sit contiguously by column, which is what the binary searches in findRow, find
 * and the write path rely on. paint only queues (key, format) pairs. write keeps each cell's last
 * paint, turns each row's paints into edits at the byte offsets recorded while reading, and
 * streams the original text with those edits to the sink in slices, checking the cancel flag as it
 * goes.
 */
#include "xlsx/SheetData.h"

#include "xlsx/Cancel.h"
#include "xlsx/PullReader.h"
#include "xlsx/Splice.h"
#include "xlsx/Values.h"
#include "xlsx/Xml.h"

#include <algorithm>

namespace xlsx {
namespace {

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// An empty text counts as blank too, since all_of over nothing holds, so <v/> and <v></v> read the
// same as blank values in decodeValue and keepFormula.
bool isXmlBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), isXmlSpace);
}

// Only booleans are trimmed; numbers get their white space dropped by parseNumber, as
// decodeValue's comment says.
std::string_view trimXmlBlank(std::string_view text)
{
    while (!text.empty() && isXmlSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isXmlSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool allDigits(std::string_view text)
{
    // An empty text is not all digits, so "-" alone fails isInteger below.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An integer, perhaps negative: an index that fails to parse as one is out of
// range rather than malformed, and is reported as such.
bool isInteger(std::string_view text)
{
    // "-5" and "99999999999" pass, so a parseIndex failure on them becomes an out-of-range error;
    // "5x" and "-" fail and are reported as malformed.
    return allDigits(!text.empty() && text[0] == '-' ? text.substr(1) : text);
}

bool isKnownType(std::string_view type)
{
    // The seven type codes decodeValue accepts; any other code fails the cell even when it has no
    // value.
    for (const std::string_view known : {"n", "s", "str", "inlineStr", "b", "e", "d"}) {
        if (xml::same(type, known)) {
            return true;
        }
    }
    return false;
}

bool isTrue(std::string_view text)
{
    // Case matters: "TRUE" or "1 " are not true here.
    return xml::same(text, "1") || xml::same(text, "true");
}

uint64_t paintKey(uint32_t row, uint32_t column)
{
    // Row in the high bits, column in the low 16 (a column is at most kMaxColumns, so it fits), so
    // keys sort by row and then column. Row 3, column 2 gives 3 * 65536 + 2 = 196610; write and
    // addRowPaints split a key again with >> 16 and & 0xFFFF.
    return uint64_t{row} << 16 | column;
}

Error at(ErrorCode code, std::string message, const std::string& part, size_t offset)
{
    return {code, std::move(message), part, static_cast<int64_t>(offset)};
}

// An attribute's value; only values with references need decoding.
std::string_view value(const std::string_view* raw, std::string& scratch)
{
    // An absent attribute reads as an empty view, the same as an empty value.
    if (!raw) {
        return {};
    }
    // Without '&' the view points into the part's own text and stays valid however scratch is used
    // later.
    if (raw->find('&') == std::string_view::npos) {
        return *raw;
    }
    // The result points into scratch, so it holds only until scratch is reused; readCellPlace uses
    // two scratches because it needs two values at once.
    scratch.clear();
    xml::decodeAttribute(*raw, scratch);
    return scratch;
}

using Token = xml::PullReader::Token;

}  // namespace

bool SheetData::read(std::string_view text, const SheetContext& context, Error& error)
{
    // The encoding is checked before any token is read, so a non-UTF-8 part fails with
    // checkEncoding's error.
    if (!xml::checkEncoding(text, partName, error)) {
        return false;
    }
    xml::PullReader reader(text, partName, context.cancel);
    // The first token must be the root's Start; Failed or Done hands on the reader's error.
    if (reader.next() != Token::Start) {
        error = reader.error();
        return false;
    }
    const std::string_view ns = reader.namespaceUri();
    // Both the transitional and the strict main namespace are accepted; ns is then passed down so
    // every child is matched in the root's own vocabulary.
    if (reader.localName() != "worksheet" || (ns != xml::kMainNs && ns != xml::kStrictMainNs)) {
        error = at(ErrorCode::Unsupported, "worksheet has an unknown root element or namespace", partName,
                   reader.offset());
        return false;
    }
    const size_t rootOffset = reader.offset();
    // A stored cell takes some 30 bytes of XML at the least; room for that
    // many spares the copying of a growing table (room never used is never
    // touched, so costs no memory).
    m_cells.reserve(text.size() / 32);
    bool seenSheetData = false;
    // Only the first sheetData is read; a later one is left unread by the visitor and so skipped
    // by forEachChild.
    const bool ok = xml::forEachChild(reader, ns, error, [&](std::string_view name) {
        if (xml::same(name, "sheetData") && !seenSheetData) {
            seenSheetData = true;
            m_sheetDataOffset = static_cast<uint32_t>(reader.offset());
            const std::string_view qualified = reader.name();
            // The qualified name minus the local name is the prefix with its colon: "x:sheetData"
            // gives "x:", an unprefixed name gives "". New rows and cells are written with it so
            // they land in the same namespace.
            m_prefix = std::string(qualified.substr(0, qualified.size() - name.size()));
            return xml::forEachChild(reader, ns, error, [&](std::string_view child) {
                // Children other than row are skipped; a failing row stops the whole read.
                return !xml::same(child, "row") || readRow(reader, ns, context, error);
            });
        }
        if (xml::same(name, "cols")) {
            return xml::forEachChild(reader, ns, error, [&](std::string_view child) {
                // A malformed col is ignored rather than failing the read, since readColumnStyle
                // cannot report an error.
                readColumnStyle(reader, child, context);
                return true;
            });
        }
        return true;
    });
    if (!ok) {
        return false;
    }
    // After the root's End the next token must be Done, which rejects content after the root.
    if (reader.next() != Token::Done) {
        error = reader.error();
        return false;
    }
    if (!seenSheetData) {
        error = at(ErrorCode::MalformedXml, "worksheet has no sheetData element", partName, rootOffset);
        return false;
    }
    // An out-of-range cell format is reported only here, after the whole part has been read, so an
    // error in the XML itself takes precedence over it.
    if (!m_missingFormat.ok()) {
        error = m_missingFormat;
        return false;
    }
    // m_cells keeps its large reservation; that unused room is never touched, as the reserve
    // comment says.
    m_rows.shrink_to_fit();
    m_strings.shrink();
    return true;
}

void SheetData::readColumnStyle(const xml::PullReader& reader, std::string_view name, const SheetContext& context)
{
    std::string scratch;
    uint32_t first = 0;
    uint32_t last = 0;
    uint32_t style = 0;
    // A col counts only when min, max and style all parse; the same scratch serves all three
    // because each value is parsed before the next is taken.
    if (xml::same(name, "col") && parseIndex(value(reader.attribute("min"), scratch), first) &&
        parseIndex(value(reader.attribute("max"), scratch), last) &&
        parseIndex(value(reader.attribute("style"), scratch), style)) {
        // The index is noted before the range check, so an out-of-range or zero style is still
        // noted.
        noteNamedFormat(style);
        if (style > 0 && style < context.cellFormatCount) {
            // Ranges are kept in document order and baseFormat takes the first that holds a
            // column, so an earlier overlapping range wins.
            m_columnStyles.push_back({first, last, style});
        }
    }
}

bool SheetData::readRow(xml::PullReader& reader, std::string_view ns, const SheetContext& context, Error& error)
{
    RowRecord row;
    row.offset = static_cast<uint32_t>(reader.offset());
    // The previous row number is 0 before the first row, so a first row without r is row 1.
    const uint32_t previous = m_rows.empty() ? 0 : m_rows.back().row;
    std::string scratch;
    if (const std::string_view* raw = reader.attribute("r")) {
        const std::string_view r = value(raw, scratch);
        // r="-3" or a number too large to parse is a bad reference; r="abc" is malformed XML.
        if (!parseIndex(r, row.row)) {
            error = at(isInteger(r) ? ErrorCode::BadReference : ErrorCode::MalformedXml,
                       "bad row number \"" + std::string(r) + '"', partName, row.offset);
            return false;
        }
    } else {
        // Without r the row follows the one before it: after a row 7 it is row 8.
        row.row = previous + 1;
    }
    // Catches r="0" and numbers past the grid's last row.
    if (row.row < 1 || row.row > static_cast<uint32_t>(kMaxRows)) {
        error = at(ErrorCode::BadReference, "row " + std::to_string(row.row) + " is beyond the last row 1048576",
                   partName, row.offset);
        return false;
    }
    // Row numbers must strictly increase; findRow's binary search and addNewRow's insertion point
    // depend on it.
    if (row.row <= previous) {
        error = at(ErrorCode::MalformedXml, "rows out of order at row " + std::to_string(row.row), partName,
                   row.offset);
        return false;
    }
    // Applications take a row's format only with customFormat, but the
    // index is kept from whatever painting adds either way.
    if (uint32_t style = 0; parseIndex(value(reader.attribute("s"), scratch), style)) {
        noteNamedFormat(style);
        // An out-of-range row format is dropped without failing, unlike a cell's.
        if (style < context.cellFormatCount && isTrue(value(reader.attribute("customFormat"), scratch))) {
            row.style = style;
        }
    }
    // The row's cells are appended to m_cells right after this, so firstCell and cellCount
    // describe a contiguous block.
    row.firstCell = static_cast<uint32_t>(m_cells.size());
    m_rows.push_back(row);
    // Column 0 makes widen count the row in the used range without touching the columns, so an
    // empty stored row still counts.
    widen(row.row, 0);
    // Starting at 0 makes a first cell without r column 1.
    uint32_t column = 0;
    const bool ok = xml::forEachChild(reader, ns, error, [&](std::string_view name) {
        if (!xml::same(name, "c")) {
            return true;
        }
        if (!readCell(reader, ns, row.row, column, context, error)) {
            return false;
        }
        // The next cell without r follows the one just stored.
        column = m_cells.back().column;
        return true;
    });
    // The count is set through m_rows.back() because row is a copy pushed before the cells were
    // read; it is set on failure too.
    m_rows.back().cellCount = static_cast<uint32_t>(m_cells.size()) - row.firstCell;
    return ok;
}

bool SheetData::readCell(xml::PullReader& reader, std::string_view ns, uint32_t row, uint32_t previousColumn,
                         const SheetContext& context, Error& error)
{
    CellRecord cell;
    cell.row = row;
    cell.offset = static_cast<uint32_t>(reader.offset());
    std::string typeScratch;
    // A cell without t is a number cell.
    const std::string_view type = reader.attribute("t") ? value(reader.attribute("t"), typeScratch) : "n";
    CellContent content;
    // The order matters: readCellPlace reads the attributes of the cell's Start, which
    // readCellContent moves past; decodeValue needs the content; keepFormula needs the decoded
    // type.
    if (!readCellPlace(reader, previousColumn, context, cell, error) || !readCellContent(reader, ns, content, error) ||
        !decodeValue(type, content, context, cell, error)) {
        return false;
    }
    if (content.hasFormula) {
        keepFormula(type, content, cell);
    }
    // An empty cell with format 0 is stored but does not grow the used range.
    if (cell.type != ValueType::Empty || cell.style != 0) {
        widen(row, cell.column);
    }
    m_cells.push_back(cell);
    return true;
}

// The cell's column, from its reference or else as the one after the cell
// before it, and its format.
bool SheetData::readCellPlace(const xml::PullReader& reader, uint32_t previousColumn, const SheetContext& context,
                              CellRecord& cell, Error& error)
{
    std::string refScratch;
    std::string styleScratch;
    const std::string_view* refRaw = reader.attribute("r");
    const std::string_view* styleRaw = reader.attribute("s");
    const std::string_view ref = value(refRaw, refScratch);
    const std::string_view style = value(styleRaw, styleScratch);
    const uint32_t row = cell.row;
    // Without r the cell follows the one before it in its row.
    uint32_t column = previousColumn + 1;
    if (refRaw) {
        int32_t refRow = 0;
        int32_t refColumn = 0;
        const RefStatus status = parseCellRef(ref, refRow, refColumn);
        if (status == RefStatus::OutOfGrid) {
            error = at(ErrorCode::BadReference, "cell reference " + std::string(ref) + " is beyond XFD1048576",
                       partName, cell.offset);
            return false;
        }
        // A reference to another row is malformed: r="B6" inside row 5 fails.
        if (status == RefStatus::Malformed || static_cast<uint32_t>(refRow) != row) {
            error = at(ErrorCode::MalformedXml,
                       "cell reference \"" + std::string(ref) + "\" does not fit row " + std::to_string(row), partName,
                       cell.offset);
            return false;
        }
        column = static_cast<uint32_t>(refColumn);
    }
    // Only a cell without r can get here past the last column, as one after a cell in column XFD.
    if (column > static_cast<uint32_t>(kMaxColumns)) {
        error = at(ErrorCode::BadReference, "cell beyond column XFD in row " + std::to_string(row), partName,
                   cell.offset);
        return false;
    }
    // Columns must strictly increase within a row for find's and addRowPaints' binary searches.
    if (column <= previousColumn) {
        error = at(ErrorCode::MalformedXml,
                   "cells out of order at " + cellReference(static_cast<int32_t>(row), static_cast<int32_t>(column)),
                   partName, cell.offset);
        return false;
    }
    // The cast cannot truncate: column is at most kMaxColumns here.
    cell.column = static_cast<uint16_t>(column);
    // An empty index (s="") is the default format, as applications read it.
    if (styleRaw && !style.empty() && !parseIndex(style, cell.style)) {
        // As with rows, an integer that does not parse (s="-1") is out of range and a non-number
        // (s="x") is malformed.
        error = at(isInteger(style) ? ErrorCode::IndexOutOfRange : ErrorCode::MalformedXml,
                   "cell format index \"" + std::string(style) + "\" does not exist", partName, cell.offset);
        return false;
    }
    noteNamedFormat(cell.style);
    // A format index past the table is recorded once and the cell falls back to format 0, so
    // reading goes on and read fails at its end with the first such index.
    if (cell.style >= context.cellFormatCount) {
        if (m_missingFormat.ok()) {
            m_missingFormat = at(ErrorCode::IndexOutOfRange,
                                 "cell format index \"" + std::string(style) + "\" does not exist", partName,
                                 cell.offset);
        }
        cell.style = 0;
    }
    return true;
}

// The texts of the cell's <v> and <is>, in scratch the sheet keeps: most
// cells' texts are too long for a string's own small buffer, and a fresh one
// per cell costs a malloc.
bool SheetData::readCellContent(xml::PullReader& reader, std::string_view ns, CellContent& content, Error& error)
{
    const auto offset = static_cast<size_t>(reader.offset());
    // The content points at the sheet's scratch strings, so it holds only until the next cell is
    // read.
    content.value = &m_scratchValue;
    content.inlineText = &m_scratchInline;
    content.formula = &m_scratchFormula;
    // Only the value scratch is cleared up front, because decodeValue always reads it; the inline
    // and formula texts are read only when their flags are set.
    m_scratchValue.clear();
    xml::PullReader::SimpleContent simple;
    // The fast path takes <v> or <is><t> and the cell's End in one step; otherwise nothing is
    // consumed and the children are read one by one.
    if (reader.readSimpleContent(simple)) {
        content.hasValue = !simple.inlineString;
        content.hasInline = simple.inlineString;
        std::string& target = simple.inlineString ? m_scratchInline : m_scratchValue;
        target.clear();
        // The raw text still has its references; appendText decodes them and fails on a malformed
        // one.
        if (!xml::appendText(simple.raw, target)) {
            error = at(ErrorCode::MalformedXml, "XML is not well-formed: bad character reference", partName, offset);
            return false;
        }
        return true;
    }
    return xml::forEachChild(reader, ns, error, [&](std::string_view child) {
        if (xml::same(child, "v")) {
            content.hasValue = true;
            // Each <v> clears the scratch first, so with several the last one wins.
            m_scratchValue.clear();
            return reader.readText(m_scratchValue);
        }
        if (xml::same(child, "is")) {
            content.hasInline = true;
            m_scratchInline.clear();
            return xml::readRichText(reader, ns, m_scratchInline, error);
        }
        if (xml::same(child, "f")) {
            // The formula's attributes are read before readText moves past the <f> Start.
            readFormula(reader, content);
            m_scratchFormula.clear();
            return reader.readText(m_scratchFormula);
        }
        return true;
    });
}

void SheetData::readFormula(const xml::PullReader& reader, CellContent& content)
{
    std::string scratch;
    const std::string_view kind = value(reader.attribute("t"), scratch);
    content.hasFormula = true;
    // A missing or unrecognised t is an ordinary formula of the cell's own.
    content.formulaKind = xml::same(kind, "shared")      ? PendingFormula::Kind::Shared
                          : xml::same(kind, "array")     ? PendingFormula::Kind::Array
                          : xml::same(kind, "dataTable") ? PendingFormula::Kind::DataTable
                                                         : PendingFormula::Kind::Own;
    // sharedGroupKnown records whether si parsed, so group 0 is told apart from no group.
    content.sharedGroupKnown = parseIndex(value(reader.attribute("si"), scratch), content.sharedGroup);
}

// A formula matters only where the cell has no stored result: generators
// leave it out (openpyxl writes <f>..</f><v></v>, with no type). A text
// cell (t="str") that has its <v>, however empty, holds a result: Excel and
// LibreOffice write a formula's empty text so. A shared formula's group
// text is kept when its first cell has no result either.
void SheetData::keepFormula(std::string_view type, const CellContent& content, const CellRecord& cell)
{
    const bool number = xml::same(type, "n");
    // With type n, a blank or missing <v> leaves the cell Empty, so openpyxl's
    // <f>SUM(A1)</f><v></v> is kept. A t="str" cell with <v></v> becomes an empty Text in
    // decodeValue and is skipped here; one without <v> is kept.
    const bool noResult = cell.type == ValueType::Empty && (number || (xml::same(type, "str") && !content.hasValue));
    if (!noResult) {
        return;
    }
    PendingFormula pending;
    pending.row = cell.row;
    pending.column = cell.column;
    pending.kind = content.formulaKind;
    // A shared formula's text sits only on the cell that starts its group; the others carry just
    // si.
    const bool groupText = pending.kind == PendingFormula::Kind::Shared && !isXmlBlank(*content.formula);
    if (pending.kind == PendingFormula::Kind::Shared && content.sharedGroupKnown) {
        // For a shared formula, text holds the group number, to be looked up with sharedFormula.
        pending.text = content.sharedGroup;
    } else if (pending.kind == PendingFormula::Kind::Shared) {
        pending.kind = PendingFormula::Kind::Own;  // no group to find: its own text, if any
    }
    if (pending.kind == PendingFormula::Kind::Own) {
        // An own formula's text goes into the sheet's string store and text holds the index add
        // returns.
        pending.text = m_strings.add(*content.formula);
    }
    // The first cell that carries a group's text defines the group; later texts for the same si
    // are ignored.
    if (groupText && content.sharedGroupKnown && !m_sharedFormulas.count(content.sharedGroup)) {
        m_sharedFormulas[content.sharedGroup] = {cell.row, cell.column, m_strings.add(*content.formula)};
    }
    m_pendingFormulas.push_back(pending);
}

const SharedFormula* SheetData::sharedFormula(uint32_t group) const
{
    const auto found = m_sharedFormulas.find(group);
    // Null when no cell without a result carried the group's text.
    return found == m_sharedFormulas.end() ? nullptr : &found->second;
}

void SheetData::setFormulaResult(uint32_t row, uint32_t column, ValueType type, std::string_view text, double number)
{
    // A result can land only in a stored cell; a position without a record is ignored.
    const CellRecord* found = find(static_cast<int32_t>(row), static_cast<int32_t>(column));
    if (!found) {
        return;
    }
    // find returns a const pointer; its index in m_cells gives a writable one to the same record.
    CellRecord* cell = &m_cells[static_cast<size_t>(found - m_cells.data())];
    cell->type = type;
    // Text and error results get their own string; any other type keeps the number.
    if (type == ValueType::Text || type == ValueType::Error) {
        cell->ownText = true;
        cell->value.text = m_strings.add(text);
    } else {
        cell->value.number = number;
    }
    // An Empty result leaves the used range as it was.
    if (type != ValueType::Empty) {
        widen(row, column);
    }
}

// The value as the cell's type reads it.
bool SheetData::decodeValue(std::string_view type, const CellContent& content, const SheetContext& context,
                            CellRecord& cell, Error& error)
{
    // This scratch was cleared in readCellContent, so a cell without <v> reads as an empty text
    // here.
    const std::string& text = *content.value;
    const auto bad = [&](const std::string& what) {
        error = at(ErrorCode::MalformedXml,
                   what + " in cell " + cellReference(static_cast<int32_t>(cell.row), cell.column), partName,
                   cell.offset);
        return false;
    };
    // Writers leave the value of a formula they did not compute empty
    // (openpyxl: <f>SUM(..)</f><v></v>; some Excel versions <v/> in shared
    // string and number cells). Spreadsheet applications show such a cell as
    // empty; so does this reader, and the cell's bytes stay as they are. A
    // formula's text result may well be empty: that one stays a text.
    const bool hasValue = content.hasValue && (xml::same(type, "str") || !isXmlBlank(text));
    // An inline string's <v> is ignored; without <is> the cell stays Empty.
    if (xml::same(type, "inlineStr")) {
        if (content.hasInline) {
            cell.type = ValueType::Text;
            cell.ownText = true;
            cell.value.text = m_strings.addXstring(*content.inlineText);
        }
    } else if (!hasValue) {
        // Even an empty cell must name a known type: t="x" with no value fails.
        if (!isKnownType(type)) {
            return bad("unknown cell type \"" + std::string(type) + "\"");
        }
    } else if (xml::same(type, "n")) {
        cell.type = ValueType::Number;
        if (!parseNumber(text, cell.value.number)) {
            return bad("bad number \"" + text + "\"");
        }
    } else if (xml::same(type, "s")) {
        uint32_t index = 0;
        // The index must name an existing shared string: with 5 strings, "7" and "-1" are out of
        // range while "x" is malformed.
        if (!parseIndex(text, index) || index >= context.sharedStringCount) {
            if (!isInteger(text)) {
                return bad("bad shared string index \"" + text + "\"");
            }
            error = at(ErrorCode::IndexOutOfRange, "shared string index " + text + " does not exist", partName,
                       cell.offset);
            return false;
        }
        cell.type = ValueType::Text;
        // A shared-string cell keeps the table index, not its own text, so ownText stays false.
        cell.value.text = index;
    } else if (xml::same(type, "str")) {
        cell.type = ValueType::Text;
        cell.ownText = true;
        cell.value.text = m_strings.addXstring(text);
    } else if (xml::same(type, "b")) {
        cell.type = ValueType::Boolean;
        // Read with the white space around it left out, as numbers are.
        const std::string_view flag = trimXmlBlank(text);
        // Booleans are stored as the numbers 1 and 0.
        if (xml::same(flag, "1") || xml::same(flag, "true")) {
            cell.value.number = 1.0;
        } else if (xml::same(flag, "0") || xml::same(flag, "false")) {
            cell.value.number = 0.0;
        } else {
            return bad("bad boolean \"" + text + "\"");
        }
    } else if (xml::same(type, "e")) {
        cell.type = ValueType::Error;
        cell.ownText = true;
        cell.value.text = m_strings.add(text);
    } else if (xml::same(type, "d")) {
        cell.type = ValueType::Number;
        // An ISO date becomes a serial number in the workbook's date system (1900 or 1904).
        if (!isoDateToSerial(text, context.date1904, cell.value.number)) {
            return bad("bad or unrepresentable date \"" + text + "\"");
        }
    } else {
        return bad("unknown cell type \"" + std::string(type) + "\"");
    }
    return true;
}

void SheetData::widen(uint32_t row, uint32_t column)
{
    // Grows the used range to take in (row, column); column 0 adds the row alone.
    const auto r = static_cast<int32_t>(row);
    const auto c = static_cast<int32_t>(column);
    if (!m_anyUsed) {
        m_used = {r, c > 0 ? c : 1, 1, 1};
        m_anyUsed = true;
        m_anyColumn = c > 0;
        return;
    }
    // The last row is kept while the first may move down: rows 5..7 widened by 3 give first 3,
    // count 5.
    const int32_t lastRow = std::max(m_used.firstRow + m_used.rowCount - 1, r);
    m_used.firstRow = std::min(m_used.firstRow, r);
    m_used.rowCount = lastRow - m_used.firstRow + 1;
    if (c > 0) {
        // After widen(3, 0), widen(5, 4) gives rows 3..5 and columns 4..4, not 1..4.
        if (!m_anyColumn) {
            m_used.firstColumn = c;
            m_used.columnCount = 1;
            m_anyColumn = true;
        }
        const int32_t lastColumn = std::max(m_used.firstColumn + m_used.columnCount - 1, c);
        m_used.firstColumn = std::min(m_used.firstColumn, c);
        m_used.columnCount = lastColumn - m_used.firstColumn + 1;
    }
}

const RowRecord* SheetData::findRow(uint32_t row) const
{
    // The binary search holds because readRow rejects rows out of order.
    const auto it = std::lower_bound(m_rows.begin(), m_rows.end(), row,
                                     [](const RowRecord& r, uint32_t wanted) { return r.row < wanted; });
    return it != m_rows.end() && it->row == row ? &*it : nullptr;
}

const CellRecord* SheetData::find(int32_t row, int32_t column) const
{
    // Out-of-grid positions return null before any search.
    if (row < 1 || column < 1 || column > kMaxColumns) {
        return nullptr;
    }
    // A sweep asks about the same cell several times in a row (is it text,
    // its text, its format when painted).
    if (m_lastFound && m_lastFound->row == static_cast<uint32_t>(row) &&
        m_lastFound->column == static_cast<uint32_t>(column)) {
        return m_lastFound;
    }
    const RowRecord* record = findRow(static_cast<uint32_t>(row));
    if (!record) {
        return nullptr;
    }
    // A row's cells are contiguous in m_cells and ascend by column, so a second binary search
    // finds the column.
    const auto begin = m_cells.begin() + record->firstCell;
    const auto end = begin + record->cellCount;
    const auto it = std::lower_bound(begin, end, static_cast<uint32_t>(column),
                                     [](const CellRecord& c, uint32_t wanted) { return c.column < wanted; });
    if (it == end || it->column != static_cast<uint32_t>(column)) {
        return nullptr;
    }
    // Only a hit is cached; a miss leaves the cache as it was.
    m_lastFound = &*it;
    return m_lastFound;
}

std::vector<CellPosition> SheetData::columnMajor(int32_t lastRow, int32_t lastColumn) const
{
    std::vector<CellPosition> out;
    // Returns stored cells within rows 1..lastRow and columns 1..lastColumn, ordered by column and
    // then row.
    if (lastRow < 1 || lastColumn < 1) {
        return out;
    }
    const auto maxRow = static_cast<uint32_t>(lastRow);
    const auto maxColumn = static_cast<uint32_t>(std::min(lastColumn, kMaxColumns));
    // A counting sort by column keeps each column's cells in row order, the
    // order in which the part stores them.
    std::vector<uint32_t> start(maxColumn + 2, 0);
    // Cells (1,2), (1,3), (2,2) with maxColumn 3 count start[3] = 2 and start[4] = 1; the prefix
    // sums give column 2 the slots from 0 and column 3 from 2, so the output is (1,2), (2,2),
    // (1,3).
    for (const CellRecord& cell : m_cells) {
        if (cell.row > maxRow) {
            // m_cells is in row order, so the first cell past lastRow ends the scan.
            break;
        }
        if (cell.column <= maxColumn) {
            ++start[cell.column + 1];
        }
    }
    for (size_t c = 1; c < start.size(); ++c) {
        start[c] += start[c - 1];
    }
    out.resize(start.back());
    for (const CellRecord& cell : m_cells) {
        if (cell.row > maxRow) {
            break;
        }
        if (cell.column <= maxColumn) {
            out[start[cell.column]++] = {static_cast<int32_t>(cell.row), cell.column};
        }
    }
    return out;
}

uint32_t SheetData::baseFormat(int32_t row, int32_t column) const
{
    // A stored cell's own format wins, even format 0: row and column formats are then not
    // consulted.
    if (const CellRecord* cell = find(row, column)) {
        return cell->style;
    }
    if (const RowRecord* record = findRow(static_cast<uint32_t>(row)); record && record->style != 0) {
        return record->style;
    }
    // Columns are checked only for positions without a stored cell or a row format.
    for (const ColumnStyle& columns : m_columnStyles) {
        if (static_cast<uint32_t>(column) >= columns.first && static_cast<uint32_t>(column) <= columns.last) {
            return columns.style;
        }
    }
    return 0;
}

void SheetData::paint(int32_t row, int32_t column, uint32_t format)
{
    // Paints are only queued; repeats of a cell are resolved in lastPaints.
    m_paints.emplace_back(paintKey(static_cast<uint32_t>(row), static_cast<uint32_t>(column)), format);
    widen(static_cast<uint32_t>(row), static_cast<uint32_t>(column));
}

// Cell by cell in sheet order, each painted cell once, with its last paint.
std::vector<std::pair<uint64_t, uint32_t>> SheetData::lastPaints() const
{
    std::vector<std::pair<uint64_t, uint32_t>> paints = m_paints;
    // The stable sort keeps paints of one cell in the order made, so the last of each run is the
    // latest: (k, 5) then (k, 7) keeps 7.
    std::stable_sort(paints.begin(), paints.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    size_t kept = 0;
    for (size_t i = 0; i < paints.size(); ++i) {
        if (i + 1 < paints.size() && paints[i + 1].first == paints[i].first) {
            continue;
        }
        paints[kept++] = paints[i];
    }
    paints.resize(kept);
    return paints;
}

std::string SheetData::newCellText(uint32_t row, uint32_t column, uint32_t format) const
{
    // An empty cell element carrying only its reference and format, named with the sheet's prefix.
    return "<" + m_prefix + "c r=\"" + cellReference(static_cast<int32_t>(row), static_cast<int32_t>(column)) +
           "\" s=\"" + std::to_string(format) + "\"/>";
}

// A row the part does not store, written whole in its place among the rows.
// A row or cell without a reference sits right after the one before it, so
// nothing new can come just before it: the elements after an insertion never
// need references added.
bool SheetData::addNewRow(std::string_view original, uint32_t row, PaintIterator first, PaintIterator last,
                          EditList& edits) const
{
    std::string cells;
    for (auto it = first; it != last; ++it) {
        // The column is the key's low 16 bits.
        cells += newCellText(row, static_cast<uint32_t>(it->first & 0xFFFF), it->second);
    }
    const std::string element = "<" + m_prefix + "row r=\"" + std::to_string(row) + "\">" + cells + "</" + m_prefix +
                                "row>";
    // The row is not stored, so the first stored row at or after it has a higher number; the new
    // row goes just before that one.
    const auto next = std::lower_bound(m_rows.begin(), m_rows.end(), row,
                                       [](const RowRecord& r, uint32_t wanted) { return r.row < wanted; });
    if (next != m_rows.end()) {
        edits.insert(next->offset, element);
    } else if (!m_rows.empty()) {
        // Past every stored row the new row goes after the end of the last one.
        edits.insert(xml::endOfElement(original, m_rows.back().offset), element);
    } else {
        // With no rows at all it becomes a child of sheetData; appendChildren's result is passed
        // on, as it can fail.
        return edits.appendChildren(original, m_sheetDataOffset, element);
    }
    return true;
}

// The painted cells of a row the part stores: a stored cell gets its format
// set, a new one goes in among its neighbours in column order.
bool SheetData::addRowPaints(std::string_view original, const RowRecord& record, PaintIterator first,
                             PaintIterator last, EditList& edits) const
{
    const auto cellsBegin = m_cells.begin() + record.firstCell;
    const auto cellsEnd = cellsBegin + record.cellCount;
    for (auto it = first; it != last; ++it) {
        const auto column = static_cast<uint32_t>(it->first & 0xFFFF);
        const std::string format = std::to_string(it->second);
        const auto next = std::lower_bound(cellsBegin, cellsEnd, column,
                                           [](const CellRecord& c, uint32_t wanted) { return c.column < wanted; });
        if (next != cellsEnd && next->column == column) {
            // A stored cell with s gets only the value between the quotes replaced.
            if (const auto s = xml::findAttribute(original, next->offset, "s")) {
                edits.replace(s->valueStart, s->valueEnd - s->valueStart, format);
            } else {
                const auto r = xml::findAttribute(original, next->offset, "r");
                // Without s, the attribute goes after r's closing quote, or else right after the
                // element name.
                edits.insert(r ? r->valueEnd + 1 : xml::endOfName(original, next->offset), " s=\"" + format + "\"");
            }
        } else if (next != cellsEnd) {
            // No stored cell at this column: the new cell goes before the first stored cell past
            // it.
            edits.insert(next->offset, newCellText(record.row, column, it->second));
        } else if (cellsBegin != cellsEnd) {
            // Past every stored cell the new cell goes after the end of the row's last cell.
            edits.insert(xml::endOfElement(original, (cellsEnd - 1)->offset),
                         newCellText(record.row, column, it->second));
        } else if (!edits.appendChildren(original, record.offset, newCellText(record.row, column, it->second))) {
            return false;
        }
    }
    return true;
}

bool SheetData::write(std::string_view original, const std::function<void(std::string_view)>& sink, Error& error,
                      const std::atomic<bool>* cancel) const
{
    const std::vector<std::pair<uint64_t, uint32_t>> paints = lastPaints();
    EditList edits;
    edits.reserve(paints.size());
    bool ok = true;
    for (auto it = paints.begin(); ok && it != paints.end();) {
        // The flag is looked at once per painted row.
        if (cancelRequested(cancel)) {
            error = cancelledError();
            return false;
        }
        const auto row = static_cast<uint32_t>(it->first >> 16);
        // A row's paints end at the first key of the next row: for row 4 the search stops at
        // paintKey(5, 0) = 327680.
        const auto rowEnd = std::lower_bound(it, paints.end(), paintKey(row + 1, 0),
                                             [](const auto& paint, uint64_t key) { return paint.first < key; });
        const RowRecord* record = findRow(row);
        // A stored row is edited cell by cell; one the part lacks is written whole.
        ok = record ? addRowPaints(original, *record, it, rowEnd, edits) : addNewRow(original, row, it, rowEnd, edits);
        it = rowEnd;
    }
    if (!ok) {
        // Edits that cannot be placed fail with one general error.
        error = {ErrorCode::MalformedXml, "cannot edit the worksheet", partName, -1};
        return false;
    }
    return writeSlices(original, edits, sink, error, cancel);
}

// The text between two edits may run to hundreds of megabytes, and sink
// compresses what it is given: it gets slices, with a look at the flag
// before each.
bool SheetData::writeSlices(std::string_view original, EditList& edits,
                            const std::function<void(std::string_view)>& sink, Error& error,
                            const std::atomic<bool>* cancel) const
{
    // If the flag is already raised, nothing is sent.
    bool stopped = cancelRequested(cancel);
    const auto slices = [&](std::string_view piece) {
        // Each slice is at most kCancelCheckBytes, with the flag looked at before each; once it is
        // raised, the rest of apply's pieces are dropped.
        while (!stopped && !piece.empty()) {
            stopped = cancelRequested(cancel);
            if (!stopped) {
                const size_t take = std::min(piece.size(), kCancelCheckBytes);
                sink(piece.substr(0, take));
                piece.remove_prefix(take);
            }
        }
    };
    // apply still runs to its end after a stop, but nothing more reaches the sink.
    if (!stopped && !edits.apply(original, slices)) {
        error = {ErrorCode::MalformedXml, "cannot edit the worksheet", partName, -1};
        return false;
    }
    // A stop is reported only once apply has returned, so it is not confused with a failed edit.
    if (stopped) {
        error = cancelledError();
        return false;
    }
    return true;
}

}  // namespace xlsx
