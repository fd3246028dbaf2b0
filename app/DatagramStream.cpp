// The ".imu" file stream: one pwrite per datagram (one write on a pipe), cut back to whole
// datagrams on failure.
#include "app/DatagramStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

CDatagramStream::~CDatagramStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool CDatagramStream::openForWriting(const std::string& hostPath) {
    if (fd_ >= 0)
        return false;
    fd_ = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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
    fd_ = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    lastError_ = fd_ < 0 ? errno : 0;
    size_ = 0;
    struct stat status;
    if (fd_ >= 0 && (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode))) {
        // Not a file to move aside (a directory, a device): opening it for writing will fail.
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
    const int result = ::close(fd_);
    fd_ = -1;
    if (result != 0) {
        lastError_ = errno;
        failed_ = true;
        return false;
    }
    return true;
}
