#pragma once

#include "probe/Probe.h"

#include <string>

// Inside the probe: the log lines PingHost and the echo engine write, and
// where they go. The rest of the program gives a ProbeLogSink.

// One line of the log, formatted as printf does.
__attribute__((format(printf, 1, 2))) std::string logLine(const char* format, ...);

// Hands lines to log, or with no sink to standard output, flushed at once.
void writeProbeLog(const ProbeLogSink& log, const std::string& lines);
