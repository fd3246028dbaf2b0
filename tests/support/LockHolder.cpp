// The lock-holding child of LockHolder.
#include "LockHolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/FileLock.h"

namespace testsupport {

// The pipe carries one byte from the child, '1' or '0', and the parent blocks in read until it
// arrives. If the child dies before writing, read returns 0 and locked_ stays false.
LockHolder::LockHolder(const std::string& lockFile, unsigned holdMs) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        const int fd = platform::OpenLockFile(lockFile);
        const char ok = (fd >= 0 && platform::TryLockBytes(fd, 0, 256)) ? '1' : '0';
        if (write(ready[1], &ok, 1) != 1)
            _exit(1);
        usleep(holdMs * 1000u);
        _exit(0);
    }
    close(ready[1]);
    char ok = '0';
    // pid_ <= 0 here means fork failed, and then no read is attempted.
    locked_ = pid_ > 0 && read(ready[0], &ok, 1) == 1 && ok == '1';
    close(ready[0]);
}

// SIGKILL ends the hold early; waitpid reaps the child so no zombie is left.
LockHolder::~LockHolder() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

}  // namespace testsupport
