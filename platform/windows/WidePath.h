#pragma once

#include <string>

namespace windows {

// A UTF-8 path as Windows' wide calls take it: UTF-16, and, when it is
// longer than the old MAX_PATH limit, made absolute and given the prefix
// \\?\ (or \\?\UNC\ for a share), which lifts the limit to 32,767
// characters whatever the system's LongPathsEnabled setting.
std::wstring widePath(const std::string& utf8);

// Opens path with the POSIX flags the engine uses (O_RDONLY, O_WRONLY,
// O_RDWR, O_APPEND, O_CREAT, O_EXCL, O_TRUNC) as a C runtime descriptor
// that no child inherits, shared for reading, writing and deletion: the
// user's spreadsheet program may keep the workbook open, and save or rename
// it, while a sweep reads it. -1 with *systemError an errno when it fails.
int openShared(const std::string& path, int flags, int* systemError);

}  // namespace windows
