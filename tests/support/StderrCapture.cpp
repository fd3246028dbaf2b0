// Capture of the test process's standard error (see StderrCapture.h).
#include "StderrCapture.h"

#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// Flushing stdio first sends already-buffered text to the old destination. saved_ keeps the
// original descriptor for Restore. A negative target leaves stderr untouched.
StderrRedirect::StderrRedirect(int target) {
    if (target < 0)
        return;
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    dup2(target, STDERR_FILENO);
}

// This is a no-op when nothing was redirected or Restore has already run. The flush moves
// stdio-buffered text into the capture before descriptor 2 is switched back.
void StderrRedirect::Restore() {
    if (saved_ < 0)
        return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
}

// When tmpfile fails, redirect_ gets -1, stderr is never redirected and Text() returns "".
StderrCapture::StderrCapture()
    : file_(std::tmpfile()), redirect_(file_ != nullptr ? fileno(file_) : -1) {}

StderrCapture::~StderrCapture() {
    redirect_.Restore();
    if (file_ != nullptr)
        std::fclose(file_);
}

// pread reads from offset 0 onward without moving the file offset that descriptor 2 shares with
// file_, so later writes to stderr keep appending at the end.
std::string StderrCapture::Text() const {
    std::string text;
    if (file_ == nullptr)
        return text;
    std::fflush(stderr);
    char buffer[4096];
    ssize_t n;
    while ((n = pread(fileno(file_), buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Restoring first means anything written after Stop is no longer captured.
std::string StderrCapture::Stop() {
    redirect_.Restore();
    return Text();
}

// SOCK_SEQPACKET keeps the boundary of every write(), so messages_ holds one entry per write to
// descriptor 2.
StderrWrites::StderrWrites() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    reader_ = ends[0];
    redirect_.emplace(ends[1]);
    close(ends[1]);  // standard error is now the only writing end
    thread_ = std::thread([this] {
        std::vector<char> message(65536);
        for (;;) {
            const ssize_t n = recv(reader_, message.data(), message.size(), 0);
            if (n <= 0)
                return;  // standard error is back: the writing end is closed
            // Only this thread writes messages_ until Stop joins it, and only then is messages_
            // read, so no lock is needed.
            messages_.emplace_back(message.data(), static_cast<std::size_t>(n));
        }
    });
}

// The order matters: Restore closes the last writing end, which makes recv return 0 and ends the
// thread, and only then can join return. When socketpair failed, the result is empty.
std::vector<std::string> StderrWrites::Stop() {
    if (redirect_.has_value())
        redirect_->Restore();
    if (thread_.joinable())
        thread_.join();
    if (reader_ >= 0) {
        close(reader_);
        reader_ = -1;
    }
    return messages_;
}

}  // namespace testsupport
