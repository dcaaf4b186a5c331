/*
 * Gathers each probe's outcome from several threads under one mutex. add counts every cell and
 * keeps a row unless rows are off and the cell answered. recordComparison then sets the earlier
 * verdict on a kept row, or keeps a reachable cell that changed. history, after the save, fills in
 * rows already kept. m_index maps a packed cell key to the row's position, and m_sheetIndexes runs
 * parallel to m_rows until rows() sorts them into scan order and names the sheets.
 */
#include "cli/ProbeLog.h"

#include "probe/ProbeText.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace {

// Rows run to 2^20 and columns to 2^14 (both 1-based).
uint64_t cellKey(int32_t sheetIndex, int32_t row, int32_t column)
{
    // Column takes bits 0-14, row bits 15-35 and the sheet index the rest: sheet 0, row 1, column
    // 1 gives 32769.
    return static_cast<uint64_t>(sheetIndex) << 36 | static_cast<uint64_t>(row) << 15 | static_cast<uint64_t>(column);
}

uint64_t cellKey(const ProbeJob& job)
{
    return cellKey(job.sheetIndex, job.row, job.column);
}

}  // namespace

void ProbeLog::add(const ProbeJob& job, int resultCode, const ProbeDetail& detail)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_probed;
    m_reachable += job.reachable ? 1 : 0;
    // Counted before this return, so probed() and reachable() cover dropped cells too.
    if (!m_keepRows && job.reachable) {
        return;
    }
    keep(job, {{}, job.row, job.column, job.text, job.reachable, resultCode, detail, {}, {}, {}, {}});
}

void ProbeLog::recordComparison(const ProbeJob& job, PreviousVerdict previous)
{
    const bool changed = changeOf(previous, job.reachable) != VerdictChange::None;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_index.find(cellKey(job));
    if (it != m_index.end()) {
        m_rows[it->second].previous = previous;
    } else if (changed) {
        // A reachable cell left out of the rows: kept now that it changed.
        keep(job, {{}, job.row, job.column, job.text, job.reachable, 0, {}, previous, {}, {}, {}});
    }
}

void ProbeLog::history(const CellHistory& cell)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_index.find(cellKey(cell.sheetIndex, cell.row, cell.column));
    // A cell that was never kept gets no history.
    if (it != m_index.end()) {
        m_rows[it->second].history = cell;
    }
}

size_t ProbeLog::probed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_probed;
}

size_t ProbeLog::reachable() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reachable;
}

std::vector<ReportRow> ProbeLog::rows(const std::vector<std::string>& names, const std::vector<int32_t>& sheets) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<size_t> order(m_rows.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    const auto sheetRank = [&](size_t i) {
        // Ranks by where the 1-based sheet number sits in sheets; a sheet not listed ranks
        // sheets.size(), after all listed ones.
        const auto it = std::find(sheets.begin(), sheets.end(), m_sheetIndexes[i] + 1);
        return it - sheets.begin();
    };
    // The sort is stable and keyed column before row, so cells go column by column, top to bottom,
    // and equal keys keep the order they were added.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::make_tuple(sheetRank(a), m_rows[a].column, m_rows[a].row) <
               std::make_tuple(sheetRank(b), m_rows[b].column, m_rows[b].row);
    });
    std::vector<ReportRow> rows;
    rows.reserve(order.size());
    for (const size_t i : order) {
        rows.push_back(m_rows[i]);
        const auto index = static_cast<size_t>(m_sheetIndexes[i]);
        rows.back().sheet = index < names.size() ? names[index] : std::string();
    }
    return rows;
}

void ProbeLog::keep(const ProbeJob& job, ReportRow row)
{
    row.address = job.address;
    // emplace keeps an existing entry, so a cell kept twice stays mapped to its first row.
    m_index.emplace(cellKey(job), m_rows.size());
    m_rows.push_back(std::move(row));
    m_sheetIndexes.push_back(job.sheetIndex);
}

std::string addressLine(const std::string& text, int resultCode, const ProbeDetail& detail)
{
    if (resultCode != kPingReachable) {
        return text + " unreachable (" + unreachableReason(resultCode, detail) + ")";
    }
    std::string times;
    for (int i = 0; i < detail.replies; ++i) {
        times += (i ? " " : "") + rttText(detail.rttUs[i]);
    }
    return text + " reachable (" + times + " ms)";
}
