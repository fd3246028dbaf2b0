// Atomic whole-file writes: temporary file, fsync, rename, fsync of the directory.
#include "Recording/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/FileRename.h"

namespace recording {
namespace {

int SyncDirectory(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return result;
}

// Writes all of `text`; 0 or the errno.
int WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return errno;
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}

}  // namespace

int WriteFileAtomically(const std::string& path, const std::string& content, Existing existing) {
    // Not mkstemp: its mode 0600 would hide the file from other users. The name is unique per
    // process and call.
    static std::atomic<unsigned> calls{0};
    const std::string temporary =
        path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(calls++);
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    int error = WriteAll(fd, content);
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0) {
        if (existing == Existing::kKeep)
            error = platform::RenameNoReplace(temporary, path);
        else if (rename(temporary.c_str(), path.c_str()) != 0)
            error = errno;
    }
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    return SyncDirectory(path);
}

}  // namespace recording
