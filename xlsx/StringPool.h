#pragma once

#include "xlsx/Types.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

// All the texts of a workbook in one buffer: shared strings first (so their
// index in the file is their index here), then inline and formula strings.
class StringPool {
public:
    uint32_t add(std::string_view text);
    // A text as the file stores it, with its _xHHHH_ escapes undone.
    uint32_t addXstring(std::string_view text);
    std::string_view get(uint32_t index) const;
    uint32_t size() const { return static_cast<uint32_t>(m_ends.size()); }
    void shrink()
    {
        m_chars.shrink_to_fit();
        m_ends.shrink_to_fit();
    }

private:
    std::string m_chars;
    std::vector<uint64_t> m_ends;
};

// Reads the shared string table into pool; pool must be empty. A raised
// cancel flag stops it with ErrorCode::Cancelled.
bool readSharedStrings(std::string_view text, const std::string& partName, StringPool& pool, Error& error,
                       const std::atomic<bool>* cancel = nullptr);

}  // namespace xlsx
