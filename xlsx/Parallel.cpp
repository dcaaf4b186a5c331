#include "xlsx/Parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace xlsx {

void runParallel(size_t count, const std::function<void(size_t, size_t)>& task)
{
    // Two workers already keep the zip reader (which serialises) busy while
    // the other parses or compresses; more would only add memory.
    const size_t cores = std::max(1U, std::thread::hardware_concurrency());
    const size_t workers = std::min<size_t>({count, cores, kMaxWorkers});
    std::atomic<size_t> next{0};
    const auto work = [&](size_t worker) {
        for (size_t i = next++; i < count; i = next++) {
            task(i, worker);
        }
    };
    std::vector<std::thread> threads;
    for (size_t w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(work, w);
        } catch (const std::system_error&) {
            // No thread to be had: this one takes the remaining tasks.
            break;
        }
    }
    work(0);
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace xlsx
