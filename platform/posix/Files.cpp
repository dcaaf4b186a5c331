#include "platform/Files.h"

#include "platform/posix/SystemText.h"

#include <climits>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

OpenedFile openForReading(const std::string& path)
{
    // O_NOCTTY: a terminal's name must not become this program's terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return {-1, errno, posix::failure("cannot read " + path, errno)};
    }
    return {fd, 0, {}};
}

void closeFile(int fd)
{
    if (fd >= 0) {
        ::close(fd);
    }
}

long longestFileName(const std::string& folder)
{
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? limit : NAME_MAX;
}

long fileNameLength(const std::string& name)
{
    return static_cast<long>(name.size());
}

const char* fileNameUnit()
{
    return "bytes";
}

bool writeToFile(int fd, const std::string& text)
{
    return posix::writeAll(fd, text);
}

OpenedFile setAsideStandardOutput()
{
    std::fflush(stdout);
    // Above the three standard descriptors, and closed on exec: a hook must
    // not write into the report.
    const int report = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (report < 0) {
        return {-1, errno, posix::failure("cannot copy standard output", errno)};
    }
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        const int error = errno;
        ::close(report);
        return {-1, error, posix::failure("cannot point standard output at standard error", error)};
    }
    return {report, 0, {}};
}

HeldFolder::HeldFolder(const std::string& path) : m_path(path)
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_valid = m_fd >= 0;
    if (!m_valid) {
        m_problem = std::string("cannot open the folder ") + path + ": " + std::strerror(errno);
    }
}

HeldFolder::~HeldFolder()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::vector<std::string> HeldFolder::ownRegularFiles() const
{
    std::vector<std::string> names;
    const int listing = m_fd >= 0 ? ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0) {
            ::close(listing);
        }
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        if (::fstatat(m_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_uid == ::geteuid()) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    return names;
}

// Between the look and the removal only someone who may rename in this
// folder can swap the name, and may remove what stands there anyway; in a
// sticky folder the kernel refuses another's file.
int HeldFolder::remove(const std::string& name) const
{
    return m_fd >= 0 && ::unlinkat(m_fd, name.c_str(), 0) == 0 ? 0 : (m_fd >= 0 ? errno : EBADF);
}

}  // namespace platform
