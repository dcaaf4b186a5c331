// Files by their UTF-8 names on Windows (platform/Files.h), through the wide
// calls: the C runtime's open takes the ANSI code page, which cannot name a
// file in Chinese on a system set up for another language.

#include "platform/Files.h"

#include "platform/windows/WidePath.h"
#include "platform/windows/WideText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace windows {

std::wstring widePath(const std::string& utf8)
{
    const std::wstring wide = widen(utf8);
    // CreateDirectoryW takes 12 characters less (room for an 8.3 name).
    constexpr size_t kShortEnough = MAX_PATH - 12;
    if (wide.size() < kShortEnough || wide.rfind(L"\\\\?\\", 0) == 0) {
        return wide;
    }
    // \\?\ turns the system's own reading of the name off: only a full path
    // with backslashes alone, no "." or "..", may carry it.
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return wide;
    }
    std::wstring full(size, L'\0');
    full.resize(GetFullPathNameW(wide.c_str(), size, full.data(), nullptr));
    if (full.rfind(L"\\\\", 0) == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

namespace {

DWORD accessFor(int flags)
{
    switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
    case O_WRONLY:
        return (flags & O_APPEND) ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
    case O_RDWR:
        return GENERIC_READ | GENERIC_WRITE;
    default:
        return GENERIC_READ;
    }
}

DWORD creationFor(int flags)
{
    if ((flags & O_CREAT) && (flags & O_EXCL)) {
        return CREATE_NEW;
    }
    if ((flags & O_CREAT) && (flags & O_TRUNC)) {
        return CREATE_ALWAYS;
    }
    if (flags & O_CREAT) {
        return OPEN_ALWAYS;
    }
    return (flags & O_TRUNC) ? TRUNCATE_EXISTING : OPEN_EXISTING;
}

}  // namespace

int openShared(const std::string& path, int flags, int* systemError)
{
    // Not inheritable (no security attributes): a hook started meanwhile
    // must not hold the workbook open.
    HANDLE handle = CreateFileW(widePath(path).c_str(), accessFor(flags),
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, creationFor(flags),
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *systemError = errnoFor(GetLastError());
        return -1;
    }
    const int crtFlags = _O_BINARY | _O_NOINHERIT | (flags & (O_WRONLY | O_RDWR | O_APPEND));
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), crtFlags);
    if (fd < 0) {
        CloseHandle(handle);
        *systemError = EMFILE;
    }
    return fd;
}

}  // namespace windows

namespace platform {

OpenedFile openForReading(const std::string& path)
{
    int error = 0;
    const int fd = windows::openShared(path, O_RDONLY, &error);
    if (fd < 0) {
        return {-1, error, "cannot read " + path + ": " + std::strerror(error)};
    }
    return {fd, 0, {}};
}

void closeFile(int fd)
{
    if (fd >= 0) {
        _close(fd);
    }
}

long longestFileName(const std::string&)
{
    return 255;
}

long fileNameLength(const std::string& name)
{
    return static_cast<long>(windows::widen(name).size());
}

const char* fileNameUnit()
{
    return "characters";
}

bool writeToFile(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // _write takes an unsigned count: a large text goes in pieces.
        const size_t piece = std::min<size_t>(text.size() - done, 1u << 30);
        const int n = _write(fd, text.data() + done, static_cast<unsigned>(piece));
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

OpenedFile setAsideStandardOutput()
{
    std::fflush(stdout);
    // The copy is not inherited: a hook must not write into the report.
    const int report = _dup(_fileno(stdout));
    if (report < 0) {
        return {-1, errno, std::string("cannot copy standard output: ") + std::strerror(errno)};
    }
    HANDLE copy = reinterpret_cast<HANDLE>(_get_osfhandle(report));
    if (copy != INVALID_HANDLE_VALUE) {
        SetHandleInformation(copy, HANDLE_FLAG_INHERIT, 0);
    }
    if (_dup2(_fileno(stderr), _fileno(stdout)) != 0) {
        const int error = errno;
        _close(report);
        return {-1, error, std::string("cannot point standard output at standard error: ") + std::strerror(error)};
    }
    // WriteConsoleW and the hook's relay ask the system for standard output.
    SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
    return {report, 0, {}};
}

// Windows keeps no owner's id beside a name, as POSIX does; its file rights
// are the folder's and the file's access lists, which the removal itself
// checks. Links and junctions (reparse points) are never taken for files.
HeldFolder::HeldFolder(const std::string& path) : m_path(path)
{
    const DWORD attributes = GetFileAttributesW(windows::widePath(path).c_str());
    m_valid = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!m_valid) {
        m_problem = "cannot open the folder " + path + ": " + windows::systemMessage(GetLastError());
    }
}

HeldFolder::~HeldFolder() = default;

std::vector<std::string> HeldFolder::ownRegularFiles() const
{
    std::vector<std::string> names;
    if (!m_valid) {
        return names;
    }
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW(windows::widePath(m_path + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const DWORD kind = found.dwFileAttributes;
        if ((kind & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0) {
            names.push_back(windows::narrow(found.cFileName));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

int HeldFolder::remove(const std::string& name) const
{
    if (DeleteFileW(windows::widePath(m_path + "\\" + name).c_str())) {
        return 0;
    }
    return windows::errnoFor(GetLastError());
}

}  // namespace platform
