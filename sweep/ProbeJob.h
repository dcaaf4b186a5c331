#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A cell text longer than this is cut: no address is that long, and a
// sheet of long texts must not cost a kilobyte a cell.
constexpr std::size_t kMaxJobTextBytes = 1023;

// The first maxBytes bytes of a UTF-8 text at most, cut before the character
// that would not fit whole.
std::string cutCellText(const std::string& text, std::size_t maxBytes);

// One queued address cell. The coordinator creates it, the probe worker either
// drops it (the text is not an address) or files it with its verdict, and the
// coordinator paints its cell and destroys it.
struct ProbeJob {
    bool reachable = false;
    int32_t sheetIndex = 0;  // 0-based position in m_sheetNames
    int32_t row = 0;         // 1-based
    int32_t column = 0;      // 1-based
    std::string text;        // UTF-8, at most kMaxJobTextBytes bytes
};
