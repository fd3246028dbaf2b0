// The lock file protocol excludes other processes and other descriptors, and closing releases it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/FileLock.h"

namespace {

std::string TempLockPath() {
    char dir[] = "/tmp/dedu-lock-XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    return std::string(dir) + "/token.lck";
}

// Runs TryLockBytes in a child process and returns whether it got the lock.
bool ChildGetsLock(const std::string& path) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = platform::OpenLockFile(path);
        _exit(fd >= 0 && platform::TryLockBytes(fd, 0, 256) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileLock, ExcludesOtherProcessesUntilClosed) {
    const std::string path = TempLockPath();
    const int fd = platform::OpenLockFile(path);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(platform::TryLockBytes(fd, 0, 256));
    EXPECT_FALSE(ChildGetsLock(path));
    platform::CloseFile(fd);
    EXPECT_TRUE(ChildGetsLock(path));
}

TEST(FileLock, ExcludesAnotherDescriptorInTheSameProcess) {
    const std::string path = TempLockPath();
    const int first = platform::OpenLockFile(path);
    const int second = platform::OpenLockFile(path);
    ASSERT_TRUE(platform::TryLockBytes(first, 0, 256));
    EXPECT_FALSE(platform::TryLockBytes(second, 0, 256));
    // Closing an unrelated descriptor of the same file must not drop the first lock.
    platform::CloseFile(second);
    EXPECT_FALSE(ChildGetsLock(path));
    platform::CloseFile(first);
}

TEST(FileLock, OpenFailsInMissingDirectory) {
    EXPECT_LT(platform::OpenLockFile("/nonexistent-dir-for-dedu/token.lck"), 0);
}

}  // namespace
