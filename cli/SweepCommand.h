#pragma once

#include <string>
#include <vector>

enum ExitStatus : int {
    kExitCompleted = 0,  // the sweep completed, its copy was saved, every address answered
    kExitFailed = 1,     // the sweep failed or was interrupted; a message says why
    kExitUsage = 2,      // the command line asked for something impossible
    // The sweep completed and its copy was saved, but some addresses did not
    // answer: a scheduled job can act on it without reading the summary.
    kExitUnreachable = 3,
    // The dated copy was saved and has replaced any earlier one, but a step
    // after that failed: its folder could not be flushed to disk, the report
    // could not be written, or standard output failed. A message says which.
    kExitSavedWithProblem = 4,
};

// The whole velmora-sweep command; args excludes the program name.
// *saved, when given, tells whether a dated copy was put in place.
int runSweepCommand(const std::vector<std::string>& args, bool* saved = nullptr);
