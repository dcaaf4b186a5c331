/*
 * Provides stat, fstat, pread and fcntl on Windows over Win32 handles, for UTF-8 names and C
 * runtime descriptors. velmora_stat opens a name for its attributes only, and describe fills the
 * stat record from that handle before it is closed. velmora_fstat and velmora_pread reach the
 * handle behind a descriptor. Every Windows failure becomes errno through windows::errnoFor and a
 * return of -1.
 */
#include "platform/windows/posix/PosixFloor.h"

#include "platform/windows/WidePath.h"
#include "platform/windows/WideText.h"

#include <cerrno>
#include <windows.h>

namespace {

// FILETIME counts 100 ns from 1601; timespec counts from 1970.
constexpr int64_t kEpochGap100ns = 116444736000000000LL;

timespec fromFileTime(int64_t ticks)
{
    const int64_t since1970 = ticks - kEpochGap100ns;
    // For example, ticks of kEpochGap100ns + 15000000 give 1 second and 500000000 ns: the
    // remainder is in 100 ns units, so it is multiplied by 100.
    return {static_cast<time_t>(since1970 / 10000000), static_cast<long>((since1970 % 10000000) * 100)};
}

int failWith(unsigned long code)
{
    errno = windows::errnoFor(code);
    return -1;
}

int describe(HANDLE handle, struct velmora_stat* info)
{
    BY_HANDLE_FILE_INFORMATION about{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandle(handle, &about) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
        return failWith(GetLastError());
    }
    *info = {};
    info->st_dev = about.dwVolumeSerialNumber;
    // The volume serial number and the file index together name one file, as st_dev and st_ino do.
    info->st_ino = (static_cast<uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
    const bool folder = (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    // A handle that is not a directory and not on disk, such as a pipe or console, reads as a
    // character device.
    info->st_mode = folder ? _S_IFDIR : disk ? _S_IFREG : _S_IFCHR;
    info->st_size = static_cast<int64_t>((static_cast<uint64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow);
    info->st_mtim = fromFileTime(basic.LastWriteTime.QuadPart);
    info->st_ctim = fromFileTime(basic.ChangeTime.QuadPart);
    return 0;
}

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

int velmora_stat(const char* path, struct velmora_stat* info)
{
    // Attributes only, shared every way: looking at a workbook must not keep
    // the user's spreadsheet program from saving it.
    HANDLE handle = CreateFileW(windows::widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return failWith(GetLastError());
    }
    const int result = describe(handle, info);
    // The handle is closed whether describe succeeded or failed.
    CloseHandle(handle);
    return result;
}

int velmora_fstat(int fd, struct velmora_stat* info)
{
    HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    return describe(handle, info);
}

long long velmora_pread(int fd, void* buffer, size_t size, long long offset)
{
    HANDLE handle = handleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    DWORD read = 0;
    // A larger size reads at most MAXDWORD bytes, which is a short read as pread allows.
    const DWORD wanted = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    if (!ReadFile(handle, buffer, wanted, &read, &at)) {
        const DWORD code = GetLastError();
        // Reading at or past the end reports zero bytes, as pread does.
        return code == ERROR_HANDLE_EOF ? 0 : failWith(code);
    }
    return read;
}

int velmora_fcntl(int fd, int command, int /*argument*/)
{
    switch (command) {
    case F_GETFL:
    case F_SETFL:
        return 0;  // no descriptor flags to keep: nothing opened here blocks
    case F_DUPFD_CLOEXEC:
        return _dup(fd);
    default:
        errno = EINVAL;
        return -1;
    }
}
