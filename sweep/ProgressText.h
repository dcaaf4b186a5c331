#pragma once

#include <cstdint>
#include <string>

// "<label>[<sheet>] <done>/<total>", the shape of every progress line; the
// probe worker and the coordinator both word theirs with it.
std::string progressText(const char* label, const std::string& sheetName, int64_t done, int64_t total);
