#pragma once

#include "sweep/SweepState.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Texts the two sweep threads build; kept apart so both word them alike.

// "<label>[<sheet>] <done>/<total>", the shape of every progress line.
std::string progressText(const char* label, const std::string& sheetName, int64_t done, int64_t total);

// The name shown for a job's sheet; empty for an index the list does not hold.
std::string sheetNameAt(const SweepState& state, int32_t sheetIndex);

// The first maxBytes bytes of a UTF-8 text at most, cut before the character
// that would not fit whole.
std::string cutCellText(const std::string& text, std::size_t maxBytes);
