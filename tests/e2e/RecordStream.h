// A stream of IMU records to a data port from a thread of its own, paced so that socket buffers
// never overflow, for end-to-end tests that fault the process while datagrams flow.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

// Sizes from 52 to 1551 bytes, so that a torn or misplaced record shows as such.
std::size_t VariedRecordSize(uint64_t sequence);
// The bytes of records 0 to count - 1 of VariedRecordSize.
uint64_t VariedRecordBytes(uint64_t count);
// One record every 700 us: the socket buffers never overflow.
constexpr std::chrono::microseconds kRecordPace(700);

// Sends records of the simulator's format (testsupport::ImuDatagram) numbered from `first` on,
// `size(sequence)` bytes each, one every `pause`, until stopped or a send fails.
class RecordStream {
  public:
    RecordStream(uint16_t port, uint64_t first, std::chrono::microseconds pause,
                 std::size_t (*size)(uint64_t sequence));
    ~RecordStream() { Stop(); }
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // Returns once the sending thread has ended.
    void Stop();
    // The number after the last record sent (`first` before any).
    uint64_t Next() const { return next_.load(); }

  private:
    void Run(uint16_t port, std::chrono::microseconds pause, std::size_t (*size)(uint64_t));

    std::atomic<bool> running_{true};
    std::atomic<uint64_t> next_;
    std::thread thread_;
};
