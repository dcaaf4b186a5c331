#pragma once

#include "cli/ProbeLog.h"
#include "cli/SweepReport.h"
#include "cli/SweepRun.h"

#include <string>
#include <vector>

struct CliOptions;

// What the command says at the end of a sweep.

// A failed sweep in one line: the step that failed, then what went wrong.
std::string describeFailure(const SweepResult& result);

// The counts, the paths, the unreachable cells and the changes since the
// earlier dated copy, on standard output. The lists are cut to fit the
// terminal unless --verbose asks for all.
void printSummary(const ProbeLog& log, const std::vector<ReportRow>& rows, const SweepRun& run,
                  const CliOptions& options);
