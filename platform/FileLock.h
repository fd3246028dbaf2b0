// Byte-range locks on a shared lock file, the protocol suite processes use to take turns on the
// token file. Open-file-description locks: the lock belongs to this descriptor alone, so closing
// another descriptor of the same file elsewhere in the process cannot drop it.
#pragma once

#include <string>

namespace platform {

// Creates or truncates the file for reading and writing; -1 on failure (errno kept).
int OpenLockFile(const std::string& hostPath);

// Exclusive lock of [start, start + length) without waiting; false when refused or on error.
bool TryLockBytes(int fd, long start, long length);

// Closing releases the lock.
void CloseFile(int fd);

}  // namespace platform
