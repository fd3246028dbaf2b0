// CDatagramStream: the output stream of one ".imu" log file, over a plain file descriptor, so
// that writing and flushing a datagram costs exactly one write system call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Stream semantics the log file writer relies on: open and close per file, a failed state
// after a failed write that stays until clear(). A datagram is written whole or not at all:
// when a write stops part-way (disk full, quota) the file is cut back to its last whole
// datagram and trimmed() reports it. A named pipe is written in sequence (no offsets there).
// Used by the dispatch thread only (and by the shell's thread during shutdown, after the
// dispatch thread has stopped); no lock.
class CDatagramStream {
  public:
    CDatagramStream() = default;
    ~CDatagramStream();
    CDatagramStream(const CDatagramStream&) = delete;
    CDatagramStream& operator=(const CDatagramStream&) = delete;

    // Creates or truncates the file for writing (readable by other programs while written).
    bool openForWriting(const std::string& hostPath);
    // Opens an existing file for reading only: the existence test before a new file.
    bool openExisting(const std::string& hostPath);
    bool is_open() const { return fd_ >= 0; }

    // Appends `count` bytes at the end of the file's whole datagrams. On failure the stream is
    // failed and the file holds exactly the datagrams written before.
    void write(const unsigned char* data, std::size_t count);
    // The kernel has the datagram once write() returns; nothing is held back in user space.
    bool fail() const { return failed_; }
    void clear() {
        failed_ = false;
        partial_ = false;
        trimmed_ = false;
    }
    // The last failed write had written part of its datagram; trimmed() tells whether the file
    // was cut back to its whole datagrams.
    bool partial() const { return partial_; }
    bool trimmed() const { return trimmed_; }
    int lastError() const { return lastError_; }
    uint64_t size() const { return size_; }
    // Failed writes in a row up to the last write (0 after a success), and, right after a
    // success, how many failed writes came before it (else 0). Kept across clear().
    uint64_t failuresInRow() const { return failuresInRow_; }
    uint64_t recoveredAfter() const { return recoveredAfter_; }

    // Closes the file; false (and failed) when close reports an error.
    bool close();

  private:
    int fd_ = -1;
    uint64_t size_ = 0;  // bytes of whole datagrams in the file
    bool failed_ = false;
    bool partial_ = false;
    bool trimmed_ = false;
    int lastError_ = 0;
    bool seekable_ = true;  // a regular file: written with pwrite at size_
    uint64_t failuresInRow_ = 0;
    uint64_t recoveredAfter_ = 0;
};
