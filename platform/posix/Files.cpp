#include "platform/Files.h"

#include "platform/posix/SystemText.h"

#include <climits>
#include <cstdio>
#include <fcntl.h>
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

}  // namespace platform
