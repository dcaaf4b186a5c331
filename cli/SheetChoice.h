#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The worksheets a --sheets value names, as 1-based numbers in the order the
// user listed them (like ticks, each sheet once). names[i] is worksheet i + 1.
// A value that is exactly one sheet's name selects that sheet, so names with
// commas work; otherwise items are split at commas (an escaped one, \,
// belongs to the name, as \\ is a backslash), "all" means every sheet,
// a number within 1..count is a position and anything else must be a name.
struct SheetChoice {
    std::vector<int32_t> sheets;
    std::string error;
};
SheetChoice resolveSheets(const std::string& value, const std::vector<std::string>& names);
