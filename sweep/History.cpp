#include "sweep/History.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

bool downAWeekOrMore(const CellHistory& cell, const LocalDate& today)
{
    return !cell.reachable && cell.downSince.year != 0 && daysBetween(cell.downSince, today) >= kLongDownDays;
}

History::History(std::vector<DatedCopy> copies, bool readHistory, LocalDate today,
                 const std::vector<std::string>* sheetNames, const std::atomic<bool>* stop, SweepObserver* observer)
    : m_copies(std::move(copies)), m_today(today), m_sheetNames(sheetNames), m_stop(stop), m_observer(observer),
      m_compare(!m_copies.empty()), m_keep(m_compare && readHistory)
{
    m_findings.previousPath = m_compare ? m_copies.front().path : std::string();
}

std::string History::sheetNameAt(int32_t sheetIndex) const
{
    if (sheetIndex < 0 || static_cast<size_t>(sheetIndex) >= m_sheetNames->size()) {
        return {};
    }
    return (*m_sheetNames)[static_cast<size_t>(sheetIndex)];
}

void History::begin(NorvennExcelFile* workbook)
{
    m_read.assign(std::max<size_t>(m_keep ? m_copies.size() : 1, 1), false);
    m_bounds = {};
    m_bounds.totalLimit = copyBoundOf(workbook->inflatedAtOpen());
    m_boundedSheet = -1;
}

void History::add(const ProbeJob& job, NorvennExcelFile* workbook)
{
    if (!m_compare) {
        return;
    }
    // The bound of a sheet is set while the workbook that gives it is open.
    if (job.sheetIndex != m_boundedSheet) {
        m_boundedSheet = job.sheetIndex;
        m_bounds.sheetPartLimits[sheetNameAt(job.sheetIndex)] = copyBoundOf(
            workbook->sheetPartSize(job.sheetIndex + 1));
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
// copy cannot give is named in the findings. False when a stop came.
bool History::visitCells(EarlierCopy* earlier, int16_t copy, const std::string& path, const Visit& visit)
{
    int32_t sheetIndex = -1;
    for (Cell& cell : m_cells) {
        if (copy > 0 && !cell.open) {
            continue;
        }
        if (cell.sheetIndex != sheetIndex) {
            if (*m_stop) {
                return false;
            }
            sheetIndex = cell.sheetIndex;
            const std::string name = sheetNameAt(sheetIndex);
            if (earlier->selectSheetNamed(name) == EarlierCopy::Sheet::Unreadable) {
                m_findings.passedOverSheets.push_back({path, name, earlier->sheetError()});
                m_unreadSheets.insert({copy, sheetIndex});
            }
        }
        visit(&cell, earlier->verdictOf(cell.row, cell.column, cell.text));
    }
    return true;
}

void History::recordComparison(Cell* cell, PreviousVerdict shown)
{
    switch (changeOf(shown, cell->reachable)) {
    case VerdictChange::NewAddress:
        ++m_findings.newAddresses;
        break;
    case VerdictChange::NewlyUnreachable:
        ++m_findings.newlyUnreachable;
        break;
    case VerdictChange::BackAgain:
        ++m_findings.backAgain;
        break;
    case VerdictChange::None:
        break;
    }
    m_findings.notCompared += shown == PreviousVerdict::NotCompared ? 1 : 0;
    ProbeJob job;
    job.reachable = cell->reachable;
    job.sheetIndex = cell->sheetIndex;
    job.row = cell->row;
    job.column = cell->column;
    setJobText(&job, cell->text);
    m_observer->compared(job, shown);
    apply(cell, 0, shown);
}

// The newest copy, which every cell is compared with. One that cannot be
// read is compared with nothing rather than failing a finished sweep: the
// path is cleared and previousError says why, for the front ends to show.
// False when a stop came: the comparison is then left out as a whole.
bool History::compareWithNewest()
{
    const std::string path = m_findings.previousPath;
    EarlierCopy earlier(m_stop);
    const ExcelResult opened = earlier.open(path, m_bounds);
    if (!opened || *m_stop) {
        m_findings.previousPath.clear();
        m_findings.previousError = *m_stop ? "stopped before " + path + " was read" : opened.message;
        if (m_keep && !*m_stop) {
            m_findings.historyUnreadable.push_back({path, m_findings.previousError});
        }
        return !*m_stop;
    }
    // Read whole before anything is told: a stop halfway tells nothing.
    std::vector<PreviousVerdict> shown;
    shown.reserve(m_cells.size());
    if (!visitCells(&earlier, 0, path, [&shown](Cell*, PreviousVerdict verdict) { shown.push_back(verdict); })) {
        m_findings.previousPath.clear();
        m_findings.previousError = "stopped while " + path + " was read";
        return false;
    }
    m_read[0] = true;
    for (size_t i = 0; i < m_cells.size(); ++i) {
        recordComparison(&m_cells[i], shown[i]);
    }
    return true;
}

// False when a stop came.
bool History::readCopy(int16_t copy)
{
    const DatedCopy& dated = m_copies[static_cast<size_t>(copy)];
    EarlierCopy earlier(m_stop);
    if (const ExcelResult opened = earlier.open(dated.path, m_bounds); !opened) {
        if (*m_stop) {
            return false;
        }
        m_findings.historyUnreadable.push_back({dated.path, opened.message});
        return true;
    }
    m_read[static_cast<size_t>(copy)] = true;
    return visitCells(&earlier, copy, dated.path,
                      [this, copy](Cell* cell, PreviousVerdict shown) { apply(cell, copy, shown); });
}

CellHistory History::historyOf(const Cell& cell) const
{
    const std::vector<DatedCopy>& copies = m_copies;
    const LocalDate& today = m_today;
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

HistoryFindings History::finish()
{
    if (!m_compare || !compareWithNewest() || !m_keep) {
        return m_findings;
    }
    const auto copies = static_cast<int16_t>(m_copies.size());
    for (int16_t copy = 1; copy < copies && m_openCells > 0; ++copy) {
        if (*m_stop || !readCopy(copy)) {
            return m_findings;
        }
    }
    m_findings.historyCopiesRead = static_cast<int32_t>(std::count(m_read.begin(), m_read.end(), true));
    // Without a copy read nothing is known of any cell's past.
    if (m_findings.historyCopiesRead == 0) {
        return m_findings;
    }
    int64_t longDown = 0;
    for (const Cell& cell : m_cells) {
        const CellHistory history = historyOf(cell);
        longDown += downAWeekOrMore(history, m_today) ? 1 : 0;
        m_observer->cellHistory(history);
    }
    m_findings.downAWeekOrMore = longDown;
    return m_findings;
}
