#include "WorkbookLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

WorkbookLock::~WorkbookLock()
{
    release();
}

bool WorkbookLock::acquire(const std::string& workbook, std::string* why, bool* heldElsewhere)
{
    release();
    *heldElsewhere = false;
    const int fd = ::open(workbook.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *why = "cannot open " + workbook + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        *heldElsewhere = error == EWOULDBLOCK;
        *why = *heldElsewhere ? "another sweep of " + workbook + " is running; wait for it to end"
                              : "cannot lock " + workbook + ": " + std::strerror(error);
        return false;
    }
    m_fd = fd;
    return true;
}

void WorkbookLock::release()
{
    if (m_fd >= 0) {
        ::close(m_fd);  // closing the only descriptor drops the lock
        m_fd = -1;
    }
}
