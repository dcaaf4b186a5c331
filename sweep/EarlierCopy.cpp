/*
 * Opens one earlier dated copy within the bounds taken from the swept workbook, then answers,
 * sheet by sheet, how that copy showed a painted cell. open comes first, and selectSheetNamed must
 * then pick the sheet, because verdictOf reads only the sheet state it leaves in m_sheet. Failures
 * that passed an inflate bound have the bound's origin added to the engine's message.
 */
#include "sweep/EarlierCopy.h"

#include "sweep/ProbeJob.h"

// An earlier copy with no address in the cell counts as a new address whatever today's verdict; no
// copy, or an unread sheet, reports no change.
VerdictChange changeOf(PreviousVerdict previous, bool reachable)
{
    switch (previous) {
    case PreviousVerdict::New:
        return VerdictChange::NewAddress;
    case PreviousVerdict::Reachable:
        return reachable ? VerdictChange::None : VerdictChange::NewlyUnreachable;
    case PreviousVerdict::Unreachable:
        return reachable ? VerdictChange::BackAgain : VerdictChange::None;
    case PreviousVerdict::NoEarlierCopy:
    case PreviousVerdict::NotCompared:
        break;
    }
    return VerdictChange::None;
}

namespace {

PreviousVerdict shownVerdict(NorvennExcelFile& book, int32_t row, int32_t column, const std::string& text)
{
    // The old text is cut the same way a job's text is, so a long text matches its own cut. Any
    // other text is another address, whatever its fill.
    if (!book.CellHoldsText(row, column) || cutCellText(book.CellText(row, column), kMaxJobTextBytes) != text) {
        return PreviousVerdict::New;
    }
    switch (book.readCellMark(row, column)) {
    case NorvennExcelFile::CellMark::Reachable:
        return PreviousVerdict::Reachable;
    case NorvennExcelFile::CellMark::Unreachable:
        return PreviousVerdict::Unreachable;
    case NorvennExcelFile::CellMark::None:
        break;
    }
    return PreviousVerdict::New;
}

// The engine's reason, and for a bound passed, whence the bound: a figure
// alone would not tell the user why a file that opens elsewhere was left out.
std::string reasonOf(const ExcelResult& failure)
{
    // Only a LimitExceeded failure whose message mentions inflate gets the explanation; other
    // failures keep the engine's message alone.
    const bool inflatedPast = failure.code == xlsx::ErrorCode::LimitExceeded &&
                              failure.message.find("inflate") != std::string::npos;
    if (!inflatedPast) {
        return failure.message;
    }
    return failure.message +
           "; an earlier dated copy may inflate to half as much again as the workbook swept, and 1 MiB more";
}

}  // namespace

uint64_t copyBoundOf(uint64_t sweptBytes)
{
    // For example, 1,000,000 bytes gives 1,000,000 + 500,000 + 1,048,576 = 2,548,576.
    return sweptBytes + sweptBytes / 2 + kCopySlackBytes;
}

ExcelResult EarlierCopy::open(const std::string& path, const CopyBounds& bounds)
{
    ExcelResult opened = m_book.openForReading(path, bounds.sheetPartLimits, bounds.totalLimit);
    if (!opened) {
        opened.message = reasonOf(opened);
    }
    return opened;
}

EarlierCopy::Sheet EarlierCopy::selectSheetNamed(const std::string& name)
{
    m_sheetError.clear();
    // Reset first, so a name no sheet carries leaves Missing and verdictOf then answers New.
    m_sheet = Sheet::Missing;
    // Sheets are numbered from 1; the first sheet with the name is used.
    for (int32_t n = 1; n <= m_book.SheetCount(); ++n) {
        if (m_book.SheetName(n) != name) {
            continue;
        }
        const ExcelResult selected = m_book.SelectSheet(n);
        m_sheet = selected ? Sheet::Found : Sheet::Unreadable;
        m_sheetError = selected ? std::string() : reasonOf(selected);
        break;
    }
    return m_sheet;
}

PreviousVerdict EarlierCopy::verdictOf(int32_t row, int32_t column, const std::string& text)
{
    switch (m_sheet) {
    case Sheet::Found:
        return shownVerdict(m_book, row, column, text);
    case Sheet::Unreadable:
        return PreviousVerdict::NotCompared;
    case Sheet::Missing:
        break;
    }
    return PreviousVerdict::New;
}
