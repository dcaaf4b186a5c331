#include "xlsx/ZipArchive.h"

#include "xlsx/Cancel.h"
#include "xlsx/LinkRule.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace xlsx {
namespace {

// An OLE compound file: what a password-protected workbook is saved as (its
// encrypted package sits inside), and also the legacy .xls format.
constexpr unsigned char kCompoundFileMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool isCompoundFile(int fd)
{
    unsigned char head[sizeof kCompoundFileMagic] = {};
    return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
           std::equal(std::begin(head), std::end(head), std::begin(kCompoundFileMagic));
}

// The chosen file, opened once: every later read and the check for changes
// go to this very file, whatever happens to its name. A link at the name is
// followed only by the rule of xlsx/LinkRule.h: one another user put there
// would hand them a copy of a file they cannot read. A FIFO or a device is
// refused before anything blocks on it.
int openRegularFile(const std::string& path, struct stat* info, Error& error)
{
    ResolvedName at;
    error = followLinks(path, &at);
    if (!error.ok()) {
        return -1;
    }
    if (!at.exists) {
        error = {ErrorCode::Io, std::string("cannot read the file: ") + std::strerror(ENOENT), path, -1, ENOENT};
        return -1;
    }
    const int fd = openResolved(at, O_RDONLY | O_NONBLOCK | O_NOCTTY, error);
    if (fd < 0) {
        error = {ErrorCode::Io, std::string("cannot read the file: ") + std::strerror(error.systemError), path, -1,
                 error.systemError};
        return -1;
    }
    if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
        error = {ErrorCode::Io, "not a regular file", path, -1};
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool sameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

Error openError(int code, const std::string& path)
{
    zip_error_t zerror;
    zip_error_init_with_code(&zerror, code);
    const std::string detail = zip_error_strerror(&zerror);
    zip_error_fini(&zerror);
    switch (code) {
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_EOF:
        return {ErrorCode::NotZip, "not a valid zip container: " + detail, path, -1};
    case ZIP_ER_MEMORY:
        return {ErrorCode::LimitExceeded, "zip directory too large: " + detail, path, -1};
    default:
        return {ErrorCode::Io, "cannot read the file: " + detail, path, -1};
    }
}

Error archiveError(zip_t* archive, ErrorCode code, const std::string& what, const std::string& part)
{
    zip_error_t* zerror = zip_get_error(archive);
    const int number = zip_error_system_type(zerror) == ZIP_ET_SYS ? zip_error_code_system(zerror) : 0;
    return {code, what + ": " + zip_strerror(archive), part, -1, number};
}

}  // namespace

std::string foldCase(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

std::unique_ptr<ZipArchive> ZipArchive::open(const std::string& path, Error& error, const OpenOptions& limits)
{
    const std::atomic<bool>* cancel = limits.cancel;
    struct stat info {};
    const int fd = openRegularFile(path, &info, error);
    if (fd < 0) {
        return nullptr;
    }
    if (isCompoundFile(fd)) {
        ::close(fd);
        error = {ErrorCode::Encrypted,
                 "the file is a compound document: a password-protected workbook or a legacy .xls file", path, 0};
        return nullptr;
    }
    // libzip takes a descriptor of its own; ours stays to check the file.
    const int zipFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int code = ZIP_ER_OPEN;
    zip_t* handle = zipFd >= 0 ? zip_fdopen(zipFd, 0, &code) : nullptr;
    if (!handle) {
        if (zipFd >= 0) {
            ::close(zipFd);
        }
        ::close(fd);
        error = openError(code, path);
        return nullptr;
    }
    std::unique_ptr<ZipArchive> archive(new ZipArchive(handle));
    archive->m_fd = fd;
    archive->m_path = path;
    archive->m_opened = info;
    archive->m_fileSize = static_cast<uint64_t>(info.st_size);
    const zip_int64_t count = zip_get_num_entries(handle, 0);
    if (count > 0 && static_cast<uint64_t>(count) > limits.maxEntries) {
        error = {ErrorCode::LimitExceeded,
                 "the zip lists " + std::to_string(count) + " entries, more than the limit of " +
                     std::to_string(limits.maxEntries),
                 path, -1};
        return nullptr;
    }
    archive->m_names.reserve(static_cast<size_t>(std::max<zip_int64_t>(count, 0)));
    for (zip_int64_t i = 0; i < count; ++i) {
        // A zip may list millions of entries.
        if (i % 4096 == 0 && cancelRequested(cancel)) {
            error = cancelledError();
            return nullptr;
        }
        const char* name = zip_get_name(handle, static_cast<zip_uint64_t>(i), 0);
        if (!name) {
            error = archiveError(handle, ErrorCode::NotZip, "unreadable entry name", path);
            return nullptr;
        }
        // Two names that differ only by case would be the same part; which
        // one a reader sees would depend on the reader.
        if (!archive->m_byFoldedName.emplace(foldCase(name), static_cast<size_t>(i)).second) {
            error = {ErrorCode::DuplicateEntry, std::string("duplicate zip entry name \"") + name + '"', name, -1};
            return nullptr;
        }
        archive->m_names.emplace_back(name);
    }
    return archive;
}

ZipArchive::~ZipArchive()
{
    zip_discard(m_archive);
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// The untouched entries are copied from the open file as they stand at the
// save: a file rewritten in place since the open would give a copy of torn
// entries with wrong checksums, and a file replaced under its name a copy
// of what the user no longer has. Same size and times and the same file
// under the name, or the save is refused.
Error ZipArchive::checkUnchanged() const
{
    struct stat now {};
    if (::fstat(m_fd, &now) != 0 || now.st_size != m_opened.st_size || !sameTime(now.st_mtim, m_opened.st_mtim) ||
        !sameTime(now.st_ctim, m_opened.st_ctim)) {
        return {ErrorCode::SourceChanged, "the workbook was changed while it was being swept; nothing was saved",
                m_path, -1};
    }
    // A name that leads nowhere is no change of what was read (its folder
    // may have moved); a name that leads to another file is an editor's save.
    struct stat byName {};
    if (!m_nameReplaced && ::stat(m_path.c_str(), &byName) == 0 &&
        (byName.st_dev != now.st_dev || byName.st_ino != now.st_ino)) {
        return {ErrorCode::SourceChanged, "the workbook was replaced while it was being swept; nothing was saved",
                m_path, -1};
    }
    return {};
}

bool ZipArchive::isSourceName(const std::string& path) const
{
    struct stat byName {};
    struct stat opened {};
    return ::stat(path.c_str(), &byName) == 0 && ::fstat(m_fd, &opened) == 0 && byName.st_dev == opened.st_dev &&
           byName.st_ino == opened.st_ino;
}

void ZipArchive::adoptReplacedSource()
{
    // The entries are still read from the file that was opened, which the
    // rename took off the name (and so changed its times).
    m_nameReplaced = true;
    ::fstat(m_fd, &m_opened);
}

std::optional<size_t> ZipArchive::find(std::string_view name) const
{
    const auto it = m_byFoldedName.find(foldCase(name));
    if (it == m_byFoldedName.end()) {
        return std::nullopt;
    }
    return it->second;
}

namespace {

// Deflate cannot pack more than about 1032 bytes into one: what an entry of
// this many compressed bytes could possibly inflate to, whatever it declares.
constexpr uint64_t kDeflateMaxExpansion = 1032;

// Before anything is inflated: an entry this engine can read at all.
bool checkReadable(zip_t* archive, size_t index, const std::string& name, zip_stat_t& stat, Error& error)
{
    if (zip_stat_index(archive, index, 0, &stat) != 0) {
        error = archiveError(archive, ErrorCode::NotZip, "cannot read entry", name);
        return false;
    }
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
        error = {ErrorCode::Encrypted, "zip entry is encrypted", name, -1};
        return false;
    }
    if ((stat.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(stat.comp_method, 0)) {
        error = {ErrorCode::Unsupported, "zip entry uses an unsupported compression method", name, -1};
        return false;
    }
    return true;
}

// The sizes an entry declares are not trusted: room is made up front only
// for what its compressed bytes, bounded by the file's real size, could
// inflate to, and never beyond what the limits allow.
uint64_t plausibleSize(const zip_stat_t& stat, uint64_t fileSize, uint64_t allowed)
{
    const uint64_t compressed = (stat.valid & ZIP_STAT_COMP_SIZE) ? std::max<uint64_t>(stat.comp_size, 1) : 1;
    const uint64_t declared = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    return std::min({allowed, declared, kDeflateMaxExpansion * std::min(compressed, fileSize)});
}

struct InflateLimit {
    uint64_t allowed;       // bytes this entry may still inflate to
    bool partLimitSmaller;  // which limit that is, for the message
    uint64_t value;         // that limit's own figure
};

Error limitError(const InflateLimit& limit, const std::string& name)
{
    const std::string what = limit.partLimitSmaller ? "zip entry inflates beyond the size limit of "
                                                    : "the workbook's entries inflate beyond the total limit of ";
    return {ErrorCode::LimitExceeded, what + std::to_string(limit.value) + " bytes", name, -1};
}

// Inflates the whole entry into out. Memory is taken a chunk at a time and
// never more than the limit allows, so a hostile entry is stopped having
// cost at most that.
bool inflateEntry(zip_file_t* file, const std::string& name, const InflateLimit& limit, const std::atomic<bool>* cancel,
                  ByteBuffer& out, Error& error)
{
    constexpr size_t kChunk = kCancelCheckBytes;
    for (;;) {
        if (cancelRequested(cancel)) {
            error = cancelledError();
            return false;
        }
        // One byte past the limit is room enough to tell that it was passed.
        const uint64_t left = limit.allowed + 1 - out.size();
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, left));
        char* room = out.room(want, static_cast<size_t>(std::min<uint64_t>(limit.allowed + 1, SIZE_MAX)));
        if (!room) {
            error = {ErrorCode::LimitExceeded, "out of memory inflating the entry", name, -1};
            return false;
        }
        const zip_int64_t n = zip_fread(file, room, want);
        if (n < 0) {
            error = {ErrorCode::NotZip, std::string("damaged zip entry: ") + zip_file_strerror(file), name,
                     static_cast<int64_t>(out.size())};
            return false;
        }
        if (n == 0) {
            return true;
        }
        out.commit(static_cast<size_t>(n));
        if (out.size() > limit.allowed) {
            error = limitError(limit, name);
            return false;
        }
    }
}

}  // namespace

bool ZipArchive::read(size_t index, const OpenOptions& limits, ByteBuffer& out, Error& error) const
{
    const std::string& name = m_names[index];
    const std::lock_guard<std::mutex> lock(m_readLock);
    zip_stat_t stat;
    if (!checkReadable(m_archive, index, name, stat, error)) {
        return false;
    }
    const uint64_t totalLeft = limits.maxTotalInflated > m_inflatedTotal ? limits.maxTotalInflated - m_inflatedTotal
                                                                         : 0;
    const InflateLimit limit = limits.maxPartSize <= totalLeft
                                   ? InflateLimit{limits.maxPartSize, true, limits.maxPartSize}
                                   : InflateLimit{totalLeft, false, limits.maxTotalInflated};
    zip_file_t* file = zip_fopen_index(m_archive, index, 0);
    if (!file) {
        error = archiveError(m_archive, ErrorCode::NotZip, "cannot open entry", name);
        return false;
    }
    out.clear();
    bool ok = out.reserve(static_cast<size_t>(plausibleSize(stat, m_fileSize, limit.allowed)) + 1) &&
              inflateEntry(file, name, limit, limits.cancel, out, error);
    if (!ok && error.ok()) {
        error = {ErrorCode::LimitExceeded, "out of memory inflating the entry", name, -1};
    }
    zip_fclose(file);
    m_inflatedTotal += out.size();
    if (ok && (stat.valid & ZIP_STAT_SIZE) && stat.size != out.size()) {
        error = {ErrorCode::NotZip,
                 "damaged zip entry: it inflates to " + std::to_string(out.size()) + " bytes, not the " +
                     std::to_string(stat.size) + " its header records",
                 name, -1};
        ok = false;
    }
    if (!ok) {
        out.release();
    }
    return ok;
}

Error ZipArchive::copyFault(size_t index, const OpenOptions& limits) const
{
    Error error;
    ByteBuffer text;
    if (!read(index, limits, text, error)) {
        return error;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_COMP_SIZE) &&
        stat.comp_size > m_fileSize) {
        return {ErrorCode::NotZip,
                "damaged zip entry: its header records " + std::to_string(stat.comp_size) +
                    " compressed bytes, more than the file's " + std::to_string(m_fileSize),
                m_names[index], -1};
    }
    return {};
}

