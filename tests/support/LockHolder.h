// A child process that holds a lock file the way the suite's processes lock the token file (its
// first 256 bytes) for a while, so that a test can make the code under test wait for the lock,
// or can ask whether another process would get it.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

class LockHolder {
  public:
    // Returns once the child holds the lock (locked()) or has failed to take it. With holdMs 0
    // the child lets go at once: locked() tells whether another process could take it.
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
