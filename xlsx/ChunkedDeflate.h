#pragma once

#include "xlsx/ZipArchive.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace xlsx {

// A large edited part is cut into pieces of this much text, each deflated by
// its own stream on whichever thread is free, so that a worker that has run
// out of parts helps with another's instead of idling. Half a mebibyte
// balances the workers as well as any size tried, keeps the text waiting to
// be deflated a few megabytes at most, and costs nothing in ratio, since each
// chunk starts from the text before it.
constexpr size_t kDeflateChunkSize = size_t{1} << 19;

struct DeflateChunk;

// Chunks waiting to be deflated, shared by the threads of one save. Each
// thread that produces a part counts as a producer until that part is done.
class DeflateQueue {
public:
    explicit DeflateQueue(size_t producers) : m_producers(producers) {}
    DeflateQueue(const DeflateQueue&) = delete;
    DeflateQueue& operator=(const DeflateQueue&) = delete;

    // One producer's part is finished or abandoned.
    void producerDone();
    // Deflates queued chunks until every producer is done and none is left:
    // what a worker does once it has no part of its own.
    void help();

private:
    friend class ChunkedDeflater;
    void push(DeflateChunk* chunk);
    // Deflates the oldest queued chunk; false when none is queued.
    bool runOne();
    size_t queued();
    // Returns once chunk is deflated, deflating others meanwhile.
    void waitFor(const DeflateChunk& chunk);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<DeflateChunk*> m_waiting;
    size_t m_producers;
};

// Text that arrives in pieces, deflated chunk by chunk through a queue into
// one raw deflate stream: every chunk but the last ends on a byte boundary
// without the final-block bit, so their outputs simply follow one another.
// Each chunk starts from the 32 KiB of text before it, as if one stream had
// run through.
class ChunkedDeflater {
public:
    explicit ChunkedDeflater(DeflateQueue& queue);
    // Waits for any chunk still queued or being deflated: they point here.
    ~ChunkedDeflater();
    ChunkedDeflater(const ChunkedDeflater&) = delete;
    ChunkedDeflater& operator=(const ChunkedDeflater&) = delete;

    void add(std::string_view piece);
    bool finish(ZipArchive::Deflated& out, Error& error);

private:
    void sendCurrent(bool last);
    void settle();

    DeflateQueue& m_queue;
    std::deque<std::unique_ptr<DeflateChunk>> m_chunks;
    std::unique_ptr<DeflateChunk> m_current;
};

}  // namespace xlsx
