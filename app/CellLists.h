#pragma once

#include "sweep/EarlierCopy.h"
#include "sweep/History.h"
#include "sweep/SweepResult.h"
#include "sweep/SweepState.h"

#include <QString>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct ProbeDetail;
struct ProbeJob;

// The cells the end message's details name, gathered as the sweep goes: the
// unreachable ones with their reason, those whose verdict changed since the
// earlier copy, and those down for a week or more. The sweep threads fill
// it; each list keeps its first kListedCells, since a report of every cell
// is the command line's job (velmora-sweep --report).
class CellLists {
public:
    static constexpr size_t kListedCells = 1000;

    void clear();
    // On the worker's thread, after each probe.
    void noteProbed(const ProbeJob& job, int resultCode, const ProbeDetail& detail);
    // On the coordinator's thread, as each cell is painted.
    void noteCompared(const ProbeJob& job, PreviousVerdict previous);
    // On the coordinator's thread, once the copy is saved.
    void noteHistory(const CellHistory& cell, const LocalDate& today);

    // A heading and one line per cell for each list that holds any, in the
    // order the sweep scans them: "[主机] B5 10.0.0.9：5秒内没有回应".
    QString details(const SweepState& state, const SweepResult& result) const;

private:
    struct Cell {
        int32_t sheetIndex;
        int32_t row;
        int32_t column;
        std::string text;
        QString note;
    };
    enum List { Unreachable, NewlyUnreachable, BackAgain, NewAddress, LongDown, kListCount };

    void add(List list, Cell cell);
    static QString cellLine(const SweepState& state, const Cell& cell);

    mutable std::mutex m_csLists;
    std::array<std::vector<Cell>, kListCount> m_lists;
};
