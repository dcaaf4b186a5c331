#include "platform/Files.h"

#include "platform/posix/SystemText.h"

#include <fcntl.h>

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

}  // namespace platform
