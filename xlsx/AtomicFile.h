#pragma once

#include "xlsx/Types.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace xlsx {

// Writes a new file through a descriptor that writeAtomically creates itself
// and hands to write(): an empty file in the target's folder, open for
// reading and writing, that no other process can have opened by a name.
// (writeOutput may hand it a device, FIFO or socket open for writing.)
using FileWriter = std::function<bool(int fd, Error&)>;

// A new file's permission bits when nothing says otherwise, before the umask.
constexpr mode_t kNewFilePermissions = 0666;

// Has write() produce the file, then gives it its mode, flushes it and puts
// it in place of path in one rename, so path holds either its old content or
// the complete new one. Every step acts on the descriptor or on names
// relative to the folder's own descriptor: a link another user swaps in at a
// temporary name can neither receive our mode nor our data. The new file
// gets permissions less the umask (never set-uid, set-gid or sticky); what
// stood at the name gives it nothing, as a planted file's mode would
// otherwise pass to our data. A link at path is followed by the rule of
// xlsx/LinkRule.h (or refused), and the file it leads to is the one
// replaced; a directory, device, FIFO or socket there is never replaced.
// ErrorCode::NotFlushed means the new file is in place (only its folder
// could not be flushed); any other error means path was left as it was.
Error writeAtomically(const std::string& path, const FileWriter& write, mode_t permissions);

// A program's output at a name its user gave: a character device, a FIFO or
// a socket at path (or where its links lead; also a file reached through a
// link in /proc, such as /dev/stdout) is written into, as a shell's
// redirection writes; a FIFO that nobody reads is an error, not a wait.
// Anything else is written as writeAtomically writes, with
// kNewFilePermissions.
Error writeOutput(const std::string& path, const FileWriter& write);

// What writeOutput would refuse, or could not do, found before the work that
// makes the output: a link it does not follow, a directory or other file it
// never replaces, a folder it may not write into. Ok when it can be tried.
Error checkOutput(const std::string& path);

// Leftover temporary files of writers that ended while writing into folder:
// this program's own names, owned by this user, whose writer no longer holds
// the lock every writer keeps on its file. The lock is the kernel's, so a
// writer in another PID namespace (a container) or on another machine sharing
// the folder counts as alive as long as it is. Nothing else is touched.
void removeLeftoverTemporaries(const std::string& folder);

}  // namespace xlsx
