#pragma once

#include "sweep/DatedPath.h"

#include <cstdint>
#include <string>

// How many earlier dated copies a sweep reads for each cell's history unless
// told otherwise: a month of daily sweeps.
constexpr int32_t kDefaultHistoryDepth = 30;
// The most a sweep reads: ten years of daily sweeps.
constexpr int32_t kMaxHistoryDepth = 3650;
// An address red at least this many days by the dates of the copies is
// counted apart: it has been down for a week, not for a night.
constexpr int64_t kLongDownDays = 7;

// How long a painted cell has been as it is today, by the earlier dated
// copies. The run of a cell is counted in sweeps (copies), not in days: a day
// without a copy, or a copy that could not be read, does not end it. The
// same cell is one with the same sheet name, row, column and text (as the
// comparison with the newest copy decides); one that moved or changed its
// text is new from that copy on.
struct CellHistory {
    int32_t sheetIndex = 0;  // 0-based position in m_sheetNames
    int32_t row = 0;         // 1-based
    int32_t column = 0;      // 1-based
    bool reachable = false;  // today's verdict
    // Sweeps in a row with today's verdict, today's included; 0 when the
    // history was not read.
    int32_t sweepsInState = 0;
    // For an unreachable cell, the day of the first red sweep of the run
    // that ends today. With downBeyondHistory every copy read showed it red:
    // then it is the day of the oldest copy read, and the run began earlier.
    LocalDate downSince;
    bool downBeyondHistory = false;
    // The last day it was reachable: today for a reachable cell; year 0 when
    // the history never shows it reachable.
    LocalDate lastReachable;
};

// An earlier dated copy the history had to pass over, and why.
struct UnreadableCopy {
    std::string path;
    std::string reason;
};

// A sheet of an earlier dated copy that could not be read (damaged, or
// inflating past its bound), and why: its cells are not compared with it.
struct PassedOverSheet {
    std::string path;
    std::string sheet;
    std::string reason;
};

// Down for kLongDownDays or more by the dates, as of today.
bool downAWeekOrMore(const CellHistory& cell, const LocalDate& today);
