// Standard error of the test process captured while code under test writes to it: as text, or
// write by write to see where each write(2) ends. One capture at a time per process.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// File descriptor 2 pointed elsewhere for the object's lifetime, then put back.
class StderrRedirect {
  public:
    explicit StderrRedirect(int target);
    ~StderrRedirect() { Restore(); }
    StderrRedirect(const StderrRedirect&) = delete;
    StderrRedirect& operator=(const StderrRedirect&) = delete;
    // Flushes stdio's buffer into the target and points fd 2 back; once.
    void Restore();

  private:
    int saved_ = -1;
};

// Standard error into an unnamed temporary file.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    bool ok() const { return file_ != nullptr; }
    // Everything written so far; capturing goes on.
    std::string Text() const;
    // Puts standard error back and returns everything written meanwhile.
    std::string Stop();

  private:
    std::FILE* file_;
    StderrRedirect redirect_;
};

// Standard error as a datagram socket: every write(2) arrives as one message of its own, so a
// test sees whether a line and its line end went out in one write. A thread of its own reads.
class StderrWrites {
  public:
    StderrWrites();
    ~StderrWrites() { Stop(); }
    StderrWrites(const StderrWrites&) = delete;
    StderrWrites& operator=(const StderrWrites&) = delete;

    bool ok() const { return reader_ >= 0; }
    // Puts standard error back and returns the messages written meanwhile, in order.
    std::vector<std::string> Stop();

  private:
    int reader_ = -1;
    std::optional<StderrRedirect> redirect_;
    std::thread thread_;
    std::vector<std::string> messages_;  // reader thread until joined
};

}  // namespace testsupport
