#pragma once

#include "Types.h"

#include <functional>
#include <string>

namespace xlsx {

// Has write() produce the file under a temporary name in path's folder, then
// renames it over path, so path holds either its old content or the complete
// new one. write() is given the temporary path, an existing empty file.
// Leftover temporary files of writers that were killed while writing into
// folder: this program's own names, of processes that are gone, owned by
// this user. Nothing else is touched.
void removeLeftoverTemporaries(const std::string& folder);

Error writeAtomically(const std::string& path, const std::function<bool(const std::string&, Error&)>& write);

}  // namespace xlsx
