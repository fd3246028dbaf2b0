// Renaming a file without ever replacing another: what the suite's processes rely on when they
// move a file aside or put a finished file in place.
#pragma once

#include <string>

namespace platform {

// Moves `from` to `to` unless `to` exists (then EEXIST). RENAME_NOREPLACE where the file system
// has it; a hard link, which also refuses an existing name, where it does not. 0 or the errno;
// on failure `from` is where it was.
int RenameNoReplace(const std::string& from, const std::string& to);

}  // namespace platform
