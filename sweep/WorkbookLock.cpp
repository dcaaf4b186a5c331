#include "sweep/WorkbookLock.h"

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

WorkbookLock::~WorkbookLock()
{
    release();
}

// The lock file is removed by whoever holds its lock, so a lock taken on a
// file that was removed meanwhile is worth nothing: the name must still lead
// to the locked file, else the next attempt opens the new one.
bool WorkbookLock::acquire(const std::string& workbook, const std::string& dated, std::string* why, bool* heldElsewhere,
                           int* systemError)
{
    release();
    *heldElsewhere = false;
    *systemError = 0;
    const fs::path path(dated);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    m_folder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folder < 0) {
        *systemError = errno;
        *why = "cannot open the folder " + folder + ": " + std::strerror(*systemError);
        return false;
    }
    m_name = lockNameFor(path.filename().string());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Readable by all: another user's sweep of the same workbook must see
        // the lock too (flock needs only a read descriptor).
        const int fd = ::openat(m_folder, m_name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                0644);
        if (fd < 0) {
            *systemError = errno;
            *why = "cannot lock " + workbook + " in " + folder + ": " + std::strerror(*systemError);
            release();
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            *systemError = error;
            ::close(fd);
            *heldElsewhere = error == EWOULDBLOCK;
            *why = *heldElsewhere
                       ? "another sweep of " + workbook + " is running (it writes " + dated + "); wait for it to end"
                       : "cannot lock " + workbook + ": " + std::strerror(error);
            release();
            return false;
        }
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd, &locked) == 0 && ::fstatat(m_folder, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            sameFile(locked, named)) {
            m_fd = fd;
            return true;
        }
        ::close(fd);
    }
    *systemError = EBUSY;
    *why = "cannot lock " + workbook + ": its lock file keeps being replaced";
    release();
    return false;
}

void WorkbookLock::release()
{
    if (m_fd >= 0) {
        // Removed while still held: a waiting sweep then finds no file, or a
        // new one, never this one unlocked under the name.
        ::unlinkat(m_folder, m_name.c_str(), 0);
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_folder >= 0) {
        ::close(m_folder);
        m_folder = -1;
    }
}
