#pragma once

#include "sweep/CellHistory.h"
#include "sweep/DatedPath.h"
#include "xlsx/Types.h"

#include <cstdint>
#include <string>
#include <vector>

enum class SweepOutcome { None, Running, Completed, Failed, Stopped };
// Which step failed: the message is the dialog's and covers several (a
// dated name that cannot be written is shown as a failed open).
enum class SweepStep { None, StartEngine, LockWorkbook, DatedName, OpenWorkbook, ReadSheet, Save };

// A ticked sheet's cell whose formula has no stored result and was not
// computed: it is not probed, and the front ends say so.
struct UncomputedFormulaCell {
    std::string sheet;
    int32_t row = 0;
    int32_t column = 0;
    std::string reason;
};

// Everything a front end shows about a sweep, in one value: the
// coordinator fills it as the sweep goes and hands it over when it is
// settled (SweepObserver::settled) and at the end (SweepController::wait).
struct SweepResult {
    SweepOutcome outcome = SweepOutcome::None;
    std::string workbook;    // the chosen file
    std::string outputPath;  // the dated copy, only once it has been written
    LocalDate date;          // the date the dated copy is named for

    // A failed sweep: the step, the dialog's message, what went wrong (for
    // logs and the command line) and the same as codes, for a front end that
    // words it itself; for a sheet that could not be read, its name.
    SweepStep failedStep = SweepStep::None;
    std::string failureMessage;
    std::string failureReason;
    xlsx::ErrorCode failureCode = xlsx::ErrorCode::None;
    int failureErrno = 0;
    std::string failedSheet;
    // The message, then what went wrong, in one line; empty unless failed.
    std::string reason() const;

    // The copy is saved, but a step after its rename failed.
    std::string saveWarning;

    // The earlier dated copy the verdicts were compared with (empty when
    // none), or why one found could not be read.
    std::string previousPath;
    std::string previousError;

    int64_t reachable = 0;  // address cells painted white
    int64_t unreachable = 0;
    int64_t newlyUnreachable = 0;  // reachable in the earlier copy, red now
    int64_t backAgain = 0;         // red then, reachable now
    int64_t newAddresses = 0;      // no address in that cell then
    // Cells on a sheet the earlier copy could not give: not compared, so
    // neither changed nor new; and every sheet of an earlier copy (the
    // compared one or the history's) passed over, with why.
    int64_t notCompared = 0;
    std::vector<PassedOverSheet> passedOverSheets;

    // Cells of the ticked sheets whose formula has no stored result and was
    // not computed, so not probed, with why.
    std::vector<UncomputedFormulaCell> uncomputedFormulas;

    // The cells' history, read after the save: the earlier copies read,
    // those that could not be and why, and the unreachable cells red for a
    // week or more.
    int32_t historyCopiesRead = 0;
    std::vector<UnreadableCopy> historyUnreadable;
    int64_t downAWeekOrMore = 0;
};
