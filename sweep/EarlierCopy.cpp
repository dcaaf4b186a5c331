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
    m_sheetFound = false;
    for (int32_t n = 1; m_open && n <= m_book.SheetCount() && !m_sheetFound; ++n) {
        m_sheetFound = m_book.SheetName(n) == name && m_book.SelectSheet(n);
    }
}

void EarlierCopy::compare(const ProbeJob& job)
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
}

PreviousVerdict EarlierCopy::verdictOf(const ProbeJob& job)
{
    if (!m_open) {
        return PreviousVerdict::NoEarlierCopy;
    }
    // Another text in the cell is another address, whatever its fill.
    if (!m_sheetFound || !m_book.CellHoldsText(job.row, job.column) ||
        cutCellText(m_book.CellText(job.row, job.column), kMaxJobTextBytes) != job.text) {
        return PreviousVerdict::New;
    }
    switch (m_book.readCellMark(job.row, job.column)) {
    case NorvennExcelFile::CellMark::Reachable:
        return PreviousVerdict::Reachable;
    case NorvennExcelFile::CellMark::Unreachable:
        return PreviousVerdict::Unreachable;
    case NorvennExcelFile::CellMark::None:
        break;
    }
    return PreviousVerdict::New;
}
