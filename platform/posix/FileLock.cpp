#include "platform/FileLock.h"

#include "platform/posix/SystemText.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A lock whose file was removed meanwhile (by the holder that released it)
// is worth nothing: the next process makes and locks a new file. So the lock
// counts only when the name still leads to the locked file.
bool nameLeadsTo(int folder, const std::string& name, int fd)
{
    struct stat locked {};
    struct stat named {};
    return ::fstat(fd, &locked) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(locked, named);
}

struct Place {
    std::string folder;
    std::string name;
};

Place placeOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Readable by all: another user's sweep of the same workbook must see the
// lock too, and flock needs only a read descriptor. O_NOFOLLOW: a link at
// the name is refused (ELOOP), O_NONBLOCK: a FIFO there cannot hold the open.
int openLockFile(int folder, const std::string& name, const std::string& path, LockResult* result)
{
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        *result = {LockState::Failed, errno, posix::failure("cannot open the lock file " + path, errno)};
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *result = {LockState::Failed, EEXIST, "the lock file " + path + " is not a regular file"};
        return -1;
    }
    return fd;
}

}  // namespace

FileLock::~FileLock()
{
    release();
}

LockResult FileLock::acquire(const std::string& path, AtRelease atRelease)
{
    release();
    const Place place = placeOf(path);
    const int folder = ::open(place.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return {LockState::Failed, errno, posix::failure("cannot open the folder of the lock file " + path, errno)};
    }
    LockResult result;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = openLockFile(folder, place.name, path, &result);
        if (fd < 0) {
            ::close(folder);
            return result;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            ::close(folder);
            if (error == EWOULDBLOCK) {
                return {LockState::HeldElsewhere, error, "the lock file " + path + " is locked by another process"};
            }
            return {LockState::Failed, error, posix::failure("cannot lock " + path, error)};
        }
        if (nameLeadsTo(folder, place.name, fd)) {
            m_handle = fd;
            m_folder = folder;
            m_path = place.name;
            m_atRelease = atRelease;
            return {LockState::Held, 0, {}};
        }
        ::close(fd);
    }
    ::close(folder);
    return {LockState::Failed, EBUSY, "the lock file " + path + " keeps being replaced"};
}

void FileLock::release()
{
    if (m_handle == kNone) {
        return;
    }
    // Removed while still held: see nameLeadsTo.
    if (m_atRelease == AtRelease::Remove) {
        ::unlinkat(static_cast<int>(m_folder), m_path.c_str(), 0);
    }
    ::close(static_cast<int>(m_handle));
    ::close(static_cast<int>(m_folder));
    m_handle = kNone;
    m_folder = kNone;
    m_path.clear();
}

}  // namespace platform
