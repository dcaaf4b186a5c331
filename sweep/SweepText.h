#pragma once

#include "SweepState.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Texts the two sweep threads build; kept apart so both word them alike.

// "<label>[<sheet>] <done>/<total>", the shape of every progress line.
std::string ProgressText(const char* label, const std::string& sheetName, int64_t done,
                         int64_t total);

// The name shown for a job's sheet; empty for an index the list does not hold.
std::string SheetNameAt(const SweepState& state, int32_t sheetIndex);

// Copies a UTF-8 text into a NUL-terminated buffer of `size` bytes, cutting a
// text that does not fit before the character that would not fit whole.
void CopyCellText(const std::string& text, char* buffer, std::size_t size);
