// CIndexFile: the index beside a log file (NAME.idx), written behind the writer's back: records
// are handed over per datagram in memory and reach the file within 100 ms, so the cost per
// datagram is a copy, not a system call, and a crash loses at most the last 100 ms of the index
// (the log file itself is whole; a repair indexes the rest).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Recording/IndexFormat.h"

// Threads: Open, Append and Close on the writer's thread (the dispatch thread; the main thread at
// shutdown); a flusher thread of its own, for the object's whole life, writes what was appended.
// Locks: pending_ (Append and the flusher, held for a copy), file_ (the flusher's writes and
// Close); order file before pending. Failures: the first failed write is kept and returned by
// Close; later records of that file are dropped.
class CIndexFile {
  public:
    static constexpr std::chrono::milliseconds kFlushInterval{100};

    CIndexFile();
    ~CIndexFile();
    CIndexFile(const CIndexFile&) = delete;
    CIndexFile& operator=(const CIndexFile&) = delete;

    // Creates `hostPath` (never replacing a file) and writes the header. 0 or the errno.
    int Open(const std::string& hostPath, const recording::IndexHeader& header);
    bool IsOpen() const { return open_; }
    void Append(const recording::IndexRecord& record);
    // Writes what is pending, syncs and closes. 0, or the errno of the first failure of the file.
    int Close();

  private:
    void FlushLoop();
    // Writes `bytes` to the file; called with file_ held.
    void WriteLocked(const std::vector<unsigned char>& bytes);

    bool open_ = false;  // the writer's view; the flusher looks at fd_ under file_
    std::mutex pendingMutex_;
    std::condition_variable wake_;
    std::vector<unsigned char> pending_;  // encoded records not yet written
    bool stopping_ = false;
    std::mutex fileMutex_;
    int fd_ = -1;
    int error_ = 0;  // first failure of the current file
    std::thread flusher_;
};
