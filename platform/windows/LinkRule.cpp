// The link rule's face (xlsx/LinkRule.h) for the Windows build. Windows has
// no owner-of-the-link rule to apply: creating a symbolic link there takes a
// right (SeCreateSymbolicLinkPrivilege, or developer mode) that the users who
// share a folder do not have, and the system follows links and junctions
// when a file is opened. So a name is opened as the system opens it, and
// what stands there is told from what the open finds.

#include "xlsx/LinkRule.h"

#include "platform/windows/WidePath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>

namespace xlsx {

Error lookAt(const std::string& path, ResolvedName* out)
{
    out->path = path;
    out->name = path;
    out->exists = ::stat(path.c_str(), &out->info) == 0;
    if (!out->exists && errno != ENOENT) {
        return {ErrorCode::Io, std::string("cannot look at the file: ") + std::strerror(errno), path, -1, errno};
    }
    return {};
}

Error resolveLinks(const std::string& path, ResolvedName* out)
{
    return lookAt(path, out);
}

Error followLinks(const std::string& path, ResolvedName* out)
{
    return lookAt(path, out);
}

// By the wide name, shared every way (platform/windows/WidePath.h): the C
// runtime's open would read the name in the ANSI code page, and lock the
// workbook against the user's spreadsheet program.
int openResolved(const ResolvedName& resolved, int flags, Error& error)
{
    int systemError = 0;
    const int fd = windows::openShared(resolved.path, flags, &systemError);
    if (fd < 0) {
        error = {ErrorCode::Io, std::string("cannot open the file: ") + std::strerror(systemError), resolved.path, -1,
                 systemError};
    }
    return fd;
}

std::string userName(uid_t uid)
{
    return "uid " + std::to_string(uid);
}

std::string describeFile(const struct stat& info)
{
    if (S_ISDIR(info.st_mode)) {
        return "a directory";
    }
    if (S_ISREG(info.st_mode)) {
        return "a file";
    }
    return "a file that is neither a regular file nor a directory";
}

}  // namespace xlsx
