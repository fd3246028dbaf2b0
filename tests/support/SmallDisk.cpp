// A tmpfs in a private mount namespace (see SmallDisk.h).
#include "SmallDisk.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace testsupport {

// Every step that fails records the reason in why_ and leaves mounted_ false. mkdir fails when
// `path` already exists, so the directory must not exist beforehand.
SmallDisk::SmallDisk(const std::string& path, const std::string& options) : path_(path) {
    if (unshare(CLONE_NEWNS) != 0) {
        why_ = std::string("no private mount namespace: ") + std::strerror(errno);
        return;
    }
    // Making every mount recursively private keeps the tmpfs mounted below from propagating back
    // into the namespace the process came from.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why_ = std::string("cannot make / private: ") + std::strerror(errno);
        return;
    }
    if (mkdir(path_.c_str(), 0755) != 0 ||
        mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

// MNT_DETACH unmounts lazily, even while a child still uses the mount.
SmallDisk::~SmallDisk() {
    if (mounted_)
        umount2(path_.c_str(), MNT_DETACH);
}

}  // namespace testsupport