bool ZipArchive::read(size_t index, const OpenOptions& limits, std::string& out, Error& error) const
{
    ByteBuffer buffer;
    if (!read(index, limits, buffer, error)) {
        return false;
    }
    out.assign(buffer.view());
    return true;
}

char* ByteBuffer::room(size_t n, size_t cap)
{
    // Doubling keeps growth cheap; the cap keeps it from taking more than
    // the caller will ever fill.
    const size_t grown = std::max(m_size + n, std::min(m_capacity * 2, std::max(cap, m_size + n)));
    if (m_capacity - m_size < n && !reserve(grown)) {
        return nullptr;
    }
    return m_data + m_size;
}

bool ByteBuffer::reserve(size_t n)
{
    if (n <= m_capacity) {
        return true;
    }
    void* grown = std::realloc(m_data, n);
    if (!grown) {
        return false;
    }
    m_data = static_cast<char*>(grown);
    m_capacity = n;
    return true;
}

bool deflateRaw(std::string_view text, std::string_view dictionary, bool last, std::string& out)
{
    if (text.size() > std::numeric_limits<uInt>::max() || dictionary.size() > std::numeric_limits<uInt>::max()) {
        return false;
    }
    z_stream stream{};
    if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return false;
    }
    bool ok = dictionary.empty() || deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                                                         static_cast<uInt>(dictionary.size())) == Z_OK;
    // A sync flush ends the text on a byte boundary with an empty stored
    // block and no final-block bit; only the last text closes the stream.
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    stream.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    // deflateBound covers a finished stream; the few bytes over cover the
    // flush marker, and the loop grows the room should that ever fall short.
    out.resize(deflateBound(&stream, static_cast<uLong>(text.size())) + 16);
    size_t produced = 0;
    while (ok) {
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(out.size() - produced);
        const int result = ::deflate(&stream, flush);
        produced = out.size() - stream.avail_out;
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            ok = false;
        } else if (stream.avail_out != 0) {
            ok = !last || result == Z_STREAM_END;
            break;
        } else {
            out.resize(out.size() * 2);
        }
    }
    deflateEnd(&stream);
    out.resize(ok ? produced : 0);
    return ok;
}

