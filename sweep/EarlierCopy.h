#pragma once

#include "sheet/NorvennExcelFile.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

// How the newest earlier dated copy showed a cell the sweep painted.
enum class PreviousVerdict {
    NoEarlierCopy,  // there is no earlier copy to compare with
    Reachable,
    Unreachable,
    New,          // no address there then (another text, no fill, no such sheet)
    NotCompared,  // the copy's sheet of that name could not be read: nothing is known
};

// How a cell's verdict stands against the earlier copy's.
enum class VerdictChange { None, NewlyUnreachable, BackAgain, NewAddress };
VerdictChange changeOf(PreviousVerdict previous, bool reachable);

// What reading an earlier copy may cost, from what the workbook being swept
// cost to open. A copy is yesterday's workbook painted, so a part of it much
// larger than today's own is no copy of this workbook; without a bound a
// planted copy whose sheet inflates to a gibibyte from a megabyte on disk
// would cost a gibibyte of memory and seconds of time, for each copy read.
// Half as much again as today's part, plus a slack for a small workbook
// that has shrunk since, keeps a copy's reading (done after the workbook is
// let go) within the sweep's own peak.
struct CopyBounds {
    std::map<std::string, uint64_t> sheetPartLimits;  // by sheet name: the painted sheets only
    uint64_t totalLimit = 0;                          // all the parts read from one copy together
};
constexpr uint64_t kCopySlackBytes = uint64_t{1} << 20;
uint64_t copyBoundOf(uint64_t sweptBytes);

// One earlier dated copy, opened to read how it showed the painted cells:
// only their sheets are read, within the bounds.
class EarlierCopy {
public:
    explicit EarlierCopy(const std::atomic<bool>* cancel) { m_book.setCancelFlag(cancel); }

    // A failure says why, the path included.
    ExcelResult open(const std::string& path, const CopyBounds& bounds);

    enum class Sheet { Found, Missing, Unreadable };
    // The copy's sheet of that name, which may sit elsewhere in its tab
    // order. An unreadable one (damaged, or past its bound) says why in
    // sheetError().
    Sheet selectSheetNamed(const std::string& name);
    const std::string& sheetError() const { return m_sheetError; }

    // How the selected sheet showed the cell that holds text today: another
    // text there is another address, whatever its fill.
    PreviousVerdict verdictOf(int32_t row, int32_t column, const std::string& text);

private:
    NorvennExcelFile m_book;
    Sheet m_sheet = Sheet::Missing;
    std::string m_sheetError;
};
