#pragma once

#include <csignal>
#include <string>
#include <vector>

enum ExitStatus : int {
    kExitCompleted = 0,  // the sweep completed, its copy was saved, every address answered
    kExitFailed = 1,     // the sweep failed or was interrupted; a message says why
    kExitUsage = 2,      // the command line asked for something impossible
    // The sweep completed and its copy was saved, but some addresses did not
    // answer: a scheduled job can act on it without reading the summary.
    kExitUnreachable = 3,
};

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// later; the sweep's wait takes them. Returns the set.
sigset_t blockStopSignals();

// The whole velmora-sweep command; args excludes the program name.
int runSweepCommand(const std::vector<std::string>& args);
