#pragma once

#include "xlsx/Types.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// An .xlsx engine that reads cell values, paints cell fills and writes the
// workbook back with everything it did not touch kept as it was. Not
// thread-safe: one thread at a time per workbook.
namespace xlsx {

class WorkbookData;
class SheetData;

class Worksheet {
public:
    ~Worksheet();
    Worksheet(const Worksheet&) = delete;
    Worksheet& operator=(const Worksheet&) = delete;

    const std::string& name() const;
    // Whether its tab is shown, hidden or very hidden.
    SheetState state() const;
    // Why the sheet could not be read (ok when it was). Such a sheet stays
    // listed but holds no cells, cannot be painted, and is saved as it was.
    const Error& readError() const;
    // The bytes its part inflated to at the open; 0 when it was not read.
    uint64_t partSize() const;
    // Rows and columns are 1-based; outside the grid a cell is empty.
    CellValue value(int32_t row, int32_t column) const;
    bool holdsText(int32_t row, int32_t column) const;
    // The cells whose formula has no stored result (the file's writer did
    // not compute it) and is not one the engine computes, in sheet order,
    // with why. They read as empty. The formulas it does compute, those
    // building text from literals, numbers and other cells (see
    // xlsx/Formula.h), read as their result.
    const std::vector<UncomputedFormula>& formulasNotComputed() const;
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
    // The cell format the cell shows now (its own, its row's or its
    // column's).
    uint32_t cellFormat(int32_t row, int32_t column) const;
    // The palette entry (1..56) of the cell's solid fill as the file holds
    // it, when it is written the way setFillColorIndex writes one; 0 for any
    // other fill or none. Paints since the open are not seen.
    int savedFillColorIndex(int32_t row, int32_t column) const;

private:
    friend class Workbook;
    Worksheet(WorkbookData& book, std::unique_ptr<SheetData> data);
    WorkbookData& m_book;
    std::unique_ptr<SheetData> m_data;
};

class Workbook {
public:
    // Null on failure, with *error saying why (error may be null).
    static std::unique_ptr<Workbook> open(const std::string& path, Error* error, const OpenOptions& options = {});
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // Worksheets in tab order; chart, dialog and macro sheets are not
    // worksheets. A worksheet that cannot be read is listed too (see
    // Worksheet::readError); the open fails only for faults of the workbook
    // as a whole.
    int32_t worksheetCount() const;
    Worksheet* worksheet(int32_t index);  // 0-based; null when out of range
    const Worksheet* worksheet(int32_t index) const;
    // The bytes every part read at the open inflated to, together.
    uint64_t inflatedAtOpen() const;

    // Whether painting cells of these formats (format -> number of cells),
    // each white or red, keeps every table the paint grows within Excel's
    // limits (64,000 cell formats): the fault when it would not, or when the
    // style sheet cannot be painted at all.
    Error roomToPaint(const std::map<uint32_t, uint32_t>& cellsByFormat) const;

    // Writes the workbook to path through a temporary file in the same folder
    // that is renamed into place, so the path never holds a partial file.
    // The opened file may be the target. The copy takes the opened file's
    // permission bits less the umask, whatever stood at path before; a link
    // at path is followed only as xlsx/LinkRule.h allows.
    Error saveAs(const std::string& path, const SaveOptions& options = {});

private:
    Workbook();
    std::unique_ptr<WorkbookData> m_data;
    std::vector<std::unique_ptr<Worksheet>> m_sheets;
};

}  // namespace xlsx
