#pragma once

#include "sheet/NorvennExcelFile.h"
#include "sweep/ProbeJob.h"

#include <string>

struct SweepState;

// How the newest earlier dated copy showed a cell the sweep painted.
enum class PreviousVerdict {
    NoEarlierCopy,  // there is no earlier copy to compare with
    Reachable,
    Unreachable,
    New,  // no address there then (another text, no fill, no such sheet)
};

// How a cell's verdict stands against the earlier copy's.
enum class VerdictChange { None, NewlyUnreachable, BackAgain, NewAddress };
VerdictChange changeOf(PreviousVerdict previous, bool reachable);

// In a dated copy opened as book: selects the worksheet called name, which
// may sit elsewhere in its tab order; false when it has none of that name.
bool selectSheetNamed(NorvennExcelFile& book, const std::string& name);

// How the selected worksheet of a dated copy shows the cell at row, column
// that holds text today: another text there is another address, whatever
// its fill.
PreviousVerdict shownVerdict(NorvennExcelFile& book, int32_t row, int32_t column, const std::string& text);

// The newest earlier dated copy, read alongside the painting so that each
// verdict can be set against the one that copy shows for the same cell.
class EarlierCopy {
public:
    // Opens state's m_previousPath, if any. One that cannot be read is
    // compared with nothing rather than failing a finished sweep: the path is
    // cleared and m_previousError says why, for the front ends to show.
    explicit EarlierCopy(SweepState* state);

    // The earlier copy's sheet of the same name, which may sit elsewhere in
    // its tab order; none when it has no such sheet.
    void selectSheetNamed(const std::string& name);

    // Counts the cell's change in the state and tells the front end;
    // returns how the earlier copy showed the cell.
    PreviousVerdict compare(const ProbeJob& job);

private:
    PreviousVerdict verdictOf(const ProbeJob& job);

    SweepState* m_state;
    NorvennExcelFile m_book;
    bool m_open = false;
    bool m_sheetFound = false;
};
