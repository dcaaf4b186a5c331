#include "sweep/WorkbookLock.h"

#include "xlsx/LinkRule.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The lock file's name is a hash of the dated name: any name the folder can
// hold gives one of fixed, short length. FNV-1a, so that every build of
// either program gives the same name.
std::string lockNameFor(const std::string& datedName)
{
    uint64_t hash = 14695981039346656037ull;
    for (const char c : datedName) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    char name[40];
    std::snprintf(name, sizeof name, ".velmora-lock-%016llx", static_cast<unsigned long long>(hash));
    return name;
}

}  // namespace

std::string WorkbookLock::fileNameFor(const std::string& dated)
{
    return lockNameFor(fs::u8path(dated).filename().u8string());
}

WorkbookLock::~WorkbookLock()
{
    release();
}

namespace {

// "cannot lock hosts.xlsx: its lock file ./.velmora-lock-... is a directory
// owned by bob": what stands in the way, so that whoever reads it knows what
// to remove.
std::string blockedText(const std::string& workbook, const std::string& lockPath, const std::string& what)
{
    return "cannot lock " + workbook + ": its lock file " + lockPath + " " + what;
}

// Why the lock at the resolved name could not be taken, in the words of the
// sweep: what stands there and who may open it, or that another sweep holds
// it.
std::string refusalText(const std::string& workbook, const std::string& dated, const std::string& lockPath,
                        const xlsx::ResolvedName& at, const platform::LockResult& locked)
{
    const int error = locked.systemError;
    if (locked.state == platform::LockState::HeldElsewhere) {
        return "another sweep of " + workbook + " is running (it writes " + dated + "); wait for it to end";
    }
    if (error == EBUSY) {
        return blockedText(workbook, lockPath, "keeps being replaced");
    }
    if (!at.exists) {
        return blockedText(workbook, lockPath, std::string("cannot be made: ") + std::strerror(error));
    }
    if (error == EACCES || error == EPERM) {
        return blockedText(workbook, lockPath,
                           "is " + xlsx::describeFile(at.info) + " that this user cannot open: " + std::strerror(error));
    }
    return "cannot lock " + workbook + ": " + locked.message;
}

}  // namespace

// The lock file's name is resolved here, by the sweep's rule for links
// (xlsx/LinkRule.h); the floor locks what it leads to, and only a regular
// file, since opening a device or a FIFO may do more than give a handle.
ExcelResult WorkbookLock::acquire(const std::string& workbook, const std::string& dated)
{
    m_lock.release();
    const fs::path path = fs::u8path(dated);
    const std::string folder = path.has_parent_path() ? path.parent_path().u8string() : ".";
    const std::string lockPath = folder + "/" + fileNameFor(dated);
    xlsx::ResolvedName at;
    const xlsx::Error refused = xlsx::followLinks(lockPath, &at);
    if (!refused.ok()) {
        return {xlsx::ErrorCode::Io, refused.systemError,
                refused.part == folder ? "cannot lock " + workbook + " in " + folder + ": " + refused.message
                                       : blockedText(workbook, lockPath, "is in the way: " + refused.message)};
    }
    if (at.exists && !S_ISREG(at.info.st_mode)) {
        return {xlsx::ErrorCode::Io, S_ISDIR(at.info.st_mode) ? EISDIR : EEXIST,
                blockedText(workbook, lockPath, "is " + xlsx::describeFile(at.info))};
    }
    // A file a link led to is left where it is at the end: it is not ours,
    // and the next sweep locks the same file again.
    const std::string& lockedPath = at.throughLink ? at.path : lockPath;
    const platform::LockResult locked =
        m_lock.acquire(lockedPath, at.throughLink ? platform::AtRelease::Keep : platform::AtRelease::Remove);
    if (locked.state == platform::LockState::Held) {
        return {};
    }
    return {xlsx::ErrorCode::Io, locked.systemError, refusalText(workbook, dated, lockPath, at, locked)};
}

void WorkbookLock::release()
{
    // Removed while still held (platform/FileLock.h): a waiting sweep then
    // finds no file, or a new one, never this one unlocked under the name.
    m_lock.release();
}
