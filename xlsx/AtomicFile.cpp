#include "xlsx/AtomicFile.h"

#include "xlsx/LinkRule.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace xlsx {
namespace {

// Temporary files are ".velmora-" and twelve random letters and digits:
// short, so any name the folder can hold can be saved, and of a shape the
// clean-up can tell from everyone else's files. Whether the writer still
// lives is told by the lock it holds on the file, not by the name.
constexpr char kTempPrefix[] = ".velmora-";
constexpr size_t kTempRandomChars = 12;
constexpr size_t kTempNameLength = sizeof kTempPrefix - 1 + kTempRandomChars;
// A linked name that another user replaced before our rename took it: tried
// again with a fresh name this many times before the save gives up.
constexpr int kPlaceAttempts = 3;

Error systemError(const std::string& what, const std::string& path, ErrorCode code = ErrorCode::Io)
{
    const int number = errno;
    return {code, what + ": " + std::strerror(number), path, -1, number};
}

// The permission bits a new file gets: the ones asked for less the umask, as
// open(2) would apply it, read without changing it (umask() would, for every
// thread, for a moment). Never set-uid, set-gid or sticky: those are not ours
// to give to a file we wrote.
mode_t underUmask(mode_t permissions)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    mode_t mask = 022;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
            break;
        }
    }
    return permissions & 0777 & ~mask;
}

std::string randomTempName()
{
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    std::string name = kTempPrefix;
    for (size_t i = 0; i < kTempRandomChars; ++i) {
        name += kChars[pick(device)];
    }
    return name;
}

bool isNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Whether every character of name from first to last is a letter or digit.
bool allNameChars(const std::string& name, size_t first, size_t last)
{
    for (size_t i = first; i < last; ++i) {
        if (!isNameChar(name[i])) {
            return false;
        }
    }
    return true;
}

// ".velmora-" and twelve random characters; also ".velmora-PID.XXXXXX",
// with libzip's ".XXXXXX" after it, which earlier versions left.
bool isTempName(const std::string& name)
{
    const size_t prefix = sizeof kTempPrefix - 1;
    if (name.compare(0, prefix, kTempPrefix) != 0) {
        return false;
    }
    if (name.size() == kTempNameLength && allNameChars(name, prefix, name.size())) {
        return true;
    }
    size_t i = prefix;
    while (i < name.size() && i < prefix + 10 && name[i] >= '0' && name[i] <= '9') {
        ++i;
    }
    if (i == prefix) {
        return false;
    }
    size_t suffixes = 0;
    for (; i < name.size() && suffixes < 2; i += 7, ++suffixes) {
        if (name[i] != '.' || name.size() < i + 7 || !allNameChars(name, i + 1, i + 7)) {
            return false;
        }
    }
    return i == name.size() && suffixes > 0;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file no writer holds any more: we got its lock ourselves. flock is held
// by the open file, so it ends with the writer however the writer ended, and
// the kernel (or an NFS server) sees it from every PID namespace.
bool writerEnded(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

void removeIfAbandoned(int folder, const std::string& name, uid_t self)
{
    struct stat byName;
    if (::fstatat(folder, name.c_str(), &byName, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(byName.st_mode) ||
        byName.st_uid != self) {
        return;
    }
    const Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (!file.valid() || ::fstat(file.get(), &opened) != 0 || !sameFile(byName, opened) || !writerEnded(file.get())) {
        return;
    }
    // The name must still be the file whose lock we hold.
    struct stat again;
    if (::fstatat(folder, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(again, opened)) {
        ::unlinkat(folder, name.c_str(), 0);
    }
}

void removeLeftovers(int folder)
{
    const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0) {
            ::close(listFd);
        }
        return;
    }
    const uid_t self = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        if (isTempName(entry->d_name)) {
            removeIfAbandoned(folder, entry->d_name, self);
        }
    }
    ::closedir(dir);
}

// The new file, not yet in the folder where O_TMPFILE is supported (a kill
// then leaves nothing), else under a fresh temporary name. Either way it is
// locked at once, so that the clean-up sees a live writer.
int createTempFile(int folder, std::string* name)
{
    int fd = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    name->clear();
    if (fd < 0) {
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            *name = randomTempName();
            fd = ::openat(folder, name->c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0 && errno != EEXIST) {
                break;
            }
        }
    }
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);
    }
    return fd;
}

