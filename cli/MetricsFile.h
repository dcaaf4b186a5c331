#pragma once

#include "cli/SweepRun.h"

#include <cstdint>
#include <string>

// --metrics FILE: the sweep's counts in Prometheus' text format, for the
// node exporter's textfile collector (or any scraper of such files). Every
// series carries the workbook's absolute path as its label, so that one
// folder of metrics files can serve several workbooks' daily sweeps.

struct SweepCounts {
    int64_t probed = 0;
    int64_t reachable = 0;
};

std::string formatMetrics(const std::string& workbook, const SweepCounts& counts, const SweepRun& run);

// Replaces path in one rename, readable by everyone: the collector reads
// the folder at any moment and must never see half a file.
bool writeMetrics(const std::string& path, const std::string& text, std::string* why);
