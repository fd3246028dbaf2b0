// The ".imu" file stream: one pwrite per datagram (one write on a pipe), cut back to whole
// datagrams on failure.
#include "app/DatagramStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// How long one datagram may wait for room in a pipe whose reader is slow. A reader that stops
// reading costs one wait; later datagrams fail at once until the pipe takes data again.
constexpr int kPipeWaitMs = 1000;

bool WaitWritable(int fd, int timeoutMs) {
    pollfd ready{fd, POLLOUT, 0};
    int result;
    do {
        result = ::poll(&ready, 1, timeoutMs);
    } while (result < 0 && errno == EINTR);
    return result > 0 && (ready.revents & POLLOUT) != 0;
}

}  // namespace

CDatagramStream::~CDatagramStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool CDatagramStream::openForWriting(const std::string& hostPath) {
    if (fd_ >= 0)
        return false;
    // Never blocks: a named pipe without a reader fails the open (ENXIO) instead of holding the
    // dispatch thread until some reader comes.
    fd_ = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    lastError_ = fd_ < 0 ? errno : 0;
    size_ = 0;
    // A named pipe or a device has no offsets: datagrams are written in sequence there.
    struct stat status;
    seekable_ = fd_ >= 0 && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode);
    failed_ = fd_ < 0;
    partial_ = false;
    trimmed_ = false;
    failuresInRow_ = 0;
    recoveredAfter_ = 0;
    return fd_ >= 0;
}

bool CDatagramStream::openExisting(const std::string& hostPath) {
    if (fd_ >= 0)
        return false;
    size_ = 0;
    seekable_ = false;  // nothing is written through this descriptor: nothing to sync at close
    // Only a regular file is a file to move aside. Anything else (a directory, a named pipe, a
    // device) is left to the open for writing, which fails or writes in sequence; testing its
    // type first means no such object can block the test.
    struct stat status;
    if (::stat(hostPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        lastError_ = errno;
        return false;
    }
    fd_ = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    lastError_ = fd_ < 0 ? errno : 0;
    if (fd_ >= 0 && (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode))) {
        // Replaced by something else between the two looks.
        ::close(fd_);
        fd_ = -1;
    }
    return fd_ >= 0;
}

void CDatagramStream::write(const unsigned char* data, std::size_t count) {
    recoveredAfter_ = 0;
    if (fd_ < 0) {
        failed_ = true;
        ++failuresInRow_;
        return;
    }
    std::size_t done = 0;
    while (done < count) {
        const ssize_t written =
            seekable_ ? ::pwrite(fd_, data + done, count - done, static_cast<off_t>(size_ + done))
                      : ::write(fd_, data + done, count - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        // A full pipe: wait a while for its reader, unless it has kept us waiting before and
        // no datagram is half-way in (what went into a pipe cannot be taken back).
        if (written < 0 && errno == EAGAIN && !seekable_ &&
            WaitWritable(fd_, done > 0 || failuresInRow_ == 0 ? kPipeWaitMs : 0)) {
            continue;
        }
        lastError_ = written < 0 ? errno : ENOSPC;
        failed_ = true;
        ++failuresInRow_;
        if (done > 0) {
            partial_ = true;
            if (!seekable_)
                return;  // what went into a pipe cannot be taken back
            // Never leave a torn datagram: the next one starts where this one started.
            trimmed_ = ::ftruncate(fd_, static_cast<off_t>(size_)) == 0;
        }
        return;
    }
    size_ += count;
    recoveredAfter_ = failuresInRow_;
    failuresInRow_ = 0;
}

bool CDatagramStream::close() {
    if (fd_ < 0)
        return true;
    // Once closed in order, the file's datagrams survive a power cut: one sync per file.
    int syncError = 0;
    if (seekable_ && ::fdatasync(fd_) != 0)
        syncError = errno;
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0 || syncError != 0) {
        lastError_ = result != 0 ? errno : syncError;
        failed_ = true;
        return false;
    }
    return true;
}
