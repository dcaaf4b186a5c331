#include "ZipArchive.h"

#include "Cancel.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sys/stat.h>

namespace xlsx {
namespace {

// An OLE compound file: what a password-protected workbook is saved as (its
// encrypted package sits inside), and also the legacy .xls format.
constexpr unsigned char kCompoundFileMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

bool isCompoundFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    char head[sizeof kCompoundFileMagic] = {};
    if (!file.read(head, sizeof head)) {
        return false;
    }
    return std::equal(std::begin(head), std::end(head), std::begin(kCompoundFileMagic),
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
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
    return {code, what + ": " + zip_strerror(archive), part, -1};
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
    if (isCompoundFile(path)) {
        error = {ErrorCode::Encrypted,
                 "the file is a compound document: a password-protected workbook or a legacy .xls file", path, 0};
        return nullptr;
    }
    int code = 0;
    zip_t* handle = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!handle) {
        error = openError(code, path);
        return nullptr;
    }
    std::unique_ptr<ZipArchive> archive(new ZipArchive(handle));
    struct stat info {};
    archive->m_fileSize = ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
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

// A zip source serving bytes that are already deflated: the library then
// stores them as they are.
class DeflatedSource {
public:
    DeflatedSource(const ZipArchive::Deflated& content, time_t mtime) : m_content(content), m_mtime(mtime)
    {
        zip_error_init(&m_error);
    }
    ~DeflatedSource() { zip_error_fini(&m_error); }

    static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        return static_cast<DeflatedSource*>(state)->handle(data, length, command);
    }

private:
    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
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
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&m_error, data, length);
        case ZIP_SOURCE_FREE:
            delete this;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&m_error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    const ZipArchive::Deflated& m_content;
    time_t m_mtime;
    size_t m_position = 0;
    zip_error_t m_error;
};

zip_source_t* deflatedSource(zip_t* archive, const ZipArchive::Deflated& content, time_t mtime)
{
    auto* state = new DeflatedSource(content, mtime);
    zip_source_t* source = zip_source_function(archive, &DeflatedSource::callback, state);
    if (!source) {
        delete state;
    }
    return source;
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

bool ZipArchive::writeCopy(const std::string& path, const std::map<size_t, Deflated>& replaced,
                           const std::vector<NewEntry>& added, Error& error, const std::atomic<bool>* cancel) const
{
    int code = 0;
    zip_t* out = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!out) {
        error = openError(code, path);
        error.code = ErrorCode::Io;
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
        return fail("cannot write the workbook", path);
    }
    return true;
}

}  // namespace xlsx
