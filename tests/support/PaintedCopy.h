#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// What of a painted copy the fixtures tool's compare looks at.
enum class Compared {
    Everything,             // openpyxl's view of the cells and the package's own parts
    PartsOnly,              // for workbooks openpyxl cannot read (strict OOXML)
    CellsOnly,              // for a copy that had to gain a part
    CellsOnlyWithNewCells,  // the same, and painted cells may be new to the copy
};

// The saved copy must be the chosen workbook with exactly these cells painted
// ("1:B3:white": worksheet 1, cell B3) and nothing else changed; on failure
// the message lists every difference.
::testing::AssertionResult paintedCopy(const std::string& chosen, const std::string& saved,
                                       const std::vector<std::string>& paints,
                                       Compared compared = Compared::Everything);
