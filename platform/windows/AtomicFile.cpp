// The engine's atomic save (xlsx/AtomicFile.h) on Windows: the new file is
// written under a temporary name in the target's folder, flushed, and put in
// place of the target by one MoveFileExW with write-through, so the name
// holds either the old content or the complete new one. Windows has no file
// modes to carry over; the new file takes the folder's inherited rights.

#include "xlsx/AtomicFile.h"

#include "platform/windows/WideText.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <windows.h>

namespace xlsx {
namespace {

// The same shape as on Linux, so one clean-up rule fits both: ".velmora-"
// and twelve random letters and digits.
constexpr wchar_t kTempPrefix[] = L".velmora-";
constexpr size_t kTempRandomChars = 12;
constexpr int kCreateAttempts = 100;

struct Location {
    std::wstring folder;  // with its trailing separator, or empty for the current folder
    std::wstring name;
};

Location locate(const std::string& path)
{
    const std::wstring wide = windows::widen(path);
    const size_t cut = wide.find_last_of(L"\\/:");
    if (cut == std::wstring::npos) {
        return {L"", wide};
    }
    return {wide.substr(0, cut + 1), wide.substr(cut + 1)};
}

std::wstring randomTempName()
{
    static const wchar_t kChars[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 threadRandom{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars / sizeof kChars[0] - 2);
    std::wstring name = kTempPrefix;
    for (size_t i = 0; i < kTempRandomChars; ++i) {
        name += kChars[pick(threadRandom)];
    }
    return name;
}

bool isTempName(const std::wstring& name)
{
    const size_t prefix = sizeof kTempPrefix / sizeof kTempPrefix[0] - 1;
    if (name.size() != prefix + kTempRandomChars || name.compare(0, prefix, kTempPrefix) != 0) {
        return false;
    }
    for (size_t i = prefix; i < name.size(); ++i) {
        const wchar_t c = name[i];
        if (!((c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9'))) {
            return false;
        }
    }
    return true;
}

Error systemError(const std::string& what, const std::string& where, unsigned long code, ErrorCode kind = ErrorCode::Io)
{
    std::string reason = windows::systemMessage(code);
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
        reason = "the file is open in another program (" + reason + ")";
    }
    return {kind, what + ": " + reason, where, -1, windows::errnoFor(code)};
}

// No other program may open the file while it is written (no sharing), and
// the writer's open handle is what tells the clean-up that it still lives: a
// file held open cannot be deleted.
HANDLE createTempFile(const std::wstring& folder, std::wstring* tempPath)
{
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        *tempPath = folder + randomTempName();
        HANDLE file = CreateFileW(tempPath->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    return INVALID_HANDLE_VALUE;
}

}  // namespace

void removeLeftoverTemporaries(const std::string& folder)
{
    std::wstring where = windows::widen(folder);
    if (!where.empty() && where.back() != L'\\' && where.back() != L'/') {
        where += L'\\';
    }
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((where + kTempPrefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && isTempName(found.cFileName)) {
            // Refused while its writer holds it open: that one is alive.
            DeleteFileW((where + found.cFileName).c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// Windows has no permission bits to give the new file (see the top).
Error writeAtomically(const std::string& path, const FileWriter& write, mode_t /*permissions*/)
{
    const Location where = locate(path);
    removeLeftoverTemporaries(windows::narrow(where.folder));
    std::wstring tempPath;
    HANDLE file = createTempFile(where.folder, &tempPath);
    if (file == INVALID_HANDLE_VALUE) {
        return systemError("cannot create a temporary file in the folder", path, GetLastError());
    }
    // The writer speaks C runtime descriptors, as on every platform.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        DeleteFileW(tempPath.c_str());
        return {ErrorCode::Io, "cannot write the new file", path, -1, errno};
    }
    Error error;
    bool written = write(fd, error);
    // Flushed before the rename: otherwise a crash soon after could leave the
    // name pointing at a file whose data never reached the disk.
    DWORD flushFailure = 0;
    if (written && !FlushFileBuffers(file)) {
        flushFailure = GetLastError();
    }
    _close(fd);
    if (!written || flushFailure) {
        DeleteFileW(tempPath.c_str());
        return written ? systemError("cannot flush the new file", path, flushFailure) : error;
    }
    const std::wstring target = where.folder + where.name;
    if (!MoveFileExW(tempPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(tempPath.c_str());
        return systemError("cannot put the new file in place", path, code);
    }
    return {};
}

namespace {

// What already stands at the name and is no disk file (NUL, CON, a named
// pipe): written into, as a shell's redirection writes. INVALID_HANDLE_VALUE
// when a disk file, a folder or nothing stands there.
HANDLE openDevice(const std::string& path)
{
    HANDLE handle = CreateFileW(windows::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return handle;
    }
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

}  // namespace

Error checkOutput(const std::string& path)
{
    const Location where = locate(path);
    const std::wstring target = where.folder + where.name;
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return {ErrorCode::Io, "a folder stands at the name; it is never replaced", path, -1, EISDIR};
    }
    if (!where.folder.empty()) {
        const DWORD folder = GetFileAttributesW(where.folder.c_str());
        if (folder == INVALID_FILE_ATTRIBUTES) {
            return systemError("cannot look at its folder", path, GetLastError());
        }
        if (!(folder & FILE_ATTRIBUTE_DIRECTORY)) {
            return {ErrorCode::Io, "what names its folder is no folder", path, -1, ENOTDIR};
        }
    }
    return {};
}

Error writeOutput(const std::string& path, const FileWriter& write)
{
    HANDLE device = openDevice(path);
    if (device == INVALID_HANDLE_VALUE) {
        return writeAtomically(path, write, kNewFilePermissions);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(device), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(device);
        return {ErrorCode::Io, "cannot write into the device", path, -1, errno};
    }
    Error error;
    const bool written = write(fd, error);
    _close(fd);
    return written ? Error{} : error;
}

}  // namespace xlsx
