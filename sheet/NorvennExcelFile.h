#pragma once

#include "sheet/ExcelResult.h"
#include "xlsx/Types.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace xlsx {
class Workbook;
class Worksheet;
}  // namespace xlsx

// The sweep's view of one workbook: open a copy, list and select worksheets,
// read cells, paint address cells white or red, save. Backed by the embedded
// xlsx engine. Rows and columns are 1-based and count from A1.
class NorvennExcelFile {
public:
    NorvennExcelFile();
    virtual ~NorvennExcelFile();
    NorvennExcelFile(const NorvennExcelFile&) = delete;
    NorvennExcelFile& operator=(const NorvennExcelFile&) = delete;

    ExcelResult StartServer();
    ExcelResult OpenWorkbook(const std::string& path);
    // Opens a workbook to read a few cells of some sheets at a bounded cost:
    // only the sheets named in sheetPartLimits are read, each part inflating
    // to at most its figure, and everything read together to at most
    // totalLimit bytes. A sheet past its figure fails alone, when selected.
    ExcelResult openForReading(const std::string& path, const std::map<std::string, uint64_t>& sheetPartLimits,
                               uint64_t totalLimit);
    int32_t SheetCount();
    std::string SheetName(int32_t n);
    // Sheet n's tab state (1-based); visible for a number out of range.
    xlsx::SheetState sheetState(int32_t n);
    ExcelResult SelectSheet(int32_t n);
    int32_t UsedRowCount();
    int32_t UsedColumnCount();
    // Where the used range begins (1-based); with the counts above this gives
    // its last row and column.
    int32_t usedFirstRow();
    int32_t usedFirstColumn();
    // The bytes sheet n's part, and all the parts read at the open together,
    // inflated to; 0 for a sheet that was not read.
    uint64_t sheetPartSize(int32_t n);
    uint64_t inflatedAtOpen();
    // Saves first when asked to; a failure when that save failed (nothing
    // is then written at the path).
    ExcelResult CloseWorkbook(bool save);
    ExcelResult SaveWorkbookAs(const std::string& path);
    void StopServer();

    bool CellHoldsText(int32_t row, int32_t column);
    // The current sheet's cells whose formula has no stored result and was
    // not computed (the engine computes those that build text), with why:
    // they hold no text, so they are not probed.
    const std::vector<xlsx::UncomputedFormula>& formulasNotComputed();
    std::string CellText(int32_t row, int32_t column);
    ExcelResult MarkCellReachable(int32_t row, int32_t column);
    ExcelResult MarkCellUnreachable(int32_t row, int32_t column);
    // How an earlier sweep left the cell in the file as opened: white,
    // red, or neither.
    enum class CellMark { None, Reachable, Unreachable };
    CellMark readCellMark(int32_t row, int32_t column);

    // Before any probe: the current sheet's cell at (row, column) will be
    // painted, white or red. paintPlanFits() then says whether painting every
    // cell planned since the open keeps the workbook within Excel's limits
    // (a failure of code LimitExceeded when not).
    void planPaint(int32_t row, int32_t column);
    ExcelResult paintPlanFits();

    // The cells the current sheet stores (with a value or only a style) within
    // rows 1..lastRow and columns 1..lastColumn, column by column and top to
    // bottom within a column: a sweep visits these instead of the whole area.
    std::vector<std::pair<int32_t, int32_t>> storedCellsColumnMajor(int32_t lastRow, int32_t lastColumn);

    // A raised flag ends an open or a save within milliseconds, writing
    // nothing; the sweep hands in its stop flag.
    void setCancelFlag(const std::atomic<bool>* cancel) { m_cancel = cancel; }

    // After a save that put the copy in place but could not flush its
    // folder to disk: what went wrong; empty otherwise.
    const std::string& saveWarning() const { return m_saveWarning; }

private:
    ExcelResult openWith(const std::string& path, const xlsx::OpenOptions& options);
    ExcelResult paint(int32_t row, int32_t column, int colorIndex);

    std::string m_strOpenPath;
    std::unique_ptr<xlsx::Workbook> m_workbook;
    xlsx::Worksheet* m_worksheet = nullptr;
    std::mutex m_csPaint;
    std::map<uint32_t, uint32_t> m_plannedByFormat;  // cells planned, by their format
    std::string m_saveWarning;
    const std::atomic<bool>* m_cancel = nullptr;
};
