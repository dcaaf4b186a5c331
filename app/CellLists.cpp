/*
 * Collects the cells the end message names, in five lists guarded by one mutex. The worker thread
 * adds unreachable cells after each probe; the coordinator adds changed verdicts as cells are
 * painted and long outages once the copy is saved. Each list stops growing at kListedCells.
 * details copies the lists under the lock, sorts each by sheet, column and row, and fills a cell's
 * text and reason from the unreachable list. It then ends each section with how many cells the
 * sweep's totals hold beyond those listed.
 */
#include "app/CellLists.h"

#include "app/FailureReasons.h"
#include "probe/Probe.h"
#include "sweep/ProbeJob.h"

#include <QStringList>

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

namespace {

using CellKey = std::tuple<int32_t, int32_t, int32_t>;  // sheet, column, row: the scan order

QString dateText(const LocalDate& date)
{
    return QStringLiteral("%1年%2月%3日").arg(date.year).arg(date.month).arg(date.day);
}

QString downSinceText(const CellHistory& cell)
{
    // Every copy read showed it red: the run began before the oldest of them.
    if (cell.downBeyondHistory) {
        return QStringLiteral("%1或更早起不可达").arg(dateText(cell.downSince));
    }
    return QStringLiteral("自%1起不可达").arg(dateText(cell.downSince));
}

}  // namespace

void CellLists::clear()
{
    std::lock_guard<std::mutex> lock(m_csLists);
    for (std::vector<Cell>& list : m_lists) {
        list.clear();
    }
}

void CellLists::add(List list, Cell cell)
{
    std::lock_guard<std::mutex> lock(m_csLists);
    // Cells past the cap are dropped here, but the section's total in SweepResult still counts
    // them, so details reports the difference as unlisted.
    if (m_lists[list].size() < kListedCells) {
        m_lists[list].push_back(std::move(cell));
    }
}

void CellLists::noteProbed(const ProbeJob& job, int resultCode, const ProbeDetail& detail)
{
    if (!job.reachable) {
        // Only failures are kept, each with the sentence built from its result code and probe
        // detail.
        add(Unreachable, {job.sheetIndex, job.row, job.column, job.text, unreachableSentence(resultCode, detail)});
    }
}

void CellLists::noteCompared(const ProbeJob& job, PreviousVerdict previous)
{
    // The note stays empty; details takes the reason from the unreachable list when the same cell
    // is there.
    const Cell cell{job.sheetIndex, job.row, job.column, job.text, {}};
    switch (changeOf(previous, job.reachable)) {
    case VerdictChange::NewlyUnreachable:
        add(NewlyUnreachable, cell);
        break;
    case VerdictChange::BackAgain:
        add(BackAgain, cell);
        break;
    case VerdictChange::NewAddress:
        add(NewAddress, cell);
        break;
    case VerdictChange::None:
        break;
    }
}

void CellLists::noteHistory(const CellHistory& cell, const LocalDate& today)
{
    if (downAWeekOrMore(cell, today)) {
        // Its text is the unreachable list's, which the details look up.
        add(LongDown, {cell.sheetIndex, cell.row, cell.column, {}, downSinceText(cell)});
    }
}

// "[主机] B5 10.0.0.9：5秒内没有回应"; the text or the note left out when
// unknown.
QString CellLists::cellLine(const SweepState& state, const Cell& cell)
{
    QString line = QStringLiteral("[%1] %2").arg(QString::fromStdString(sheetNameAt(state, cell.sheetIndex)),
                                                 QString::fromStdString(xlsx::cellReference(cell.row, cell.column)));
    if (!cell.text.empty()) {
        line += QLatin1Char(' ') + QString::fromStdString(cell.text);
    }
    if (!cell.note.isEmpty()) {
        line += QStringLiteral("：") + cell.note;
    }
    return line;
}

QString CellLists::details(const SweepState& state, const SweepResult& result) const
{
    // A copy is taken so sorting and lookups run without holding the mutex while the sweep threads
    // keep adding.
    std::array<std::vector<Cell>, kListCount> lists;
    {
        std::lock_guard<std::mutex> lock(m_csLists);
        lists = m_lists;
    }
    // What the unreachable list knows of a cell: its text and why.
    std::map<CellKey, const Cell*> unreachable;
    for (const Cell& cell : lists[Unreachable]) {
        // The key uses sheet, column, row, the same order as the sort; emplace keeps the first
        // entry if a cell repeats.
        unreachable.emplace(CellKey{cell.sheetIndex, cell.column, cell.row}, &cell);
    }
    const struct {
        List list;
        QString heading;
        int64_t count;
    } kSections[] = {
        {NewlyUnreachable, QStringLiteral("新不可达的地址："), result.newlyUnreachable},
        {BackAgain, QStringLiteral("恢复可达的地址："), result.backAgain},
        {NewAddress, QStringLiteral("新地址："), result.newAddresses},
        {LongDown, QStringLiteral("已连续 %1 天以上不可达的地址：").arg(kLongDownDays), result.downAWeekOrMore},
        {Unreachable, QStringLiteral("不可达的地址："), result.unreachable},
    };
    QStringList sections;
    for (const auto& section : kSections) {
        std::vector<Cell>& cells = lists[section.list];
        if (cells.empty()) {
            continue;
        }
        std::sort(cells.begin(), cells.end(), [](const Cell& a, const Cell& b) {
            return CellKey{a.sheetIndex, a.column, a.row} < CellKey{b.sheetIndex, b.column, b.row};
        });
        QString text = section.heading;
        for (Cell& cell : cells) {
            // For a long-down cell, the text comes from the unreachable entry but its own
            // since-date note is kept, because a note already set wins.
            if (const auto known = unreachable.find({cell.sheetIndex, cell.column, cell.row});
                known != unreachable.end()) {
                cell.text = known->second->text;
                cell.note = cell.note.isEmpty() ? known->second->note : cell.note;
            }
            text += QLatin1Char('\n') + cellLine(state, cell);
        }
        // For example, a total of 1250 with 1000 listed adds "另有 250 个未列出"; zero or less adds
        // nothing.
        if (const int64_t more = section.count - static_cast<int64_t>(cells.size()); more > 0) {
            text += QStringLiteral("\n另有 %1 个未列出").arg(more);
        }
        sections << text;
    }
    // Sections are separated by a blank line; the result is empty when every list is empty.
    return sections.join(QStringLiteral("\n\n"));
}
