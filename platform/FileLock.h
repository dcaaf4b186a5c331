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
    LockResult acquire(const std::string& path);

    // Removes the file while still holding its lock, so that a process
    // waiting for it finds no file or a new one, never this one unlocked,
    // then lets the lock go. Nothing when nothing is held.
    void release();

    bool held() const { return m_handle != kNone; }

private:
    static constexpr intptr_t kNone = -1;
    intptr_t m_handle = kNone;  // a descriptor on POSIX, a HANDLE on Windows
    std::string m_path;
};

}  // namespace platform
