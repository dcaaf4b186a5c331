#pragma once

#include <cstdint>

// One queued address cell. The coordinator creates it, the probe worker either
// drops it (the text is not an address) or files it with its verdict, and the
// coordinator paints its cell and destroys it.
struct ProbeJob {
    bool reachable = false;
    int32_t sheetIndex = 0;  // 0-based position in m_sheetNames
    int32_t row = 0;         // 1-based
    int32_t column = 0;      // 1-based
    char text[1024] = {};    // UTF-8, NUL-terminated, at most 1023 bytes
};
