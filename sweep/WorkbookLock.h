#pragma once

#include <string>

// Keeps a second sweep of the same workbook from starting while one runs, in
// this process or any other: both would write the same dated file, and one
// sweep's result would silently replace the other's. The lock is the
// kernel's (flock on the chosen file, which the sweep only reads), so a
// process that is killed cannot leave it held.
class WorkbookLock {
public:
    WorkbookLock() = default;
    ~WorkbookLock();
    WorkbookLock(const WorkbookLock&) = delete;
    WorkbookLock& operator=(const WorkbookLock&) = delete;

    // False when another sweep holds the workbook or it cannot be opened;
    // why then says which.
    bool acquire(const std::string& workbook, std::string* why, bool* heldElsewhere);
    void release();

private:
    int m_fd = -1;
};
