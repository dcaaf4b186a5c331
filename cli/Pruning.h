#pragma once

#include "sweep/DatedPath.h"

#include <string>
#include <vector>

// --keep DAYS: removes the workbook's own dated copies and the reports
// beside them (hosts-YYYYMMDD.xlsx, .csv, .json) dated more than DAYS before
// today. Only a name that is one of those, with a real date, is looked at,
// and only a regular file of the sweeping user's is removed: a link, a
// folder, another user's file or another workbook's copy is left alone.

struct PruneOutcome {
    std::vector<std::string> removed;   // paths, oldest first
    std::vector<std::string> problems;  // a file that should have gone and could not, with why
};

PruneOutcome pruneDatedFiles(const std::string& workbook, const LocalDate& today, int keepDays);
