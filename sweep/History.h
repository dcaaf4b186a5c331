#pragma once

#include "sheet/NorvennExcelFile.h"
#include "sweep/CellHistory.h"
#include "sweep/DatedPath.h"
#include "sweep/EarlierCopy.h"
#include "sweep/ProbeJob.h"
#include "sweep/SweepObserver.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// What the comparison and the history found, once finished (or stopped).
struct HistoryFindings {
    // The newest earlier copy compared with: empty when there was none, or
    // when it could not be read, and then previousError says why.
    std::string previousPath;
    std::string previousError;
    int64_t newlyUnreachable = 0;  // reachable then, red now
    int64_t backAgain = 0;         // red then, reachable now
    int64_t newAddresses = 0;      // no address in that cell then
    int64_t notCompared = 0;       // on a sheet of that copy that could not be read
    std::vector<PassedOverSheet> passedOverSheets;
    int32_t historyCopiesRead = 0;
    std::vector<UnreadableCopy> historyUnreadable;
    int64_t downAWeekOrMore = 0;
};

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
    // copies: the earlier dated copies found at the open, newest first (the
    // newest is compared with; the others are read only with readHistory).
    // sheetNames: the swept workbook's, by sheetIndex. A raised stop ends
    // the reading; the observer is told each comparison and history.
    History(std::vector<DatedCopy> copies, bool readHistory, LocalDate today,
            const std::vector<std::string>* sheetNames, const std::atomic<bool>* stop, SweepObserver* observer);

    // Before the first cell is painted, with the swept workbook open.
    void begin(NorvennExcelFile* workbook);

    // A painted cell, of the swept workbook.
    void add(const ProbeJob& job, NorvennExcelFile* workbook);

    // Compares each cell with the newest earlier copy, counting the changes
    // and telling the observer; then reads the older copies and hands each
    // cell's history to the observer, in the order the cells were painted,
    // and counts the long-down ones. Without a copy read it tells no
    // history; a stop ends it, telling nothing more.
    HistoryFindings finish();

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
    void recordComparison(Cell* cell, PreviousVerdict shown);
    bool readCopy(int16_t copy);
    bool visitCells(EarlierCopy* earlier, int16_t copy, const std::string& path, const Visit& visit);
    CellHistory historyOf(const Cell& cell) const;

    std::string sheetNameAt(int32_t sheetIndex) const;

    std::vector<DatedCopy> m_copies;
    LocalDate m_today;
    const std::vector<std::string>* m_sheetNames;
    const std::atomic<bool>* m_stop;
    SweepObserver* m_observer;
    HistoryFindings m_findings;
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
