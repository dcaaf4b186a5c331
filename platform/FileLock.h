#pragma once

#include <cstdint>
#include <string>

// The kernel's lock on a small file: two processes that lock the same file
// exclude each other, and the kernel lets the lock go when its process ends,
// however it ends, so a killed sweep never leaves one held (flock on POSIX,
// LockFileEx on Windows).
namespace platform {

enum class LockState {
    Held,           // this process holds the lock now
    HeldElsewhere,  // another process (or another FileLock) holds it
    Failed,         // the file could not be made, opened or locked
};

struct LockResult {
    LockState state = LockState::Failed;
    int systemError = 0;  // an errno (EWOULDBLOCK when held elsewhere)
    std::string message;  // what went wrong, in words; empty when held
};

// What release does with the file: a lock file the program made is removed,
// one it was led to (by a link the user may keep) is left where it stands.
enum class AtRelease { Remove, Keep };

class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens the file at path (UTF-8), making it readable by all when it is
    // missing, and takes its exclusive lock without waiting. A link at the
    // last name is not followed, and only a regular file is locked; the name
    // still leads to the locked file when this returns Held.
    LockResult acquire(const std::string& path, AtRelease atRelease = AtRelease::Remove);

    // Removes the file while still holding its lock (unless acquired with
    // AtRelease::Keep), so that a process waiting for it finds no file or a
    // new one, never this one unlocked, then lets the lock go. Nothing when
    // nothing is held.
    void release();

    bool held() const { return m_handle != kNone; }

private:
    static constexpr intptr_t kNone = -1;
    intptr_t m_handle = kNone;  // a descriptor on POSIX, a HANDLE on Windows
    // POSIX: the folder that holds the file, so that the file is removed
    // from where it was locked even when the folder was renamed meanwhile
    // (Windows removes the file through its own handle).
    intptr_t m_folder = kNone;
    std::string m_path;  // on POSIX the name within m_folder
    AtRelease m_atRelease = AtRelease::Remove;
};

}  // namespace platform
