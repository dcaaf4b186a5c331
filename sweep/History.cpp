#include "sweep/History.h"

#include "sheet/NorvennExcelFile.h"
#include "sweep/SweepState.h"

#include <algorithm>
#include <cstring>

bool downAWeekOrMore(const CellHistory& cell, const LocalDate& today)
{
    return !cell.reachable && cell.downSince.year != 0 && daysBetween(cell.downSince, today) >= kLongDownDays;
}

void History::begin()
{
    SweepState* state = m_state;
    m_keep = !state->m_historyCopies.empty();
    m_read.assign(state->m_historyCopies.size(), false);
    // The newest copy is the one the comparison opened; when it could not,
    // its path was cleared and the reason kept.
    if (m_keep && state->m_previousPath.empty()) {
        state->m_historyUnreadable.push_back({state->m_historyCopies.front().path, state->m_previousError});
    } else if (m_keep) {
        m_read[0] = true;
    }
}

void History::add(const ProbeJob& job, PreviousVerdict previous)
{
    if (!m_keep) {
        return;
    }
    Cell cell{job.sheetIndex, job.row, job.column, {}, -1, -1, job.reachable, true};
    // Painted cells hold dotted quads, 15 bytes at most; a longer text could
    // not be told from its cut, so its history is today alone.
    cell.open = job.text.size() < sizeof cell.text;
    std::memcpy(cell.text, job.text.data(), std::min(job.text.size(), sizeof cell.text - 1));
    m_openCells += cell.open ? 1 : 0;
    if (m_read[0]) {
        apply(&cell, 0, previous);
    }
    m_cells.push_back(cell);
}

void History::apply(Cell* cell, int16_t copy, PreviousVerdict shown)
{
    if (!cell->open) {
        return;
    }
    if (shown == (cell->reachable ? PreviousVerdict::Reachable : PreviousVerdict::Unreachable)) {
        cell->runStart = copy;
        return;
    }
    cell->open = false;
    --m_openCells;
    if (shown == PreviousVerdict::Reachable) {
        cell->lastWhite = copy;
    }
}

// False when a stop came.
bool History::readCopy(int16_t copy)
{
    const DatedCopy& dated = m_state->m_historyCopies[static_cast<size_t>(copy)];
    NorvennExcelFile book;
    book.setCancelFlag(&m_state->m_bStop);
    if (!book.OpenWorkbook(dated.path)) {
        if (m_state->m_bStop) {
            return false;
        }
        m_state->m_historyUnreadable.push_back({dated.path, book.lastError()});
        return true;
    }
    m_read[static_cast<size_t>(copy)] = true;
    // The cells lie sheet by sheet, in the order they were painted.
    int32_t sheetIndex = -1;
    bool sheetFound = false;
    for (Cell& cell : m_cells) {
        if (!cell.open) {
            continue;
        }
        if (cell.sheetIndex != sheetIndex) {
            if (m_state->m_bStop) {
                return false;
            }
            sheetIndex = cell.sheetIndex;
            sheetFound = selectSheetNamed(book, sheetNameAt(*m_state, sheetIndex));
        }
        apply(&cell, copy, sheetFound ? shownVerdict(book, cell.row, cell.column, cell.text) : PreviousVerdict::New);
    }
    book.CloseWorkbook(false);
    return true;
}

CellHistory History::historyOf(const Cell& cell) const
{
    const std::vector<DatedCopy>& copies = m_state->m_historyCopies;
    const LocalDate& today = m_state->m_sweepDate;
    CellHistory history;
    history.sheetIndex = cell.sheetIndex;
    history.row = cell.row;
    history.column = cell.column;
    history.reachable = cell.reachable;
    history.sweepsInState = 1;
    for (int16_t copy = 0; copy <= cell.runStart; ++copy) {
        history.sweepsInState += m_read[static_cast<size_t>(copy)] ? 1 : 0;
    }
    if (cell.reachable) {
        history.lastReachable = today;
        return history;
    }
    history.downSince = cell.runStart < 0 ? today : copies[static_cast<size_t>(cell.runStart)].date;
    history.downBeyondHistory = cell.open && cell.runStart >= 0;
    if (cell.lastWhite >= 0) {
        history.lastReachable = copies[static_cast<size_t>(cell.lastWhite)].date;
    }
    return history;
}

void History::finish()
{
    if (!m_keep) {
        return;
    }
    const auto copies = static_cast<int16_t>(m_state->m_historyCopies.size());
    for (int16_t copy = 1; copy < copies && m_openCells > 0; ++copy) {
        if (m_state->m_bStop || !readCopy(copy)) {
            return;
        }
    }
    m_state->m_historyCopiesRead = static_cast<int32_t>(std::count(m_read.begin(), m_read.end(), true));
    // Without a copy read nothing is known of any cell's past.
    if (m_state->m_historyCopiesRead == 0) {
        return;
    }
    int64_t longDown = 0;
    for (const Cell& cell : m_cells) {
        const CellHistory history = historyOf(cell);
        longDown += downAWeekOrMore(history, m_state->m_sweepDate) ? 1 : 0;
        if (m_state->m_onHistory) {
            m_state->m_onHistory(history);
        }
    }
    m_state->m_downAWeekOrMore = longDown;
}
