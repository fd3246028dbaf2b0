// A child process that holds the suite's token lock (the first 256 bytes of the lock file, the
// way the suite's processes lock it) for a while, so a test can make the process under test wait.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class LockHolder {
  public:
    // Returns once the child holds the lock (locked()) or has failed to take it.
    LockHolder(const std::string& lockFile, unsigned holdMs);
    // Ends the child, which releases the lock.
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool locked() const { return locked_; }

  private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

}  // namespace testsupport
