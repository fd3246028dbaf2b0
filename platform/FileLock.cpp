// Lock file protocol on Linux open-file-description locks.
#include "platform/FileLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int OpenLockFile(const std::string& hostPath) {
    int fd;
    do {
        fd = ::open(hostPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool TryLockBytes(int fd, long start, long length) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    lock.l_pid = 0;  // required to be 0 for OFD locks
    int rc;
    do {
        rc = ::fcntl(fd, F_OFD_SETLK, &lock);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

void CloseFile(int fd) {
    if (fd >= 0)
        ::close(fd);
}

}  // namespace platform
