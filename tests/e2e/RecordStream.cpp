// The record stream of the end-to-end tests (see RecordStream.h).
#include "RecordStream.h"

#include "ImuRecords.h"
#include "Loopback.h"

RecordStream::RecordStream(uint16_t port, uint64_t first, std::chrono::microseconds pause,
                           std::size_t (*size)(uint64_t))
    : next_(first), thread_([this, port, pause, size] { Run(port, pause, size); }) {}

void RecordStream::Stop() {
    running_ = false;
    if (thread_.joinable())
        thread_.join();
}

void RecordStream::Run(uint16_t port, std::chrono::microseconds pause,
                       std::size_t (*size)(uint64_t)) {
    const testsupport::LoopbackSocket sender;
    for (uint64_t sequence = next_.load(); running_.load(); ++sequence) {
        if (!sender.Send(port, testsupport::ImuDatagram(sequence, size(sequence))))
            return;
        next_ = sequence + 1;
        std::this_thread::sleep_for(pause);
    }
}