bool ZipArchive::deflate(std::string_view text, Deflated& out, Error& error)
{
    if (!deflateRaw(text, {}, true, out.data)) {
        error = {ErrorCode::Io, "cannot compress", {}, -1};
        return false;
    }
    out.crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
    out.size = text.size();
    return true;
}

namespace {

// What every zip source of ours answers alike: its error, its end (the
// library frees the source, and the state with it) and what it supports.
class SourceCallbacks {
public:
    SourceCallbacks() { zip_error_init(&m_error); }
    virtual ~SourceCallbacks() { zip_error_fini(&m_error); }
    SourceCallbacks(const SourceCallbacks&) = delete;
    SourceCallbacks& operator=(const SourceCallbacks&) = delete;

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* self = static_cast<SourceCallbacks*>(state);
        switch (command) {
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->m_error, data, length);
        case ZIP_SOURCE_FREE:
            delete self;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return self->supported();
        default:
            return self->handle(data, length, command);
        }
    }

protected:
    virtual zip_int64_t supported() const = 0;
    virtual zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) = 0;
    zip_int64_t unsupported()
    {
        zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }

    zip_error_t m_error;
};

// A zip source serving bytes that are already deflated: the library then
// stores them as they are.
class DeflatedSource : public SourceCallbacks {
public:
    DeflatedSource(const ZipArchive::Deflated& content, time_t mtime) : m_content(content), m_mtime(mtime) {}

private:
    zip_int64_t supported() const override
    {
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    }

    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) override
    {
        switch (command) {
        case ZIP_SOURCE_OPEN:
            m_position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            const size_t n = std::min<size_t>(static_cast<size_t>(length), m_content.data.size() - m_position);
            std::memcpy(data, m_content.data.data() + m_position, n);
            m_position += n;
            return static_cast<zip_int64_t>(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            zip_stat_t* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &m_error);
            if (!stat) {
                return -1;
            }
            zip_stat_init(stat);
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                          ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME;
            stat->size = m_content.size;
            stat->comp_size = m_content.data.size();
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->crc = m_content.crc;
            stat->encryption_method = ZIP_EM_NONE;
            stat->mtime = m_mtime;
            return sizeof(zip_stat_t);
        }
        default:
            return unsupported();
        }
    }

    const ZipArchive::Deflated& m_content;
    time_t m_mtime;
    size_t m_position = 0;
};

