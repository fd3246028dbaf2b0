// A log file and its index, read together.
#include "Recording/RecordedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace recording {

RecordedFile::~RecordedFile() {
    if (fd_ >= 0)
        close(fd_);
}

// path_ is kept even when opening fails, so messages can name the file; a descriptor left open by
// a failing fstat is closed by the destructor. The result is haveIndex_, and layout_ is computed
// from whatever index_ holds, even without an index.
bool RecordedFile::Open(const std::string& logPath, std::string& why) {
    path_ = logPath;
    fd_ = open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd_ < 0 || fstat(fd_, &info) != 0) {
        why = logPath + ": " + std::strerror(errno);
        return false;
    }
    size_ = static_cast<uint64_t>(info.st_size);
    haveIndex_ = ReadIndexFile(IndexPath(logPath), index_, why);
    layout_ = CheckLayout(index_.records, size_);
    return haveIndex_;
}

bool RecordedFile::Datagram(std::size_t number, std::string& bytes, std::string& why) const {
    // at throws std::out_of_range for a number past the end of the index.
    const IndexRecord& record = index_.records.at(number);
    const auto fail = [&](const char* reason) {
        why = path_ + ": record " + std::to_string(number) + " at offset " +
              std::to_string(record.offset) + ": " + reason;
        return false;
    };
    // Checked before reading, so that a damaged length never asks for gigabytes.
    if (record.offset > size_ || record.length > size_ - record.offset)
        return fail("beyond the end of the file");
    // Comparing length with size_ - offset only after offset <= size_ keeps offset + length from
    // overflowing.
    bytes.resize(record.length);
    std::size_t done = 0;
    // pread may return fewer bytes than asked and leaves the descriptor's offset alone, which is
    // what lets this method be const; a return of 0 means the file has become shorter than its
    // size at Open.
    while (done < record.length) {
        const ssize_t got = pread(fd_, &bytes[done], record.length - done,
                                  static_cast<off_t>(record.offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return fail(got < 0 ? std::strerror(errno) : "the file ended early");
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace recording
