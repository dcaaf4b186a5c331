#pragma once

#include "xlsx/Types.h"

#include <atomic>
#include <cstddef>

// The caller's flag for stopping an open or a save part way.
namespace xlsx {

// Text inflated, parsed or compressed between two looks at the flag: about
// a millisecond of work, so a raised flag is seen at once, and the look
// costs nothing next to the work.
constexpr size_t kCancelCheckBytes = size_t{1} << 18;

inline bool cancelRequested(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// What an open or a save stopped by the flag returns.
inline Error cancelledError()
{
    return {ErrorCode::Cancelled, "cancelled", {}, -1};
}

}  // namespace xlsx
