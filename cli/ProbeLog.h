#pragma once

#include "cli/SweepReport.h"
#include "probe/Probe.h"
#include "sweep/CellHistory.h"
#include "sweep/EarlierCopy.h"
#include "sweep/ProbeJob.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Every probed cell, in the order the worker probed them, with how the
// earlier dated copy showed it. Without a report only the unreachable and the
// changed cells are kept, so a sweep of a million answering cells costs no
// memory per cell here. The worker and the coordinator add from their
// threads.
class ProbeLog {
public:
    explicit ProbeLog(bool keepRows) : m_keepRows(keepRows) {}

    void add(const ProbeJob& job, int resultCode, const ProbeDetail& detail);
    // How the earlier dated copy showed the cell: recorded with its row.
    void recordComparison(const ProbeJob& job, PreviousVerdict previous);
    // After the save: the cell's history, for the rows kept.
    void history(const CellHistory& cell);

    size_t probed() const;
    size_t reachable() const;

    // In the order the sweep scans: the sheets as chosen, then column by
    // column, top to bottom; the probes themselves finish in any order.
    std::vector<ReportRow> rows(const std::vector<std::string>& names, const std::vector<int32_t>& sheets) const;

private:
    void keep(const ProbeJob& job, ReportRow row);

    const bool m_keepRows;
    mutable std::mutex m_mutex;
    size_t m_probed = 0;
    size_t m_reachable = 0;
    std::vector<ReportRow> m_rows;
    std::vector<int32_t> m_sheetIndexes;
    std::unordered_map<uint64_t, size_t> m_index;
};

// One line per address as it is decided: the address, its verdict, and the
// round-trip times of its three replies or why it is unreachable.
std::string addressLine(const std::string& text, int resultCode, const ProbeDetail& detail);
