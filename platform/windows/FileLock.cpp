// The lock file on Windows: LockFileEx on its first byte, which the system
// lets go when the handle closes, and so when the process ends however it
// ends, as flock does on Linux.

#include "platform/FileLock.h"

#include "platform/windows/WidePath.h"
#include "platform/windows/WideText.h"

#include <cerrno>
#include <windows.h>

namespace platform {

namespace {

constexpr int kAttempts = 100;

// The disposition of Windows 10 1607 and later, with POSIX semantics; the
// headers offer it only to programs built for those versions alone, and
// this one starts on any Windows 10 (where the call fails, and the older
// disposition follows).
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
struct DispositionEx {
    DWORD flags;
};

bool sameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION one{};
    BY_HANDLE_FILE_INFORMATION other{};
    return GetFileInformationByHandle(a, &one) && GetFileInformationByHandle(b, &other) &&
           one.dwVolumeSerialNumber == other.dwVolumeSerialNumber && one.nFileIndexHigh == other.nFileIndexHigh &&
           one.nFileIndexLow == other.nFileIndexLow;
}

// A lock whose file was removed meanwhile (by the holder that released it)
// is worth nothing: the next process makes and locks a new file. So the lock
// counts only when the name still leads to the locked file.
bool nameLeadsTo(const std::wstring& path, HANDLE locked)
{
    HANDLE named = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool same = sameFile(named, locked);
    CloseHandle(named);
    return same;
}

LockResult failed(const std::string& path, const std::string& what, DWORD code)
{
    return {LockState::Failed, windows::errnoFor(code),
            "the lock file " + path + " " + what + ": " + windows::systemMessage(code)};
}

// DELETE access and every share: the holder removes the file at its
// release, and other sweeps must still open it to find it locked. A link
// at the name is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT), and then
// refused as no regular file.
HANDLE openLockFile(const std::string& path, const std::wstring& wide, LockResult* result)
{
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        *result = {LockState::Failed, EEXIST, "the lock file " + path + " is not a regular file"};
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *result = failed(path, "cannot be opened", GetLastError());
    }
    return handle;
}

}  // namespace

FileLock::~FileLock()
{
    release();
}

LockResult FileLock::acquire(const std::string& path, AtRelease atRelease)
{
    release();
    const std::wstring wide = windows::widePath(path);
    LockResult result;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        HANDLE handle = openLockFile(path, wide, &result);
        if (handle == INVALID_HANDLE_VALUE) {
            // A file whose holder is removing it refuses new opens until its
            // last handle closes: wait for it to go rather than fail.
            if (result.systemError == EACCES && attempt + 1 < kAttempts) {
                Sleep(10);
                continue;
            }
            return result;
        }
        OVERLAPPED first{};
        if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first)) {
            const DWORD code = GetLastError();
            CloseHandle(handle);
            if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
                return {LockState::HeldElsewhere, EWOULDBLOCK,
                        "the lock file " + path + " is locked by another process"};
            }
            return failed(path, "cannot be locked", code);
        }
        if (nameLeadsTo(wide, handle)) {
            m_handle = reinterpret_cast<intptr_t>(handle);
            m_path = path;
            m_atRelease = atRelease;
            return {LockState::Held, 0, {}};
        }
        CloseHandle(handle);
    }
    return {LockState::Failed, EBUSY, "the lock file " + path + " keeps being replaced"};
}

void FileLock::release()
{
    if (m_handle == kNone) {
        return;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(m_handle);
    // Removed while still held. POSIX semantics (Windows 10 1709 and later)
    // take the name away at once, as unlink does; otherwise the file goes
    // when its last handle closes, and new opens wait for that meanwhile.
    DispositionEx now{kDispositionDelete | kDispositionPosixSemantics};
    if (m_atRelease == AtRelease::Keep) {
        // Left where it stands.
    } else if (!SetFileInformationByHandle(handle, kDispositionInfoEx, &now, sizeof now)) {
        FILE_DISPOSITION_INFO onClose{TRUE};
        SetFileInformationByHandle(handle, FileDispositionInfo, &onClose, sizeof onClose);
    }
    CloseHandle(handle);
    m_handle = kNone;
    m_path.clear();
}

}  // namespace platform
