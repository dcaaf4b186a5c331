#include "xlsx/ChunkedDeflate.h"

#include "xlsx/Parallel.h"

#include <zlib.h>

#include <algorithm>

namespace xlsx {

struct DeflateChunk {
    std::string text;
    std::string dictionary;  // the text just before this chunk
    bool last = false;
    // Filled by whichever thread deflates the chunk; read once done is set
    // under the queue's lock.
    std::string output;
    size_t length = 0;
    uint32_t crc = 0;
    bool ok = false;
    bool done = false;
};

namespace {

// Deflate looks back at most this far, so this much earlier text is all a
// chunk's stream needs to compress as well as one stream over everything.
constexpr size_t kWindowSize = size_t{1} << MAX_WBITS;

// A producer that finds more than this many chunks waiting deflates one
// itself, so that text queues up no faster than the workers clear it.
constexpr size_t kMaxWaiting = kMaxWorkers;

void deflateChunk(DeflateChunk& chunk)
{
    chunk.ok = deflateRaw(chunk.text, chunk.dictionary, chunk.last, chunk.output);
    chunk.length = chunk.text.size();
    chunk.crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(chunk.text.data()), chunk.text.size()));
    // Only the compressed bytes are kept until the part is assembled.
    chunk.output.shrink_to_fit();
    std::string().swap(chunk.text);
    std::string().swap(chunk.dictionary);
}

// Pops the oldest chunk, deflates it with the lock released, and reports it
// done to whoever waits.
void runFront(std::deque<DeflateChunk*>& waiting, std::unique_lock<std::mutex>& lock, std::condition_variable& changed)
{
    DeflateChunk* chunk = waiting.front();
    waiting.pop_front();
    lock.unlock();
    deflateChunk(*chunk);
    lock.lock();
    chunk->done = true;
    changed.notify_all();
}

}  // namespace

void DeflateQueue::producerDone()
{
    std::lock_guard<std::mutex> lock(m_lock);
    --m_producers;
    m_changed.notify_all();
}

void DeflateQueue::help()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_waiting.empty() || m_producers == 0; });
        if (m_waiting.empty()) {
            return;
        }
        runFront(m_waiting, lock, m_changed);
    }
}

void DeflateQueue::push(DeflateChunk* chunk)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_waiting.push_back(chunk);
    m_changed.notify_all();
}

bool DeflateQueue::runOne()
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_waiting.empty()) {
        return false;
    }
    runFront(m_waiting, lock, m_changed);
    return true;
}

size_t DeflateQueue::queued()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_waiting.size();
}

void DeflateQueue::waitFor(const DeflateChunk& chunk)
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!chunk.done) {
        if (m_waiting.empty()) {
            m_changed.wait(lock);
        } else {
            runFront(m_waiting, lock, m_changed);
        }
    }
}

ChunkedDeflater::ChunkedDeflater(DeflateQueue& queue) : m_queue(queue), m_current(std::make_unique<DeflateChunk>())
{
    m_current->text.reserve(kDeflateChunkSize);
}

ChunkedDeflater::~ChunkedDeflater()
{
    settle();
}

void ChunkedDeflater::add(std::string_view piece)
{
    while (!piece.empty()) {
        std::string& text = m_current->text;
        const size_t take = std::min(kDeflateChunkSize - text.size(), piece.size());
        text.append(piece.substr(0, take));
        piece.remove_prefix(take);
        if (text.size() == kDeflateChunkSize) {
            sendCurrent(false);
        }
    }
}

void ChunkedDeflater::sendCurrent(bool last)
{
    std::unique_ptr<DeflateChunk> next;
    if (!last) {
        // Taken now: once queued, the chunk's text may be freed at any time.
        const std::string& text = m_current->text;
        next = std::make_unique<DeflateChunk>();
        next->text.reserve(kDeflateChunkSize);
        next->dictionary.assign(text, text.size() - std::min(text.size(), kWindowSize));
    }
    m_current->last = last;
    DeflateChunk* chunk = m_current.get();
    m_chunks.push_back(std::move(m_current));
    m_current = std::move(next);
    m_queue.push(chunk);
    while (m_queue.queued() > kMaxWaiting && m_queue.runOne()) {
    }
}

void ChunkedDeflater::settle()
{
    for (const std::unique_ptr<DeflateChunk>& chunk : m_chunks) {
        m_queue.waitFor(*chunk);
    }
}

bool ChunkedDeflater::finish(ZipArchive::Deflated& out, Error& error)
{
    sendCurrent(true);
    settle();
    size_t total = 0;
    bool ok = true;
    for (const std::unique_ptr<DeflateChunk>& chunk : m_chunks) {
        total += chunk->output.size();
        ok = ok && chunk->ok;
    }
    if (!ok) {
        m_chunks.clear();
        error = {ErrorCode::Io, "cannot compress", {}, -1};
        return false;
    }
    out.data.clear();
    out.data.reserve(total);
    out.crc = 0;
    out.size = 0;
    for (std::unique_ptr<DeflateChunk>& chunk : m_chunks) {
        out.data += chunk->output;
        out.crc = static_cast<uint32_t>(crc32_combine(out.crc, chunk->crc, static_cast<z_off_t>(chunk->length)));
        out.size += chunk->length;
        chunk.reset();
    }
    m_chunks.clear();
    return true;
}

}  // namespace xlsx
