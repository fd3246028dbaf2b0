// CIndexFile: the index's file and its flusher thread.
#include "app/IndexFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/LogFileNames.h"

CIndexFile::CIndexFile() : flusher_([this] { FlushLoop(); }) {}

CIndexFile::~CIndexFile() {
    Close();
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    flusher_.join();
}

int CIndexFile::Open(const std::string& hostPath, const recording::IndexHeader& header) {
    Close();
    const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    const std::string bytes = recording::EncodeHeader(header);
    std::lock_guard<std::mutex> lock(fileMutex_);
    fd_ = fd;
    error_ = 0;
    WriteLocked(std::vector<unsigned char>(bytes.begin(), bytes.end()));
    open_ = true;
    return error_;
}

void CIndexFile::Append(const recording::IndexRecord& record) {
    unsigned char encoded[recording::kRecordSize];
    recording::EncodeRecord(record, encoded);
    bool wasEmpty;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        wasEmpty = pending_.empty();
        pending_.insert(pending_.end(), encoded, encoded + sizeof encoded);
    }
    // The flusher sleeps while nothing is pending: one wake-up per flush, not per record.
    if (wasEmpty)
        wake_.notify_one();
}

int CIndexFile::Close() {
    if (!open_)
        return 0;
    open_ = false;
    std::lock_guard<std::mutex> file(fileMutex_);
    std::vector<unsigned char> rest;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        rest.swap(pending_);
    }
    WriteLocked(rest);
    if (::fdatasync(fd_) != 0 && error_ == 0)
        error_ = errno;
    if (::close(fd_) != 0 && error_ == 0)
        error_ = errno;
    fd_ = -1;
    return error_;
}

// Takes the pending records with the file's lock held (lock order: file, then pending), so
// that records reach the file in the order they were appended, whoever writes them.
void CIndexFile::FlushLoop() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(pendingMutex_);
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (stopping_)
                return;
            // Gathers what comes within the interval into one write.
            wake_.wait_for(lock, kFlushInterval, [this] { return stopping_; });
            if (stopping_)
                return;
        }
        std::lock_guard<std::mutex> file(fileMutex_);
        std::vector<unsigned char> batch;
        {
            std::lock_guard<std::mutex> lock(pendingMutex_);
            batch.swap(pending_);
        }
        WriteLocked(batch);
    }
}

void CIndexFile::WriteLocked(const std::vector<unsigned char>& bytes) {
    if (fd_ < 0 || error_ != 0)
        return;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            error_ = written < 0 ? errno : ENOSPC;
            return;
        }
    }
}
