// Files that appear whole or not at all: written to a temporary name beside them, synced, then
// renamed into place and the directory synced, so that a crash leaves the old state or the new.
#pragma once

#include <string>

namespace recording {

enum class Existing { kKeep, kReplace };

// Writes `content` to `path`. With kKeep an existing file is left alone and EEXIST returned.
// The file gets the mode a new log file gets (0666 less the umask). 0 on success, else the errno;
// on failure no temporary file is left behind.
int WriteFileAtomically(const std::string& path, const std::string& content, Existing existing);

}  // namespace recording