zip_source_t* deflatedSource(zip_t* archive, const ZipArchive::Deflated& content, time_t mtime)
{
    auto* state = new DeflatedSource(content, mtime);
    zip_source_t* source = zip_source_function(archive, &SourceCallbacks::callback,
                                               static_cast<SourceCallbacks*>(state));
    if (!source) {
        delete state;
    }
    return source;
}

// The archive's bytes go to a descriptor the caller created, never to a
// name: libzip's own file target would write a temporary file by name beside
// the target and rename it, which another user of a shared folder can swap.
class DescriptorTarget : public SourceCallbacks {
public:
    explicit DescriptorTarget(int fd) : m_fd(fd) {}

private:
    zip_int64_t supported() const override { return ZIP_SOURCE_SUPPORTS_WRITABLE; }

    zip_int64_t systemFailure(int zipCode)
    {
        zip_error_set(&m_error, zipCode, errno);
        return -1;
    }

    zip_int64_t write(const void* data, zip_uint64_t length)
    {
        const auto* bytes = static_cast<const char*>(data);
        zip_uint64_t done = 0;
        while (done < length) {
            const ssize_t n = ::write(m_fd, bytes + done, static_cast<size_t>(length - done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return systemFailure(ZIP_ER_WRITE);
            }
            done += static_cast<zip_uint64_t>(n);
        }
        return static_cast<zip_int64_t>(done);
    }

    zip_int64_t seek(void* data, zip_uint64_t length)
    {
        const auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &m_error);
        if (!args) {
            return -1;
        }
        return ::lseek(m_fd, static_cast<off_t>(args->offset), args->whence) < 0 ? systemFailure(ZIP_ER_SEEK) : 0;
    }

    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) override
    {
        switch (command) {
        case ZIP_SOURCE_STAT: {
            // An empty file: with ZIP_TRUNCATE the library starts a new archive.
            zip_stat_t* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &m_error);
            if (!stat) {
                return -1;
            }
            zip_stat_init(stat);
            stat->valid = ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_BEGIN_WRITE:
            return ::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0 ? systemFailure(ZIP_ER_WRITE) : 0;
        case ZIP_SOURCE_WRITE:
            return write(data, length);
        case ZIP_SOURCE_SEEK_WRITE:
            return seek(data, length);
        case ZIP_SOURCE_TELL_WRITE: {
            const off_t at = ::lseek(m_fd, 0, SEEK_CUR);
            return at < 0 ? systemFailure(ZIP_ER_TELL) : static_cast<zip_int64_t>(at);
        }
        case ZIP_SOURCE_ROLLBACK_WRITE:
            return ::ftruncate(m_fd, 0) != 0 ? systemFailure(ZIP_ER_WRITE) : 0;
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_READ:  // nothing to read: the archive is new
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_COMMIT_WRITE:  // the caller flushes and names the file
        case ZIP_SOURCE_REMOVE:        // the caller discards an unnamed file
            return 0;
        default:
            return unsupported();
        }
    }

    int m_fd;
};

