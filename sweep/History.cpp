#include "sweep/History.h"

#include "sheet/NorvennExcelFile.h"
#include "sweep/SweepState.h"

#include <algorithm>
#include <cstring>
#include <vector>

bool downAWeekOrMore(const CellHistory& cell, const LocalDate& today)
{
    return !cell.reachable && cell.downSince.year != 0 && daysBetween(cell.downSince, today) >= kLongDownDays;
}

void History::begin()
{
    SweepState* state = m_state;
    m_compare = !state->m_previousPath.empty();
    m_keep = m_compare && !state->m_historyCopies.empty();
    m_read.assign(std::max<size_t>(state->m_historyCopies.size(), 1), false);
    m_bounds = {};
    m_bounds.totalLimit = copyBoundOf(state->m_excel.inflatedAtOpen());
    m_boundedSheet = -1;
}

void History::add(const ProbeJob& job)
{
    if (!m_compare) {
        return;
    }
    // The bound of a sheet is set while the workbook that gives it is open.
    if (job.sheetIndex != m_boundedSheet) {
        m_boundedSheet = job.sheetIndex;
        m_bounds.sheetPartLimits[sheetNameAt(*m_state, job.sheetIndex)] = copyBoundOf(
            m_state->m_excel.sheetPartSize(job.sheetIndex + 1));
    }
    Cell cell{job.sheetIndex, job.row, job.column, {}, -1, -1, job.reachable, true};
    // Painted cells hold dotted quads, 15 bytes at most; a longer text could
    // not be told from its cut, so its history is today alone.
    cell.open = job.text.size() < sizeof cell.text;
    std::memcpy(cell.text, job.text.data(), std::min(job.text.size(), sizeof cell.text - 1));
    m_openCells += cell.open ? 1 : 0;
    m_cells.push_back(cell);
}

void History::apply(Cell* cell, int16_t copy, PreviousVerdict shown)
{
    // A sheet the copy could not give neither ends a run nor counts in it,
    // as a copy that cannot be read does not.
    if (!cell->open || shown == PreviousVerdict::NotCompared) {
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

// The cells of one opened copy, sheet by sheet as they were painted: visit
// sees each cell still to be read with how the copy shows it. A sheet the
// copy cannot give is named in the state. False when a stop came.
bool History::visitCells(EarlierCopy* earlier, int16_t copy, const std::string& path, const Visit& visit)
{
    int32_t sheetIndex = -1;
    for (Cell& cell : m_cells) {
        if (copy > 0 && !cell.open) {
            continue;
        }
        if (cell.sheetIndex != sheetIndex) {
            if (m_state->m_bStop) {
                return false;
            }
            sheetIndex = cell.sheetIndex;
            const std::string name = sheetNameAt(*m_state, sheetIndex);
            if (earlier->selectSheetNamed(name) == EarlierCopy::Sheet::Unreadable) {
                m_state->m_passedOverSheets.push_back({path, name, earlier->sheetError()});
                m_unreadSheets.insert({copy, sheetIndex});
            }
        }
        visit(&cell, earlier->verdictOf(cell.row, cell.column, cell.text));
    }
    return true;
}

void History::compare(Cell* cell, PreviousVerdict shown)
{
    SweepState* state = m_state;
    switch (changeOf(shown, cell->reachable)) {
    case VerdictChange::NewAddress:
        ++state->m_newAddresses;
        break;
    case VerdictChange::NewlyUnreachable:
        ++state->m_newlyUnreachable;
        break;
    case VerdictChange::BackAgain:
        ++state->m_backAgain;
        break;
    case VerdictChange::None:
        break;
    }
    state->m_notCompared += shown == PreviousVerdict::NotCompared ? 1 : 0;
    if (state->m_onCompared) {
        ProbeJob job;
        job.reachable = cell->reachable;
        job.sheetIndex = cell->sheetIndex;
        job.row = cell->row;
        job.column = cell->column;
        job.text = cell->text;
        state->m_onCompared(job, shown);
    }
    apply(cell, 0, shown);
}

// The newest copy, which every cell is compared with. One that cannot be
// read is compared with nothing rather than failing a finished sweep: the
// path is cleared and m_previousError says why, for the front ends to show.
// False when a stop came: the comparison is then left out as a whole.
bool History::compareWithNewest()
{
    SweepState* state = m_state;
    const std::string path = state->m_previousPath;
    EarlierCopy earlier(&state->m_bStop);
    const bool opened = earlier.open(path, m_bounds);
    if (!opened || state->m_bStop) {
        state->m_previousPath.clear();
        state->m_previousError = state->m_bStop ? "stopped before " + path + " was read" : earlier.error();
        if (m_keep && !state->m_bStop) {
            state->m_historyUnreadable.push_back({path, state->m_previousError});
        }
        return !state->m_bStop;
    }
    // Read whole before anything is told: a stop halfway tells nothing.
    std::vector<PreviousVerdict> shown;
    shown.reserve(m_cells.size());
    if (!visitCells(&earlier, 0, path, [&shown](Cell*, PreviousVerdict verdict) { shown.push_back(verdict); })) {
        state->m_previousPath.clear();
        state->m_previousError = "stopped while " + path + " was read";
        return false;
    }
    m_read[0] = true;
    for (size_t i = 0; i < m_cells.size(); ++i) {
        compare(&m_cells[i], shown[i]);
    }
    return true;
}

// False when a stop came.
bool History::readCopy(int16_t copy)
{
    const DatedCopy& dated = m_state->m_historyCopies[static_cast<size_t>(copy)];
    EarlierCopy earlier(&m_state->m_bStop);
    if (!earlier.open(dated.path, m_bounds)) {
        if (m_state->m_bStop) {
            return false;
        }
        m_state->m_historyUnreadable.push_back({dated.path, earlier.error()});
        return true;
    }
    m_read[static_cast<size_t>(copy)] = true;
    return visitCells(&earlier, copy, dated.path,
                      [this, copy](Cell* cell, PreviousVerdict shown) { apply(cell, copy, shown); });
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
        const bool read = m_read[static_cast<size_t>(copy)] && !m_unreadSheets.count({copy, cell.sheetIndex});
        history.sweepsInState += read ? 1 : 0;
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
    if (!m_compare || !compareWithNewest() || !m_keep) {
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
