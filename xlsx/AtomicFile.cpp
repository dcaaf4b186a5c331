#include "AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace xlsx {
namespace {

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The mode a newly created file gets: 0666 less the umask, read without
// changing it (umask() would, for every thread, for a moment).
mode_t newFileMode()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
        }
    }
    return 0644;
}

bool syncPath(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

Error systemError(const std::string& what, const std::string& path)
{
    return {ErrorCode::Io, what + ": " + std::strerror(errno), path, -1};
}

}  // namespace

Error writeAtomically(const std::string& path, const std::function<bool(const std::string&, Error&)>& write)
{
    const std::string folder = folderOf(path);
    const std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    std::string pattern = folder + "/." + base + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return systemError("cannot create a temporary file next to the workbook", path);
    }
    ::close(fd);
    const std::string temp(name.data());
    const auto discard = [&](Error error) {
        ::unlink(temp.c_str());
        return error;
    };

    Error error;
    if (!write(temp, error)) {
        return discard(error);
    }
    struct stat existing;
    const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : newFileMode();
    if (::chmod(temp.c_str(), mode) != 0) {
        return discard(systemError("cannot set the new file's permissions", temp));
    }
    // Flushed before the rename: otherwise a crash soon after could leave the
    // name pointing at a file whose data never reached the disk.
    if (!syncPath(temp, O_RDONLY)) {
        return discard(systemError("cannot flush the new file", temp));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        return discard(systemError("cannot move the new file into place", path));
    }
    syncPath(folder, O_RDONLY | O_DIRECTORY);
    return {};
}

}  // namespace xlsx
