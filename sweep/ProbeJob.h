#pragma once

#include "probe/Address.h"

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
    // What the text is, read once as the job is made (setJobText): the
    // worker, the reports and the TCP check take the address from here.
    AddressText kind = AddressText::NotAnAddress;
    int32_t sheetIndex = 0;  // 0-based position in m_sheetNames
    int32_t row = 0;         // 1-based
    int32_t column = 0;      // 1-based
    std::string text;        // UTF-8, at most kMaxJobTextBytes bytes
    Address address;         // a Probeable one's
};

// Gives the job its cell's text, cut to kMaxJobTextBytes, and what it is.
void setJobText(ProbeJob* job, const std::string& cellText);
