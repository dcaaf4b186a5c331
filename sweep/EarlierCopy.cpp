#include "sweep/EarlierCopy.h"

#include "sweep/SweepState.h"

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
        break;
    }
    return VerdictChange::None;
}

bool selectSheetNamed(NorvennExcelFile& book, const std::string& name)
{
    for (int32_t n = 1; n <= book.SheetCount(); ++n) {
        if (book.SheetName(n) == name) {
            return book.SelectSheet(n);
        }
    }
    return false;
}

PreviousVerdict shownVerdict(NorvennExcelFile& book, int32_t row, int32_t column, const std::string& text)
{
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

EarlierCopy::EarlierCopy(SweepState* state) : m_state(state)
{
    if (state->m_previousPath.empty()) {
        return;
    }
    m_book.setCancelFlag(&state->m_bStop);
    if (m_book.OpenWorkbook(state->m_previousPath)) {
        m_open = true;
        return;
    }
    state->m_previousError = m_book.lastError();
    state->m_previousPath.clear();
}

void EarlierCopy::selectSheetNamed(const std::string& name)
{
    m_sheetFound = m_open && ::selectSheetNamed(m_book, name);
}

PreviousVerdict EarlierCopy::compare(const ProbeJob& job)
{
    const PreviousVerdict previous = verdictOf(job);
    switch (changeOf(previous, job.reachable)) {
    case VerdictChange::NewAddress:
        ++m_state->m_newAddresses;
        break;
    case VerdictChange::NewlyUnreachable:
        ++m_state->m_newlyUnreachable;
        break;
    case VerdictChange::BackAgain:
        ++m_state->m_backAgain;
        break;
    case VerdictChange::None:
        break;
    }
    if (m_state->m_onCompared) {
        m_state->m_onCompared(job, previous);
    }
    return previous;
}

PreviousVerdict EarlierCopy::verdictOf(const ProbeJob& job)
{
    if (!m_open) {
        return PreviousVerdict::NoEarlierCopy;
    }
    return m_sheetFound ? shownVerdict(m_book, job.row, job.column, job.text) : PreviousVerdict::New;
}
