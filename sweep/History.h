#pragma once

#include "sweep/DatedPath.h"
#include "sweep/EarlierCopy.h"
#include "sweep/ProbeJob.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct SweepState;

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

// The comparison with the newest earlier copy and the history of the cells
// a sweep paints. While painting it keeps 36 bytes a cell (an address text
// is at most 15 bytes) and no copy open: the probing and the painting never
// wait on a copy, nor hold its memory beside the workbook's. After the save,
// with the workbook let go, it reads the copies one at a time, newest
// first, each within bounds set by what the workbook cost to open
// (CopyBounds): each is opened, the cells whose run still goes on are read
// on their sheets, and it is closed again. The newest gives every cell its
// earlier verdict; the reading stops at the first older copy no cell's run
// reaches. Memory grows with the cells painted, time with the cells painted
// times the copies read.
class History {
public:
    explicit History(SweepState* state) : m_state(state) {}

    // Before the first cell is painted, with the workbook open: reads
    // state's m_previousPath and m_historyCopies, found at the open (none:
    // nothing is kept).
    void begin();

    // A painted cell.
    void add(const ProbeJob& job);

    // Compares each cell with the newest earlier copy, counting the changes
    // in the state and telling the front end; then reads the older copies
    // and hands each cell's history to the front end, in the order the
    // cells were painted, and counts the long-down ones. Without a copy
    // read it tells no history; a stop ends it, telling nothing more.
    void finish();

private:
    struct Cell {
        int32_t sheetIndex;
        int32_t row;
        int32_t column;
        char text[16];      // NUL-terminated
        int16_t runStart;   // the oldest copy in today's run; -1: today alone
        int16_t lastWhite;  // the copy that showed it reachable, ending a red run; -1: none
        bool reachable;
        bool open;  // its run reaches the oldest copy read so far
    };
    static_assert(sizeof(Cell) <= 36, "a painted cell's history costs 36 bytes");
    using Visit = std::function<void(Cell* cell, PreviousVerdict shown)>;

    void apply(Cell* cell, int16_t copy, PreviousVerdict shown);
    bool compareWithNewest();
    void compare(Cell* cell, PreviousVerdict shown);
    bool readCopy(int16_t copy);
    bool visitCells(EarlierCopy* earlier, int16_t copy, const std::string& path, const Visit& visit);
    CellHistory historyOf(const Cell& cell) const;

    SweepState* m_state;
    bool m_compare = false;  // there is a newest earlier copy
    bool m_keep = false;     // and its history is read
    std::vector<Cell> m_cells;
    std::vector<bool> m_read;  // per copy: read (not unreadable, not left out)
    // (copy, sheetIndex) of the sheets a copy read could not give.
    std::set<std::pair<int16_t, int32_t>> m_unreadSheets;
    int64_t m_openCells = 0;
    CopyBounds m_bounds;
    int32_t m_boundedSheet = -1;
};
