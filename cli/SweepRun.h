#pragma once

#include "sweep/SweepResult.h"

#include <string>

// One run of the sweep from the command line: the sweep's own result, and
// what the command adds to it.
struct SweepRun {
    SweepResult result;
    bool interrupted = false;  // a stop signal came before the end
    std::string problem;       // the command's own reason to give up
    std::string started;       // ISO 8601, local
    std::string finished;
    double seconds = 0;
    double finishedUnixSeconds = 0;  // the same moment, for a monitoring system
};