// Gives the unnamed file a temporary name. Without CAP_DAC_READ_SEARCH,
// AT_EMPTY_PATH is refused; /proc's link to the descriptor does the same.
bool linkUnnamed(int fd, int folder, std::string* name)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = randomTempName();
        if (::linkat(AT_FDCWD, self.c_str(), folder, name->c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

// Renames the file's temporary name over target and checks that what now
// stands there is our file: between link and rename another user of the
// folder can replace the temporary name, and the rename would then move
// their file in. Our file still lives through fd, so it is linked afresh.
Error placeFile(int fd, int folder, std::string tempName, const std::string& target, const std::string& path)
{
    struct stat ours;
    if (::fstat(fd, &ours) != 0) {
        return systemError("cannot read back the new file", path);
    }
    for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
        if (tempName.empty() && !linkUnnamed(fd, folder, &tempName)) {
            return systemError("cannot give the new file a name in the folder", path);
        }
        if (::renameat(folder, tempName.c_str(), folder, target.c_str()) != 0) {
            const Error error = systemError("cannot move the new file into place", path);
            ::unlinkat(folder, tempName.c_str(), 0);
            return error;
        }
        struct stat placed;
        if (::fstatat(folder, target.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(placed, ours)) {
            return {};
        }
        tempName.clear();
    }
    return {ErrorCode::Io, "another program kept replacing the new file's temporary name", path, -1};
}

// Only a regular file, a link (never its target) or nothing is replaced by
// the new file: a directory, a device or a FIFO replaced by a regular file
// would stop being what every other program of the system writes to.
bool replaceable(const ResolvedName& name)
{
    const mode_t type = name.info.st_mode & S_IFMT;
    return !name.exists || type == S_IFREG || type == S_IFLNK;
}

// Written into as a shell's redirection writes: a terminal, a pipe, a FIFO,
// a socket, /dev/null; and a regular file only when a link in /proc led to it
// (a descriptor the program was given, such as /dev/stdout), which has no
// name of its own that a rename could take.
bool writtenInto(const ResolvedName& at)
{
    const mode_t type = at.info.st_mode & S_IFMT;
    return at.exists &&
           (type == S_IFCHR || type == S_IFIFO || type == S_IFSOCK || (type == S_IFREG && at.throughProcLink));
}

Error refusedToReplace(const ResolvedName& at)
{
    if (S_ISDIR(at.info.st_mode)) {
        return {ErrorCode::Io, "a directory stands at the name", at.path, -1, EISDIR};
    }
    return {ErrorCode::Io, describeFile(at.info) + " stands at the name; it is never replaced by a regular file",
            at.path, -1};
}

Error replaceAtomically(const ResolvedName& at, const FileWriter& write, mode_t permissions)
{
    const std::string& path = at.path;
    const Descriptor folder(::openat(at.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return systemError("cannot open the folder", path);
    }
    removeLeftovers(folder.get());
    std::string tempName;
    const Descriptor file(createTempFile(folder.get(), &tempName));
    if (!file.valid()) {
        return systemError("cannot create a temporary file in the folder", path);
    }
    const auto discard = [&](Error error) {
        if (!tempName.empty()) {
            ::unlinkat(folder.get(), tempName.c_str(), 0);
        }
        return error;
    };

    Error error;
    if (!write(file.get(), error)) {
        return discard(error);
    }
    if (::fchmod(file.get(), underUmask(permissions)) != 0) {
        return discard(systemError("cannot set the new file's permissions", path));
    }
    // Flushed before the rename: otherwise a crash soon after could leave the
    // name pointing at a file whose data never reached the disk.
    if (::fsync(file.get()) != 0) {
        return discard(systemError("cannot flush the new file", path));
    }
    error = placeFile(file.get(), folder.get(), tempName, at.name, path);
    if (!error.ok()) {
        return error;
    }
    // Until the folder is flushed, a crash can still lose the new name.
    if (::fsync(folder.get()) != 0) {
        return systemError("the new file is in place, but its folder could not be flushed to disk", path,
                           ErrorCode::NotFlushed);
    }
    return {};
}

Error writeInto(const ResolvedName& at, const FileWriter& write)
{
    Error error;
    // Opened without waiting, so that a FIFO nobody reads fails at once
    // instead of holding the program forever; writing then waits as any
    // writer's does.
    const Descriptor file(
        openResolved(at, O_WRONLY | O_NOCTTY | O_NONBLOCK | (S_ISREG(at.info.st_mode) ? O_APPEND : 0), error));
    if (!file.valid()) {
        if (error.systemError == ENXIO && S_ISFIFO(at.info.st_mode)) {
            error.message = "no program has the FIFO open for reading";
        }
        return error;
    }
    ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
    if (!write(file.get(), error)) {
        return error;
    }
    return {};
}

}  // namespace

void removeLeftoverTemporaries(const std::string& folder)
{
    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid()) {
        removeLeftovers(dir.get());
    }
}

Error writeAtomically(const std::string& path, const FileWriter& write, mode_t permissions)
{
    ResolvedName name;
    if (Error error = lookAt(path, &name); !error.ok()) {
        return error;
    }
    if (!replaceable(name)) {
        return refusedToReplace(name);
    }
    return replaceAtomically(name, write, permissions);
}

namespace {

// Where the output goes, checked before anything is written: the file to
// write into, or else the name to replace (a link at it, leading to a
// regular file or nowhere, is replaced like the dated copy's: its target is
// never written). A link is followed into a device only by the rule of
// xlsx/LinkRule.h.
Error findOutput(const std::string& path, ResolvedName* out, bool* into)
{
    if (Error error = lookAt(path, out); !error.ok()) {
        return error;
    }
    *into = writtenInto(*out);
    if (!out->exists || !S_ISLNK(out->info.st_mode)) {
        return *into || replaceable(*out) ? Error{} : refusedToReplace(*out);
    }
    // A link that leads nowhere it could be followed to (a folder that is
    // gone) leads to nothing to write into: it is replaced.
    ResolvedName end;
    if (!resolveLinks(path, &end).ok() || !writtenInto(end)) {
        return {};
    }
    *into = true;
    *out = std::move(end);
    return out->refusal;
}

}  // namespace

Error writeOutput(const std::string& path, const FileWriter& write)
{
    ResolvedName at;
    bool into = false;
    if (Error error = findOutput(path, &at, &into); !error.ok()) {
        return error;
    }
    return into ? writeInto(at, write) : replaceAtomically(at, write, kNewFilePermissions);
}

Error checkOutput(const std::string& path)
{
    ResolvedName at;
    bool into = false;
    if (Error error = findOutput(path, &at, &into); !error.ok() || into) {
        return error;
    }
    // The rename needs the right to write the folder, whoever owns the file.
    if (::faccessat(at.folder.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return systemError("no right to write into the folder", at.path);
    }
    return {};
}

}  // namespace xlsx
