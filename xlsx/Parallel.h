#pragma once

#include <cstddef>
#include <functional>

namespace xlsx {

constexpr size_t kMaxWorkers = 2;

// Runs task(i, worker) for i in 0 .. count - 1 on up to kMaxWorkers threads
// (one when the machine has a single core); worker (below kMaxWorkers) lets a
// task reuse that thread's buffers. Returns when all are done. Tasks must not
// throw.
void runParallel(size_t count, const std::function<void(size_t, size_t)>& task);

}  // namespace xlsx
