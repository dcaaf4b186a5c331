#pragma once

#include "sweep/History.h"

#include <string>

// How the reports and the summary word a cell's history (sweep/History.h).

// 2026-03-05.
std::string isoDate(const LocalDate& date);

// The report fields: down_since (a date, "longer than the history", or
// empty for a reachable cell), sweeps_in_state and last_reachable (a date, or
// empty when the history never shows the cell reachable). All are empty when
// the history was not read (--history 0, or a sweep stopped before it).
std::string downSinceField(const CellHistory& history);
std::string sweepsInStateField(const CellHistory& history);
std::string lastReachableField(const CellHistory& history);
// The JSON report's: down_since always a date (the first red sweep the
// history shows), and whether the run is longer than the history, "true" or
// "false"; empty and "null" where the CSV field is empty.
std::string downSinceDate(const CellHistory& history);
std::string downBeyondHistoryField(const CellHistory& history);

// An unreachable cell red for this sweep and at least the one before is
// listed in the summary.
bool downForSeveralSweeps(const CellHistory& history);

// "down since 2026-03-05 (4 sweeps)", or for a run longer than the history
// "down longer than the history (since 2026-03-03 or earlier, 6 sweeps)".
std::string downText(const CellHistory& history);