// A new, empty archive written to fd; null with error set when the library
// refuses.
zip_t* openDescriptorTarget(int fd, Error& error)
{
    zip_error_t zerror;
    zip_error_init(&zerror);
    auto* state = new DescriptorTarget(fd);
    zip_source_t* source = zip_source_function_create(&SourceCallbacks::callback, static_cast<SourceCallbacks*>(state),
                                                      &zerror);
    if (!source) {
        delete state;
    }
    zip_t* out = source ? zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &zerror) : nullptr;
    if (!out) {
        error = {ErrorCode::Io, std::string("cannot start the copy: ") + zip_error_strerror(&zerror), {}, -1};
        if (source) {
            zip_source_free(source);
        }
    }
    zip_error_fini(&zerror);
    return out;
}

bool copyEntryMetadata(zip_t* from, zip_uint64_t fromIndex, zip_t* to, zip_uint64_t toIndex)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(from, fromIndex, 0, &opsys, &attributes) == 0 &&
        zip_file_set_external_attributes(to, toIndex, 0, opsys, attributes) != 0) {
        return false;
    }
    zip_uint32_t length = 0;
    const char* comment = zip_file_get_comment(from, fromIndex, &length, ZIP_FL_ENC_RAW);
    if (comment && length > 0 &&
        zip_file_set_comment(to, toIndex, comment, static_cast<zip_uint16_t>(length), 0) != 0) {
        return false;
    }
    for (const zip_flags_t where : {ZIP_FL_LOCAL, ZIP_FL_CENTRAL}) {
        const zip_int16_t count = zip_file_extra_fields_count(from, fromIndex, where);
        for (zip_int16_t i = 0; i < count; ++i) {
            zip_uint16_t id = 0;
            zip_uint16_t size = 0;
            const zip_uint8_t* data = zip_file_extra_field_get(from, fromIndex, static_cast<zip_uint16_t>(i), &id,
                                                               &size, where);
            if (data && zip_file_extra_field_set(to, toIndex, id, ZIP_EXTRA_FIELD_NEW, data, size, where) != 0) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool ZipArchive::writeCopy(int fd, const std::map<size_t, Deflated>& replaced, const std::vector<NewEntry>& added,
                           Error& error, const std::atomic<bool>* cancel) const
{
    zip_t* out = openDescriptorTarget(fd, error);
    if (!out) {
        return false;
    }
    // The library asks between the blocks it copies, which for a large
    // workbook is most of the writing.
    if (cancel) {
        zip_register_cancel_callback_with_state(
            out, [](zip_t*, void* flag) { return cancelRequested(static_cast<std::atomic<bool>*>(flag)) ? 1 : 0; },
            nullptr, const_cast<std::atomic<bool>*>(cancel));
    }
    const auto fail = [&](const std::string& what, const std::string& part) {
        error = archiveError(out, ErrorCode::Io, what, part);
        zip_discard(out);
        return false;
    };
    for (size_t i = 0; i < m_names.size(); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        zip_stat_index(m_archive, i, 0, &stat);
        const auto change = replaced.find(i);
        zip_source_t* source = nullptr;
        if (change != replaced.end()) {
            source = deflatedSource(out, change->second, (stat.valid & ZIP_STAT_MTIME) ? stat.mtime : time(nullptr));
        } else {
            // Taken whole, the entry's compressed bytes are carried over
            // without inflating and deflating them again.
            source = zip_source_zip(out, m_archive, i, 0, 0, -1);
        }
        if (!source) {
            return fail("cannot prepare entry", m_names[i]);
        }
        const zip_int64_t index = zip_file_add(out, m_names[i].c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            return fail("cannot add entry", m_names[i]);
        }
        const auto at = static_cast<zip_uint64_t>(index);
        if (change == replaced.end() && (stat.valid & ZIP_STAT_COMP_METHOD)) {
            // Keeping the entry's own method is what lets its bytes pass
            // through unchanged (a stored entry would otherwise be deflated);
            // a method the library cannot write falls back to its default.
            zip_set_file_compression(out, at, stat.comp_method, 0);
        }
        if (((stat.valid & ZIP_STAT_MTIME) && zip_file_set_mtime(out, at, stat.mtime, 0) != 0) ||
            !copyEntryMetadata(m_archive, i, out, at)) {
            return fail("cannot copy entry attributes", m_names[i]);
        }
    }
    for (const NewEntry& entry : added) {
        zip_source_t* source = deflatedSource(out, entry.content, time(nullptr));
        const zip_int64_t index = source ? zip_file_add(out, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (source) {
                zip_source_free(source);
            }
            return fail("cannot add entry", entry.name);
        }
    }
    int commentLength = 0;
    const char* comment = zip_get_archive_comment(m_archive, &commentLength, ZIP_FL_ENC_RAW);
    if (comment && commentLength > 0) {
        zip_set_archive_comment(out, comment, static_cast<zip_uint16_t>(commentLength));
    }
    if (zip_close(out) != 0) {
        if (cancelRequested(cancel)) {
            zip_discard(out);
            error = cancelledError();
            return false;
        }
        return fail("cannot write the workbook", {});
    }
    return true;
}

}  // namespace xlsx
