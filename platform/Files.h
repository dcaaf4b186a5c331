#pragma once

#include <string>

// Opening a file by its name, which the core holds as UTF-8 on every
// platform: Windows' own calls take it as UTF-16, and a path longer than
// MAX_PATH with the \\?\ prefix.
namespace platform {

struct OpenedFile {
    int fd = -1;          // a C runtime descriptor, inherited by no child
    int systemError = 0;  // an errno when fd is -1
    std::string message;  // that error in words
};

// Opens the file at path for reading. On Windows it is shared for reading,
// writing and deletion, so the user's spreadsheet program may keep the
// workbook open, and save or rename it, while a sweep reads it.
OpenedFile openForReading(const std::string& path);

// Closes a descriptor openForReading gave.
void closeFile(int fd);

}  // namespace platform
