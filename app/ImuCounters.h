// ImuCounters: what the process has done so far, as numbers any thread may read at any time: for
// the service status line, the disk forecast and the metrics page. Nothing in the recording
// depends on them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// Each number has one writing thread, named with its group, and is written with relaxed
// atomics: a reader sees every number whole, but not all of them as of one instant.
struct ImuCounters {
    // Adds on the counter's one writing thread: a load and a store, no locked instruction.
    static void Add(std::atomic<uint64_t>& counter, uint64_t amount) {
        counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
    }

    // Network I/O thread (the inputs).
    std::atomic<uint64_t> datagramsReceived{0};  // taken from the data socket, from any sender
    std::atomic<uint64_t> ignoredDatagrams{0};   // from senders the data filter keeps out
    std::atomic<uint64_t> lostQueueLimit{0};     // dropped: the queue limit was reached
    std::atomic<uint64_t> lostNoMemory{0};       // dropped: no memory for the copy
    std::atomic<uint64_t> lostKernel{0};         // dropped by the kernel, receive buffer full
    std::atomic<uint64_t> commandsReceived{0};   // command datagrams, from any sender
    std::atomic<uint64_t> ignoredCommands{0};    // from senders the command filter keeps out
    std::atomic<int64_t> lastDatagramNs{0};      // receive time (UTC ns) of the last one; 0: none
    std::atomic<int64_t> receiveBufferBytes{0};  // the data socket's, in effect

    // Dispatch thread (the log writer), and the shell's thread at shutdown.
    std::atomic<uint64_t> datagramsWritten{0};
    std::atomic<uint64_t> bytesWritten{0};
    std::atomic<uint64_t> filesOpened{0};
    std::atomic<uint64_t> writeFailures{0};  // datagrams whose write failed (lost)
    std::atomic<uint64_t> fileBytes{0};      // the file being written; 0 with none open
    std::atomic<bool> fileOpen{false};

    // The supervisor's thread (the disk forecast); -1: not known.
    std::atomic<int64_t> diskFreeBytes{-1};
    std::atomic<int64_t> diskFullSeconds{-1};

    // The file being written (suite form and host path), set at its open.
    void SetFile(const std::string& path, const std::string& hostPath) {
        std::lock_guard<std::mutex> hold(fileLock_);
        filePath_ = path;
        fileHostPath_ = hostPath;
    }
    std::string FilePath() const {
        std::lock_guard<std::mutex> hold(fileLock_);
        return filePath_;
    }
    std::string FileHostPath() const {
        std::lock_guard<std::mutex> hold(fileLock_);
        return fileHostPath_;
    }

  private:
    mutable std::mutex fileLock_;
    std::string filePath_;
    std::string fileHostPath_;
};
