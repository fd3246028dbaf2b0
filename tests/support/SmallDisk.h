// A small disk for a test: a tmpfs mounted in a mount namespace of the test process's own, so
// that the programs it starts inherit it and nothing shows outside. Needs the right to unshare
// the mount namespace (root); a test skips without it.
#pragma once

#include <string>

namespace testsupport {

class SmallDisk {
  public:
    // Makes the directory `path` and mounts a tmpfs with `options` ("size=1m") on it.
    SmallDisk(const std::string& path, const std::string& options);
    // Lazily: a process that has not ended yet may still hold the mount.
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return mounted_; }
    // Why it could not be mounted.
    const std::string& why() const { return why_; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string why_;
    bool mounted_ = false;
};

}  // namespace testsupport
