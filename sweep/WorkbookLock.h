#pragma once

#include "platform/FileLock.h"
#include "sheet/ExcelResult.h"

#include <string>

// Keeps two sweeps that would write the same dated file from running at
// once, in this process or any other: one sweep's result would silently
// replace the other's. The lock belongs to the dated name, not to the chosen
// file, so an editor that saves the workbook by renaming a new file over it
// cannot let a second sweep in. It is the kernel's (platform/FileLock.h:
// flock or LockFileEx on a small file beside the dated one, removed again at
// the end), so a process that is killed cannot leave it held. Whatever stands in the way at the lock file's
// name is named in the refusal.
class WorkbookLock {
public:
    WorkbookLock() = default;
    ~WorkbookLock();
    WorkbookLock(const WorkbookLock&) = delete;
    WorkbookLock& operator=(const WorkbookLock&) = delete;

    // A failure (code Io) when another sweep writes dated, or the lock
    // cannot be taken: its message says which, and its errno is EWOULDBLOCK
    // when another sweep holds the lock. The sweep's one form of an error,
    // as the workbook's own steps give it.
    ExcelResult acquire(const std::string& workbook, const std::string& dated);
    void release();

    // The lock file's name beside the dated copy named dated (a name or a
    // path): ".velmora-lock-" and a hash of the name.
    static std::string fileNameFor(const std::string& dated);

private:
    platform::FileLock m_lock;
};
