#include "sheet/NorvennExcelFile.h"

#include "xlsx/Workbook.h"

#include <algorithm>
#include <cstdio>

namespace {

// The palette entries the sweep paints with.
constexpr int kColorWhite = 2;
constexpr int kColorRed = 3;

// printf's "%0.0f": rounded to a whole number (ties to even), no decimal
// point, however many digits that takes.
std::string formatWholeNumber(double number)
{
    const int length = std::snprintf(nullptr, 0, "%0.0f", number);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%0.0f", number);
    text.resize(static_cast<size_t>(length));
    return text;
}

void paintCell(xlsx::Worksheet* sheet, int32_t row, int32_t column, int colorIndex, std::string& lastError)
{
    if (!sheet) {
        return;
    }
    const xlsx::Error error = sheet->setFillColorIndex(row, column, colorIndex);
    if (!error.ok()) {
        lastError = "cannot paint cell (" + std::to_string(row) + ", " + std::to_string(column) +
                    "): " + error.toString();
    }
}

}  // namespace

NorvennExcelFile::NorvennExcelFile() = default;

NorvennExcelFile::~NorvennExcelFile()
{
    CloseWorkbook(false);
}

bool NorvennExcelFile::StartServer()
{
    // The engine lives in this process: there is nothing to start, so this
    // never fails. It stays because the sweep's steps are the workbook's
    // life cycle (start, open, save, stop), and its failure path stays with
    // it should the engine ever need starting.
    return true;
}

bool NorvennExcelFile::OpenWorkbook(const std::string& path)
{
    return openWith(path, {});
}

bool NorvennExcelFile::openForReading(const std::string& path, const std::map<std::string, uint64_t>& sheetPartLimits,
                                      uint64_t totalLimit)
{
    xlsx::OpenOptions options;
    options.maxTotalInflated = std::min(options.maxTotalInflated, totalLimit);
    options.sheetPartLimits = sheetPartLimits;
    // An empty list would read every sheet; a name no sheet has reads none.
    if (options.sheetPartLimits.empty()) {
        options.sheetPartLimits.emplace(std::string(1, '\0'), 0);
    }
    return openWith(path, options);
}

bool NorvennExcelFile::openWith(const std::string& path, const xlsx::OpenOptions& limits)
{
    CloseWorkbook(false);
    xlsx::Error error;
    xlsx::OpenOptions options = limits;
    options.cancel = m_cancel;
    std::unique_ptr<xlsx::Workbook> workbook = xlsx::Workbook::open(path, &error, options);
    if (!workbook) {
        setLastError("cannot open " + path + ": " + error.toString(), error);
        return false;
    }
    m_workbook = std::move(workbook);
    m_strOpenPath = path;
    return true;
}

int32_t NorvennExcelFile::SheetCount()
{
    return m_workbook ? m_workbook->worksheetCount() : 0;
}

std::string NorvennExcelFile::SheetName(int32_t n)
{
    const xlsx::Worksheet* sheet = m_workbook && n >= 1 ? m_workbook->worksheet(n - 1) : nullptr;
    return sheet ? sheet->name() : std::string();
}

bool NorvennExcelFile::SelectSheet(int32_t n)
{
    m_worksheet = nullptr;
    if (!m_workbook) {
        setLastError("no workbook is open", {xlsx::ErrorCode::InvalidArgument, {}, {}, -1});
        return false;
    }
    // Worksheet numbers start at 1; anything below names no sheet.
    m_worksheet = n >= 1 ? m_workbook->worksheet(n - 1) : nullptr;
    if (!m_worksheet) {
        setLastError("there is no worksheet " + std::to_string(n) + " (the workbook has " +
                         std::to_string(m_workbook->worksheetCount()) + ")",
                     {xlsx::ErrorCode::InvalidArgument, {}, {}, -1});
        return false;
    }
    // A sheet that could not be read is listed with the others and fails
    // only here, when it is used.
    if (!m_worksheet->readError().ok()) {
        setLastError("cannot read sheet \"" + m_worksheet->name() + "\": " + m_worksheet->readError().toString(),
                     m_worksheet->readError());
        m_worksheet = nullptr;
        return false;
    }
    return true;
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

bool NorvennExcelFile::CloseWorkbook(bool save)
{
    bool saved = true;
    if (!m_strOpenPath.empty() && save) {
        saved = SaveWorkbookAs(m_strOpenPath);
    }
    m_worksheet = nullptr;
    m_workbook.reset();
    m_plannedByFormat.clear();
    return saved;
}

bool NorvennExcelFile::SaveWorkbookAs(const std::string& path)
{
    if (!m_workbook) {
        setLastError("no workbook is open: nothing was saved to " + path,
                     {xlsx::ErrorCode::InvalidArgument, {}, {}, -1});
        return false;
    }
    xlsx::SaveOptions options;
    options.cancel = m_cancel;
    const xlsx::Error error = m_workbook->saveAs(path, options);
    m_saveWarning.clear();
    if (error.code == xlsx::ErrorCode::NotFlushed) {
        m_saveWarning = error.toString();
        return true;
    }
    if (!error.ok()) {
        setLastError("cannot save " + path + ": " + error.toString(), error);
        return false;
    }
    return true;
}

void NorvennExcelFile::StopServer() {}

void NorvennExcelFile::setLastError(const std::string& text, const xlsx::Error& error)
{
    m_lastError = text;
    m_lastErrorCode = error.code;
    m_lastSystemError = error.systemError;
}

bool NorvennExcelFile::CellHoldsText(int32_t row, int32_t column)
{
    return m_worksheet && m_worksheet->holdsText(row, column);
}

const std::vector<xlsx::UncomputedFormula>& NorvennExcelFile::formulasNotComputed()
{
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
        return formatWholeNumber(value.number);
    case xlsx::ValueType::Boolean:
    case xlsx::ValueType::Error:
    case xlsx::ValueType::Empty:
        break;
    }
    return {};
}

void NorvennExcelFile::MarkCellReachable(int32_t row, int32_t column)
{
    std::lock_guard<std::mutex> lock(m_csPaint);
    paintCell(m_worksheet, row, column, kColorWhite, m_lastError);
}

void NorvennExcelFile::MarkCellUnreachable(int32_t row, int32_t column)
{
    std::lock_guard<std::mutex> lock(m_csPaint);
    paintCell(m_worksheet, row, column, kColorRed, m_lastError);
}

NorvennExcelFile::CellMark NorvennExcelFile::readCellMark(int32_t row, int32_t column)
{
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

void NorvennExcelFile::PlanPaint(int32_t row, int32_t column)
{
    if (m_worksheet) {
        ++m_plannedByFormat[m_worksheet->cellFormat(row, column)];
    }
}

bool NorvennExcelFile::PaintPlanFits()
{
    if (!m_workbook) {
        m_lastError = "no workbook is open";
        return false;
    }
    const xlsx::Error error = m_workbook->roomToPaint(m_plannedByFormat);
    if (!error.ok()) {
        m_lastError = "cannot paint: " + error.toString();
        return false;
    }
    return true;
}
