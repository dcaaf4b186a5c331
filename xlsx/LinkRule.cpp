#include "xlsx/LinkRule.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace xlsx {

namespace {

// As many links as the kernel follows for one name (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

struct FollowedLink {
    std::string path;
    uid_t owner = 0;
    bool systemsOwn = false;  // root's, in a folder only root may change
};

struct Split {
    std::string folder;
    std::string name;
};

Split splitPath(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

Error systemError(const std::string& what, const std::string& path, int number)
{
    return {ErrorCode::Io, what + ": " + std::strerror(number), path, -1, number};
}

// Nobody but root can add, rename or remove a link of root's in a folder of
// root's that no one else may write, or that is sticky.
bool onlyRootChanges(const struct stat& folder, const struct stat& link)
{
    return link.st_uid == 0 && folder.st_uid == 0 && ((folder.st_mode & 022) == 0 || (folder.st_mode & S_ISVTX) != 0);
}

bool onProcFileSystem(int folder)
{
    struct statfs info {};
    return ::fstatfs(folder, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

bool readLink(int folder, const std::string& name, std::string* text)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            return false;
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            text->assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The path a link's text names, as a message shows it: relative to the
// folder the link lies in.
std::string shownTarget(const std::string& linkPath, const std::string& text)
{
    if (!text.empty() && text.front() == '/') {
        return text;
    }
    const size_t slash = linkPath.rfind('/');
    return slash == std::string::npos ? text : linkPath.substr(0, slash + 1) + text;
}

std::string ownerText(uid_t uid)
{
    return "owned by " + userName(uid);
}

// The refusal names the link, both owners and the rule, so that whoever
// reads it knows which name to look at and why it was not followed.
Error refusal(const FollowedLink& link, const ResolvedName& end, const std::string& path)
{
    const std::string target = end.exists ? end.path + " (" + ownerText(end.info.st_uid) + ")"
                                          : end.path + " (where nothing stands)";
    const std::string message = "refused to follow the link " + link.path + " (" + ownerText(link.owner) + ") to " +
                                target + ": a link is followed only when it belongs to this user (" +
                                userName(::geteuid()) + ") or to the owner of the file it leads to";
    return {ErrorCode::Io, message, path, -1, EACCES};
}

// One step along a link: the folder its text names becomes the folder, its
// last name the name. A text that ends in a folder ("..", "a/") leads to
// that folder itself.
bool stepAlong(const std::string& text, ResolvedName* at)
{
    Split next = splitPath(text);
    std::string folder = next.folder;
    if (next.name.empty() || next.name == "." || next.name == "..") {
        folder = text;
        next.name = ".";
    }
    const int fd = ::openat(at->folder.get(), folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    at->folder.reset(fd);
    at->name = next.name;
    return true;
}

// What a link in /proc leads to, by following it: the kernel's own link to
// an open file, a pipe or a terminal.
bool followProcLink(ResolvedName* at)
{
    const Descriptor end(::openat(at->folder.get(), at->name.c_str(), O_PATH | O_CLOEXEC));
    at->throughProcLink = true;
    at->exists = end.valid() && ::fstat(end.get(), &at->info) == 0;
    return at->exists || errno == ENOENT;
}

bool followedByRule(const FollowedLink& link, const ResolvedName& end)
{
    return link.owner == ::geteuid() || (end.exists && link.owner == end.info.st_uid) || link.systemsOwn;
}

// The folder of path's last name, opened, and that name.
Error openFolderOf(const std::string& path, ResolvedName* at)
{
    const Split where = splitPath(path);
    if (where.name.empty()) {
        return systemError("no file name", path, EISDIR);
    }
    at->folder.reset(::open(where.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!at->folder.valid()) {
        return systemError("cannot open the folder", where.folder, errno);
    }
    at->name = where.name;
    at->path = path;
    return {};
}

}  // namespace

std::string userName(uid_t uid)
{
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name) {
        return found->pw_name;
    }
    return "uid " + std::to_string(uid);
}

std::string describeFile(const struct stat& info)
{
    const std::string owner = " " + ownerText(info.st_uid);
    switch (info.st_mode & S_IFMT) {
    case S_IFDIR:
        return "a directory" + owner;
    case S_IFLNK:
        return "a link" + owner;
    case S_IFIFO:
        return "a FIFO" + owner;
    case S_IFSOCK:
        return "a socket" + owner;
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    default:
        break;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("a file mode ") + mode + owner;
}

Error lookAt(const std::string& path, ResolvedName* out)
{
    ResolvedName at;
    if (Error error = openFolderOf(path, &at); !error.ok()) {
        return error;
    }
    if (::fstatat(at.folder.get(), at.name.c_str(), &at.info, AT_SYMLINK_NOFOLLOW) == 0) {
        at.exists = true;
    } else if (errno != ENOENT) {
        return systemError("cannot look at the file", path, errno);
    }
    *out = std::move(at);
    return {};
}

Error resolveLinks(const std::string& path, ResolvedName* out)
{
    ResolvedName at;
    if (Error error = openFolderOf(path, &at); !error.ok()) {
        return error;
    }
    std::vector<FollowedLink> links;
    for (;;) {
        struct stat info {};
        if (::fstatat(at.folder.get(), at.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                return systemError("cannot look at the file", at.path, errno);
            }
            break;
        }
        if (!S_ISLNK(info.st_mode)) {
            at.exists = true;
            at.info = info;
            break;
        }
        if (links.size() == kMaxLinks) {
            return systemError("cannot follow the links", path, ELOOP);
        }
        struct stat folder {};
        ::fstat(at.folder.get(), &folder);
        links.push_back({at.path, info.st_uid, onlyRootChanges(folder, info)});
        at.throughLink = true;
        if (onProcFileSystem(at.folder.get())) {
            if (!followProcLink(&at)) {
                return systemError("cannot follow the link", at.path, errno);
            }
            break;
        }
        std::string text;
        if (!readLink(at.folder.get(), at.name, &text) || !stepAlong(text, &at)) {
            return systemError("cannot follow the link", at.path, errno);
        }
        at.path = shownTarget(at.path, text);
    }
    for (const FollowedLink& link : links) {
        if (!followedByRule(link, at)) {
            at.refusal = refusal(link, at, path);
            break;
        }
    }
    *out = std::move(at);
    return {};
}

Error followLinks(const std::string& path, ResolvedName* out)
{
    Error error = resolveLinks(path, out);
    return error.ok() ? out->refusal : error;
}

int openResolved(const ResolvedName& resolved, int flags, Error& error)
{
    // A link in /proc is opened by following it (it names no path); any
    // other name is opened as the file itself, so a link swapped in since
    // the look is refused rather than followed.
    const int fd = ::openat(resolved.folder.get(), resolved.name.c_str(),
                            flags | O_CLOEXEC | (resolved.throughProcLink ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        error = systemError("cannot open the file", resolved.path, errno);
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !resolved.exists || opened.st_dev != resolved.info.st_dev ||
        opened.st_ino != resolved.info.st_ino) {
        ::close(fd);
        error = {ErrorCode::Io, "the file was replaced while it was being opened", resolved.path, -1, EBUSY};
        return -1;
    }
    return fd;
}

}  // namespace xlsx
