// Records of the simulator's format for the tests (see ImuRecords.h).
#include "ImuRecords.h"

#include "tools/imurecord/ImuRecord.h"

namespace testsupport {
namespace {

constexpr int64_t kFirstSendNanos = 1700000000000000000LL;  // 2023-11-14T22:13:20Z
constexpr int64_t kPeriodNanos = 5000000;                   // 200 Hz

}  // namespace

std::string ImuDatagram(uint64_t sequence, std::size_t size) {
    const imurecord::Encoder encoder(size);
    std::string bytes(encoder.Size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    encoder.PreparePadding(out);
    imurecord::Record record;
    record.sequence = sequence;
    record.utcNanos = kFirstSendNanos + static_cast<int64_t>(sequence) * kPeriodNanos;
    encoder.Encode(record, out);
    return bytes;
}

}  // namespace testsupport
