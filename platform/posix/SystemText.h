#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

// Small helpers the POSIX floor's files share.
namespace posix {

// "what: No such file or directory".
inline std::string failure(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// Writes all of text to fd, resuming after signals and short writes; false
// on the first real error.
inline bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace posix
