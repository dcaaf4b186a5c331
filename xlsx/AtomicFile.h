#pragma once

#include "xlsx/Types.h"

#include <functional>
#include <string>

namespace xlsx {

// Writes a new file through a descriptor that writeAtomically creates itself
// and hands to write(): an empty file in the target's folder, open for
// reading and writing, that no other process can have opened by a name.
using FileWriter = std::function<bool(int fd, Error&)>;

// Has write() produce the file, then gives it its mode, flushes it and puts
// it in place of path in one rename, so path holds either its old content or
// the complete new one. Every step acts on the descriptor or on names
// relative to the folder's own descriptor: a link another user swaps in at a
// temporary name can neither receive our mode nor our data. The new file
// takes the mode of the file it replaces when that is a regular file (less
// set-uid and set-gid), else 0666 less the umask.
// ErrorCode::NotFlushed means the new file is in place (only its folder
// could not be flushed); any other error means path was left as it was.
Error writeAtomically(const std::string& path, const FileWriter& write);

// Leftover temporary files of writers that ended while writing into folder:
// this program's own names, owned by this user, whose writer no longer holds
// the lock every writer keeps on its file. The lock is the kernel's, so a
// writer in another PID namespace (a container) or on another machine sharing
// the folder counts as alive as long as it is. Nothing else is touched.
void removeLeftoverTemporaries(const std::string& folder);

}  // namespace xlsx
