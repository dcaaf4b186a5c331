#pragma once

#include "xlsx/Types.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Which links at a file's name a sweep follows. A user who may add names to a
// folder can put a link at the workbook's name, or at a name the sweep
// writes, that leads to a file of someone else's: the sweep, run by a user
// who can read or write that file, would hand its contents or its place to
// the link's owner. So a link is followed only when it belongs to the
// sweeping user or to the owner of the file it leads to, the rule the kernel
// applies in sticky folders (fs.protected_symlinks), here applied everywhere
// and to every link of the last name. A link of root's in a folder only root
// may change (such as /dev/stdout) is the system's own and followed too.
// Links in the folders above the name are followed as the kernel does.
namespace xlsx {

// An open descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

// Where a name leads once its links are followed: the folder that holds the
// last name, that name in it, and what stands there.
struct ResolvedName {
    Descriptor folder;  // O_PATH; usable as the folder of *at calls
    std::string name;   // within folder
    std::string path;   // the name as a path, for messages
    bool exists = false;
    struct stat info {};  // what stands at name, never a link
    // The last link lies in /proc (/dev/stdout leads to /proc/self/fd/1): it
    // names an open file, not a path, and is opened by following it.
    bool throughProcLink = false;
    bool throughLink = false;  // any link was followed
    // Set when a link on the way breaks the rule (ErrorCode::Io, EACCES),
    // naming the link, its owner and the owner of the file it leads to: what
    // it leads to must then not be opened.
    Error refusal;
};

// Where the links at path's last name lead, and whether the rule above lets
// them be followed (out->refusal). The error is a failure to look: a folder
// that cannot be opened, a link that cannot be read. A name with nothing at
// it resolves with exists false.
Error resolveLinks(const std::string& path, ResolvedName* out);

// What stands at path's last name itself, a link not followed.
Error lookAt(const std::string& path, ResolvedName* out);

// resolveLinks for a caller that follows links: a refusal is its error.
Error followLinks(const std::string& path, ResolvedName* out);

// Opens what resolveLinks found with flags (O_CREAT is not for it), through
// no link put there since, and checks it is the very file that was looked at.
int openResolved(const ResolvedName& resolved, int flags, Error& error);

// Whether what stands at a name is a link itself. Windows' stat knows no
// links (its LinkRule.cpp reads a reparse point as what it leads to).
inline bool isLink(const struct stat& info)
{
#ifdef S_IFLNK
    return (info.st_mode & S_IFMT) == S_IFLNK;
#else
    (void)info;
    return false;
#endif
}

// "bob", or "uid 1234" for a user without a name.
std::string userName(uid_t uid);

// What stands at a name, for a message: "a directory owned by bob", "a link
// owned by bob", "a FIFO owned by bob", "a character device", "a file mode
// 0600 owned by bob".
std::string describeFile(const struct stat& info);

}  // namespace xlsx
