// The lock file protocol excludes other processes and other descriptors, and closing releases it.
#include <gtest/gtest.h>

#include <string>

#include "LockHolder.h"
#include "TempDir.h"
#include "platform/FileLock.h"

namespace {

// Whether another process gets the lock now.
bool ChildGetsLock(const std::string& path) {
    return testsupport::LockHolder(path, 0).locked();
}

TEST(FileLock, ExcludesOtherProcessesUntilClosed) {
    const testsupport::TempDir dir("dedu-lock");
    const std::string path = dir.File("token.lck");
    const int fd = platform::OpenLockFile(path);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(platform::TryLockBytes(fd, 0, 256));
    EXPECT_FALSE(ChildGetsLock(path));
    platform::CloseFile(fd);
    EXPECT_TRUE(ChildGetsLock(path));
}

TEST(FileLock, ExcludesAnotherDescriptorInTheSameProcess) {
    const testsupport::TempDir dir("dedu-lock");
    const std::string path = dir.File("token.lck");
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
