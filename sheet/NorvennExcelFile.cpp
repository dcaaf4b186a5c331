/*
 * Wraps one xlsx::Workbook held in this process for the sweep: openWith closes any earlier
 * workbook and opens a new one with the cancel flag, and SelectSheet sets the current worksheet
 * that every cell read, paint and range query goes through. Reads and queries give empty text, 0
 * or Visible when nothing is open or selected, while the calls that select, paint, save or check
 * the plan return an InvalidArgument failure. MarkCellReachable and MarkCellUnreachable paint
 * palette indexes 2 and 3 under a mutex, and readCellMark maps a saved fill back through the same
 * two values. planPaint counts cells by format so that paintPlanFits can ask the engine before
 * anything is painted, and CloseWorkbook may save back to the opened path before dropping the
 * workbook, the sheet and the plan.
 */
#include "sheet/NorvennExcelFile.h"

#include "xlsx/Workbook.h"

#include <algorithm>
#include <cstdio>

namespace {

// The palette entries the sweep paints with.
constexpr int kColorWhite = 2;
// readCellMark reads these same two indexes back, so changing either one makes the marks in
// earlier copies read as None.
constexpr int kColorRed = 3;

// printf's "%0.0f": rounded to a whole number (ties to even), no decimal
// point, however many digits that takes.
std::string formatWholeNumber(double number)
{
    // With a null buffer, snprintf only returns the length it needs; for example, 1e20 needs 21
    // characters and 7.0 needs 1.
    const int length = std::snprintf(nullptr, 0, "%0.0f", number);
    // A negative length is snprintf's encoding error, which gives empty text.
    if (length <= 0) {
        return {};
    }
    // One extra byte holds the NUL that snprintf always writes; the resize below removes it.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%0.0f", number);
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace

ExcelResult ExcelResult::failure(const std::string& message, const xlsx::Error& error)
{
    // A failure always carries a code, so that it never reads as success.
    return {error.ok() ? xlsx::ErrorCode::InvalidArgument : error.code, error.systemError, message};
}

NorvennExcelFile::NorvennExcelFile() = default;

NorvennExcelFile::~NorvennExcelFile()
{
    // Closes without saving, so anything painted but not saved is lost.
    CloseWorkbook(false);
}

ExcelResult NorvennExcelFile::StartServer()
{
    // The engine lives in this process: there is nothing to start, so this
    // never fails. It stays because the sweep's steps are the workbook's
    // life cycle (start, open, save, stop), and its failure path stays with
    // it should the engine ever need starting.
    return {};
}

ExcelResult NorvennExcelFile::OpenWorkbook(const std::string& path)
{
    // Default options: every sheet is read, within the engine's own bounds.
    return openWith(path, {});
}

ExcelResult NorvennExcelFile::openForReading(const std::string& path,
                                             const std::map<std::string, uint64_t>& sheetPartLimits,
                                             uint64_t totalLimit)
{
    xlsx::OpenOptions options;
    // std::min lets a caller lower the engine's default bound but never raise it.
    options.maxTotalInflated = std::min(options.maxTotalInflated, totalLimit);
    options.sheetPartLimits = sheetPartLimits;
    // An empty list would read every sheet; a name no sheet has reads none.
    if (options.sheetPartLimits.empty()) {
        options.sheetPartLimits.emplace(std::string(1, '\0'), 0);
    }
    return openWith(path, options);
}

ExcelResult NorvennExcelFile::openWith(const std::string& path, const xlsx::OpenOptions& limits)
{
    // Closing first means a failed open leaves no workbook open, rather than the earlier one.
    CloseWorkbook(false);
    xlsx::Error error;
    xlsx::OpenOptions options = limits;
    // The flag is read at each open, so setCancelFlag has to come before the open it should stop.
    options.cancel = m_cancel;
    std::unique_ptr<xlsx::Workbook> workbook = xlsx::Workbook::open(path, &error, options);
    if (!workbook) {
        return ExcelResult::failure("cannot open " + path + ": " + error.toString(), error);
    }
    m_workbook = std::move(workbook);
    m_strOpenPath = path;
    return {};
}

int32_t NorvennExcelFile::SheetCount()
{
    return m_workbook ? m_workbook->worksheetCount() : 0;
}

std::string NorvennExcelFile::SheetName(int32_t n)
{
    // n is 1-based; 0 or below, or a sheet the engine does not return, gives an empty name.
    const xlsx::Worksheet* sheet = m_workbook && n >= 1 ? m_workbook->worksheet(n - 1) : nullptr;
    return sheet ? sheet->name() : std::string();
}

xlsx::SheetState NorvennExcelFile::sheetState(int32_t n)
{
    const xlsx::Worksheet* sheet = m_workbook && n >= 1 ? m_workbook->worksheet(n - 1) : nullptr;
    return sheet ? sheet->state() : xlsx::SheetState::Visible;
}

ExcelResult NorvennExcelFile::SelectSheet(int32_t n)
{
    // Cleared first, so any failed selection leaves no sheet selected and later cell reads return
    // empty.
    m_worksheet = nullptr;
    if (!m_workbook) {
        return ExcelResult::failure("no workbook is open", {xlsx::ErrorCode::InvalidArgument, {}, {}, -1});
    }
    // Worksheet numbers start at 1; anything below names no sheet.
    m_worksheet = n >= 1 ? m_workbook->worksheet(n - 1) : nullptr;
    if (!m_worksheet) {
        return ExcelResult::failure("there is no worksheet " + std::to_string(n) + " (the workbook has " +
                                        std::to_string(m_workbook->worksheetCount()) + ")",
                                    {xlsx::ErrorCode::InvalidArgument, {}, {}, -1});
    }
    // A sheet that could not be read is listed with the others and fails
    // only here, when it is used.
    if (const xlsx::Error& error = m_worksheet->readError(); !error.ok()) {
        // The name is copied before the pointer is cleared, because the message needs it.
        const std::string name = m_worksheet->name();
        m_worksheet = nullptr;
        return ExcelResult::failure("cannot read sheet \"" + name + "\": " + error.toString(), error);
    }
    return {};
}

int32_t NorvennExcelFile::UsedRowCount()
{
    return m_worksheet ? m_worksheet->usedRange().rowCount : 0;
}

int32_t NorvennExcelFile::UsedColumnCount()
{
    return m_worksheet ? m_worksheet->usedRange().columnCount : 0;
}

int32_t NorvennExcelFile::usedFirstRow()
{
    return m_worksheet ? m_worksheet->usedRange().firstRow : 0;
}

int32_t NorvennExcelFile::usedFirstColumn()
{
    return m_worksheet ? m_worksheet->usedRange().firstColumn : 0;
}

uint64_t NorvennExcelFile::sheetPartSize(int32_t n)
{
    const xlsx::Worksheet* sheet = m_workbook && n >= 1 ? m_workbook->worksheet(n - 1) : nullptr;
    return sheet ? sheet->partSize() : 0;
}

uint64_t NorvennExcelFile::inflatedAtOpen()
{
    return m_workbook ? m_workbook->inflatedAtOpen() : 0;
}

ExcelResult NorvennExcelFile::CloseWorkbook(bool save)
{
    ExcelResult saved;
    // Saves only when asked to and only when a path was opened; otherwise the returned result is a
    // success.
    if (!m_strOpenPath.empty() && save) {
        saved = SaveWorkbookAs(m_strOpenPath);
    }
    // The worksheet pointer belongs to the workbook freed next, so both are dropped together.
    m_worksheet = nullptr;
    m_workbook.reset();
    // The plan counts cells of this workbook only, so it starts again with the next open.
    m_plannedByFormat.clear();
    return saved;
}

ExcelResult NorvennExcelFile::SaveWorkbookAs(const std::string& path)
{
    if (!m_workbook) {
        return ExcelResult::failure("no workbook is open: nothing was saved to " + path,
                                    {xlsx::ErrorCode::InvalidArgument, {}, {}, -1});
    }
    xlsx::SaveOptions options;
    options.cancel = m_cancel;
    const xlsx::Error error = m_workbook->saveAs(path, options);
    // Cleared on every save that reaches the engine, so the warning only ever describes the latest
    // save.
    m_saveWarning.clear();
    // NotFlushed counts as success: the copy is in place and only the folder flush failed, which
    // saveWarning() reports.
    if (error.code == xlsx::ErrorCode::NotFlushed) {
        m_saveWarning = error.toString();
        return {};
    }
    if (!error.ok()) {
        return ExcelResult::failure("cannot save " + path + ": " + error.toString(), error);
    }
    return {};
}

void NorvennExcelFile::StopServer() {}

bool NorvennExcelFile::CellHoldsText(int32_t row, int32_t column)
{
    return m_worksheet && m_worksheet->holdsText(row, column);
}

const std::vector<xlsx::UncomputedFormula>& NorvennExcelFile::formulasNotComputed()
{
    // A static empty list gives a valid reference to return when no sheet is selected.
    static const std::vector<xlsx::UncomputedFormula> none;
    return m_worksheet ? m_worksheet->formulasNotComputed() : none;
}

std::string NorvennExcelFile::CellText(int32_t row, int32_t column)
{
    if (!m_worksheet) {
        return {};
    }
    const xlsx::CellValue value = m_worksheet->value(row, column);
    switch (value.type) {
    case xlsx::ValueType::Text:
        // A text ends at its first NUL: the address check and the probe
        // read it as a C string, so what the sweep shows and what it
        // probes stay the same text.
        return std::string(value.text.substr(0, value.text.find('\0')));
    case xlsx::ValueType::Number:
        // A number cell is read as whole-number text, so 10.4 reads "10"; Boolean, Error and Empty
        // cells give empty text.
        return formatWholeNumber(value.number);
    case xlsx::ValueType::Boolean:
    case xlsx::ValueType::Error:
    case xlsx::ValueType::Empty:
        break;
    }
    return {};
}

ExcelResult NorvennExcelFile::paint(int32_t row, int32_t column, int colorIndex)
{
    // m_csPaint lets only one paint reach the worksheet at a time, whichever thread calls.
    std::lock_guard<std::mutex> lock(m_csPaint);
    if (!m_worksheet) {
        return ExcelResult::failure("no worksheet is selected", {xlsx::ErrorCode::InvalidArgument, {}, {}, -1});
    }
    const xlsx::Error error = m_worksheet->setFillColorIndex(row, column, colorIndex);
    if (!error.ok()) {
        return ExcelResult::failure("cannot paint cell (" + std::to_string(row) + ", " + std::to_string(column) +
                                        "): " + error.toString(),
                                    error);
    }
    return {};
}

ExcelResult NorvennExcelFile::MarkCellReachable(int32_t row, int32_t column)
{
    return paint(row, column, kColorWhite);
}

ExcelResult NorvennExcelFile::MarkCellUnreachable(int32_t row, int32_t column)
{
    return paint(row, column, kColorRed);
}

NorvennExcelFile::CellMark NorvennExcelFile::readCellMark(int32_t row, int32_t column)
{
    // With no sheet selected the colour is 0, which is neither mark, so the result is None.
    const int colour = m_worksheet ? m_worksheet->savedFillColorIndex(row, column) : 0;
    if (colour == kColorWhite) {
        return CellMark::Reachable;
    }
    return colour == kColorRed ? CellMark::Unreachable : CellMark::None;
}

std::vector<std::pair<int32_t, int32_t>> NorvennExcelFile::storedCellsColumnMajor(int32_t lastRow, int32_t lastColumn)
{
    std::vector<std::pair<int32_t, int32_t>> cells;
    if (!m_worksheet) {
        return cells;
    }
    const std::vector<xlsx::CellPosition> positions = m_worksheet->storedCellsColumnMajor(lastRow, lastColumn);
    cells.reserve(positions.size());
    for (const xlsx::CellPosition& position : positions) {
        cells.emplace_back(position.row, position.column);
    }
    return cells;
}

void NorvennExcelFile::planPaint(int32_t row, int32_t column)
{
    if (m_worksheet) {
        // Counted by the cell's format; planning the same cell twice counts it twice.
        ++m_plannedByFormat[m_worksheet->cellFormat(row, column)];
    }
}

ExcelResult NorvennExcelFile::paintPlanFits()
{
    if (!m_workbook) {
        return ExcelResult::failure("no workbook is open", {xlsx::ErrorCode::InvalidArgument, {}, {}, -1});
    }
    // The engine checks every cell planned since the open, because the counts are kept until
    // CloseWorkbook.
    const xlsx::Error error = m_workbook->roomToPaint(m_plannedByFormat);
    if (!error.ok()) {
        return ExcelResult::failure("cannot paint: " + error.toString(), error);
    }
    return {};
}
