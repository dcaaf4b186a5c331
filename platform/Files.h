#pragma once

#include <string>
#include <vector>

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

// How long a file name in folder may be, in bytes of UTF-8 on POSIX (what
// the file system says, NAME_MAX when it says nothing) and in UTF-16 units
// on Windows (255 for every file system it writes).
long longestFileName(const std::string& folder);

// The length of name as longestFileName counts it, and what it counts
// ("bytes", "characters"), for a message.
long fileNameLength(const std::string& name);
const char* fileNameUnit();

// Closes a descriptor openForReading or setAsideStandardOutput gave.
void closeFile(int fd);

// Writes all of text to the descriptor, resuming after interruptions and
// short writes; false on the first real error (errno then says which).
bool writeToFile(int fd, const std::string& text);

// Sets standard output aside for a document a parser reads whole (--report
// -): the file returned is what standard output was, and standard output
// becomes another name for standard error, so that the program's own lines
// go there. fd -1, with the error, when it cannot be done.
OpenedFile setAsideStandardOutput();

// A folder held open while names in it are looked at and removed: every step
// is made in that very folder, whatever is put at its own name meanwhile.
class HeldFolder {
public:
    explicit HeldFolder(const std::string& path);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // False when the folder could not be opened; problem() then says why.
    bool valid() const { return m_valid; }
    const std::string& problem() const { return m_problem; }
    // The names in it of regular files (never a link: what one leads to may
    // be anything anywhere) that belong to the user running this program.
    // On Windows every regular file counts as the user's.
    std::vector<std::string> ownRegularFiles() const;
    // Removes name from it: 0, or the errno of the refusal.
    int remove(const std::string& name) const;

private:
    std::string m_path;
    int m_fd = -1;
    bool m_valid = false;
    std::string m_problem;
};

}  // namespace platform
