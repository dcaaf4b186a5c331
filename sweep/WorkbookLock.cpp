#include "sweep/WorkbookLock.h"

#include "xlsx/LinkRule.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string WorkbookLock::fileNameFor(const std::string& dated)
{
    return lockNameFor(fs::path(dated).filename().string());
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

// The lock file as it stands, or a new one. A link at its name is followed
// only by the rule of xlsx/LinkRule.h; only a regular file is locked, since
// opening a device or a FIFO may do more than give a descriptor.
int openLockFile(const std::string& workbook, const xlsx::ResolvedName& at, std::string* why, int* systemError)
{
    const std::string& lockPath = at.path;
    if (at.exists && !S_ISREG(at.info.st_mode)) {
        *systemError = S_ISDIR(at.info.st_mode) ? EISDIR : EEXIST;
        *why = blockedText(workbook, lockPath, "is " + xlsx::describeFile(at.info));
        return -1;
    }
    if (!at.exists) {
        // Readable by all: another user's sweep of the same workbook must see
        // the lock too (flock needs only a read descriptor).
        const int fd = ::openat(at.folder.get(), at.name.c_str(),
                                O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0) {
            *systemError = errno;
            *why = blockedText(workbook, lockPath, std::string("cannot be made: ") + std::strerror(errno));
        }
        return fd;
    }
    xlsx::Error error;
    const int fd = xlsx::openResolved(at, O_RDONLY | O_NONBLOCK, error);
    if (fd < 0) {
        *systemError = error.systemError;
        *why = blockedText(workbook, lockPath,
                           "is " + xlsx::describeFile(at.info) +
                               " that this user cannot open: " + std::strerror(error.systemError));
    }
    return fd;
}

}  // namespace

// The lock file is removed by whoever holds its lock, so a lock taken on a
// file that was removed meanwhile is worth nothing: the name must still lead
// to the locked file, else the next attempt opens the new one.
ExcelResult WorkbookLock::acquire(const std::string& workbook, const std::string& dated)
{
    std::string why;
    int systemError = 0;
    if (take(workbook, dated, &why, &systemError)) {
        return {};
    }
    return {xlsx::ErrorCode::Io, systemError, why};
}

bool WorkbookLock::take(const std::string& workbook, const std::string& dated, std::string* why, int* systemError)
{
    release();
    *systemError = 0;
    const fs::path path(dated);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    const std::string lockPath = folder + "/" + fileNameFor(dated);
    for (int attempt = 0; attempt < 100; ++attempt) {
        xlsx::ResolvedName at;
        const xlsx::Error refused = xlsx::followLinks(lockPath, &at);
        if (!refused.ok()) {
            *systemError = refused.systemError;
            *why = refused.part == folder ? "cannot lock " + workbook + " in " + folder + ": " + refused.message
                                          : blockedText(workbook, lockPath, "is in the way: " + refused.message);
            return false;
        }
        const int fd = openLockFile(workbook, at, why, systemError);
        if (fd < 0) {
            return false;
        }
        struct stat locked {};
        if (::fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode)) {
            ::close(fd);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            *systemError = error;
            ::close(fd);
            *why = error == EWOULDBLOCK
                       ? "another sweep of " + workbook + " is running (it writes " + dated + "); wait for it to end"
                       : "cannot lock " + workbook + ": " + std::strerror(error);
            return false;
        }
        struct stat named {};
        if (::fstatat(at.folder.get(), at.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(locked, named)) {
            m_fd = fd;
            m_folder = at.folder.release();
            m_name = at.name;
            m_remove = !at.throughLink;
            return true;
        }
        ::close(fd);
    }
    *systemError = EBUSY;
    *why = "cannot lock " + workbook + ": its lock file " + lockPath + " keeps being replaced";
    release();
    return false;
}

void WorkbookLock::release()
{
    if (m_fd >= 0) {
        // Removed while still held: a waiting sweep then finds no file, or a
        // new one, never this one unlocked under the name. A file a link led
        // to is left where it is: it is not ours, and the next sweep locks
        // the same file again.
        if (m_remove) {
            ::unlinkat(m_folder, m_name.c_str(), 0);
        }
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_folder >= 0) {
        ::close(m_folder);
        m_folder = -1;
    }
}
