#pragma once

#include "xlsx/Types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/stat.h>

struct zip;

namespace xlsx {

// Only the painted parts are compressed again, and saving them is most of a
// sweep's file work: level 3 takes about 15% less time than level 5 on
// worksheets for output about 13% larger, still far smaller than the XML.
constexpr int kDeflateLevel = 3;

// Room for inflated text that is not filled with zeros before the inflater
// overwrites it, and that grows in place where the allocator can manage it.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() { std::free(m_data); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    std::string_view view() const { return {m_data, m_size}; }
    size_t size() const { return m_size; }
    void clear() { m_size = 0; }
    void release()
    {
        std::free(m_data);
        m_data = nullptr;
        m_size = m_capacity = 0;
    }
    // Room for n more bytes at the end (null when memory runs out); commit()
    // then takes what was written there. Growing never goes past cap bytes
    // unless n itself needs more.
    char* room(size_t n, size_t cap = SIZE_MAX);
    void commit(size_t n) { m_size += n; }
    bool reserve(size_t n);

private:
    char* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// The one place that knows the zip library. Entries are read with limits
// checked while inflating; a copy is written with the untouched entries'
// compressed bytes carried over as they are.
class ZipArchive {
public:
    // limits.maxEntries and limits.cancel apply to the directory's reading.
    static std::unique_ptr<ZipArchive> open(const std::string& path, Error& error, const OpenOptions& limits = {});
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Package part names compare case-insensitively.
    std::optional<size_t> find(std::string_view name) const;
    // Every entry's name, in directory order.
    const std::vector<std::string>& names() const { return m_names; }

    // Safe to call from several threads: reads take turns. limits.cancel,
    // when raised, stops the inflating. What every read inflates counts
    // against limits.maxTotalInflated until resetInflatedTotal().
    bool read(size_t index, const OpenOptions& limits, ByteBuffer& out, Error& error) const;
    bool read(size_t index, const OpenOptions& limits, std::string& out, Error& error) const;
    uint64_t inflatedTotal() const
    {
        const std::lock_guard<std::mutex> lock(m_readLock);
        return m_inflatedTotal;
    }
    void resetInflatedTotal() const
    {
        const std::lock_guard<std::mutex> lock(m_readLock);
        m_inflatedTotal = 0;
    }

    // An entry's new content, already deflated, so that compressing can run
    // on several threads before the archive is written.
    struct Deflated {
        std::string data;  // raw deflate stream
        uint32_t crc = 0;
        uint64_t size = 0;
    };
    static bool deflate(std::string_view text, Deflated& out, Error& error);

    struct NewEntry {
        std::string name;
        Deflated content;
    };
    // Writes the archive to fd, an empty file open for writing that is not
    // this archive's: entries in replaced get the new content, new entries
    // are appended. A raised cancel flag stops the writing, fd then holding
    // no archive.
    // SourceChanged when the file opened, or the file its name now leads
    // to, is not the file as it was at the open.
    Error checkUnchanged() const;
    // Whether path leads to the opened file.
    bool isSourceName(const std::string& path) const;
    // The opened file's permission bits, which its copies take.
    mode_t permissions() const { return m_opened.st_mode & 07777; }
    // After this program saved over the opened file's name itself.
    void adoptReplacedSource();

    bool writeCopy(int fd, const std::map<size_t, Deflated>& replaced, const std::vector<NewEntry>& added, Error& error,
                   const std::atomic<bool>* cancel = nullptr) const;
    // Why the entry's bytes cannot be carried into a copy as they are: it
    // does not read (encrypted, damaged), or its compressed data claims to
    // run past the end of the file, which a reader stopping at the end of the
    // deflate stream never notices; ok when it can be.
    Error copyFault(size_t index, const OpenOptions& limits) const;

private:
    explicit ZipArchive(zip* archive) : m_archive(archive) {}

    zip* m_archive;
    int m_fd = -1;  // the opened file, to check it for changes
    std::string m_path;
    struct stat m_opened {};
    bool m_nameReplaced = false;
    mutable std::mutex m_readLock;
    uint64_t m_fileSize = 0;
    mutable uint64_t m_inflatedTotal = 0;
    std::vector<std::string> m_names;
    std::unordered_map<std::string, size_t> m_byFoldedName;
};

std::string foldCase(std::string_view name);

// Raw deflate (no zlib header), as zip entries store it, into out. The stream
// starts from dictionary, the text that came before; unless last, it ends on
// a byte boundary without the final-block bit, so that the output of the
// text after it can simply follow.
bool deflateRaw(std::string_view text, std::string_view dictionary, bool last, std::string& out);

}  // namespace xlsx
