#include "AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace xlsx {
namespace {

// Temporary files are ".velmora-PID.XXXXXX" (libzip adds ".XXXXXX" of its
// own while it writes): short, so any name the folder can hold can be saved,
// and marked with the writer's process, so leftovers of a killed writer can
// be told from everyone else's files.
constexpr char kTempPrefix[] = ".velmora-";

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

bool isSuffixChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The writer's process of a temporary name of ours, or 0 for any other name.
pid_t writerOf(const std::string& name)
{
    const size_t prefix = sizeof kTempPrefix - 1;
    if (name.compare(0, prefix, kTempPrefix) != 0) {
        return 0;
    }
    size_t i = prefix;
    pid_t pid = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && i < prefix + 10; ++i) {
        pid = pid * 10 + (name[i] - '0');
    }
    // One or two ".XXXXXX" suffixes: ours, then libzip's.
    size_t suffixes = 0;
    while (i < name.size() && suffixes < 2) {
        if (name[i] != '.' || name.size() < i + 7) {
            return 0;
        }
        for (size_t k = i + 1; k < i + 7; ++k) {
            if (!isSuffixChar(name[k])) {
                return 0;
            }
        }
        i += 7;
        ++suffixes;
    }
    return i == name.size() && suffixes > 0 && pid > 0 ? pid : 0;
}

bool processGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

void removeLeftoverTemporaries(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return;
    }
    const uid_t self = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const pid_t writer = writerOf(name);
        struct stat status;
        if (writer == 0 || writer == ::getpid() || !processGone(writer) ||
            ::fstatat(::dirfd(dir), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != self) {
            continue;
        }
        ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

Error writeAtomically(const std::string& path, const std::function<bool(const std::string&, Error&)>& write)
{
    const std::string folder = folderOf(path);
    removeLeftoverTemporaries(folder);
    std::string pattern = folder + "/" + kTempPrefix + std::to_string(::getpid()) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return systemError("cannot create a temporary file in the folder", path);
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
    // rename replaces the name itself: a link standing at path is replaced,
    // never written through, and its target is left as it was.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        return discard(systemError("cannot move the new file into place", path));
    }
    // Until the folder is flushed, a crash can still lose the new name.
    if (!syncPath(folder, O_RDONLY | O_DIRECTORY)) {
        return systemError("the new file is in place, but its folder could not be flushed to disk", folder);
    }
    return {};
}

}  // namespace xlsx
