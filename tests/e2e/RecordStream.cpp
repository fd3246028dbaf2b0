// The record stream of the end-to-end tests (see RecordStream.h).
#include "RecordStream.h"

#include "ImuRecords.h"
#include "Loopback.h"
#include "tools/imurecord/ImuRecord.h"

// The size grows by a step of 7919 modulo 1500, so neighbouring records differ in length: sequence
// 1 gives kMinSize + 419, sequence 2 gives kMinSize + 838, and the offset always stays within 0 to
// 1499.
std::size_t VariedRecordSize(uint64_t sequence) {
    return imurecord::kMinSize + sequence * 7919u % 1500u;
}

uint64_t VariedRecordBytes(uint64_t count) {
    uint64_t total = 0;
    for (uint64_t sequence = 0; sequence < count; ++sequence)
        total += VariedRecordSize(sequence);
    return total;
}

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
    // running_ is checked once per record, so Stop returns after at most one send and one pause.
    for (uint64_t sequence = next_.load(); running_.load(); ++sequence) {
        if (!sender.Send(port, testsupport::ImuDatagram(sequence, size(sequence))))
            return;
        // Only a send that succeeded advances next_, so Next() counts the records actually sent.
        next_ = sequence + 1;
        std::this_thread::sleep_for(pause);
    }
}
