// Encoding and decoding of the index's header and records, byte by byte in little-endian order,
// so that an index reads the same on any host.
#include "Recording/IndexFormat.h"

#include <algorithm>
#include <cstring>

namespace recording {
namespace {

// Names longer than a u16 can say never occur (paths end far below); they are cut, not refused.
constexpr std::size_t kMaxName = 0xFFFF;

// Writes the low byte first. Put(out, 0x1234, 2) gives 0x34, 0x12. Bits above `bytes` bytes are
// dropped without notice.
void Put(unsigned char* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The inverse of Put: byte i supplies bits 8*i and up, so 0x34, 0x12 reads back as 0x1234.
uint64_t Get(const unsigned char* in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

}  // namespace

std::string EncodeHeader(const IndexHeader& header) {
    const std::size_t processLength = std::min(header.processName.size(), kMaxName);
    const std::size_t fileLength = std::min(header.logFileName.size(), kMaxName);
    // Rounds up to a multiple of 8. Names of 5 and 11 bytes give 48; names of 5 and 12 bytes give
    // 49, which rounds to 56. The padding, and the reserved bytes 30 to 31, stay zero from the
    // string's initial fill.
    const std::size_t size = (kFixedHeaderSize + processLength + fileLength + 7) / 8 * 8;
    std::string bytes(size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(&bytes[0]);
    std::memcpy(out, kIndexMagic, sizeof kIndexMagic);
    Put(out + 8, kIndexVersion, 2);
    Put(out + 10, kRecordSize, 2);
    Put(out + 12, size, 4);
    Put(out + 16, static_cast<uint64_t>(header.createdNs), 8);
    Put(out + 24, header.dataPort, 2);
    Put(out + 26, processLength, 2);
    Put(out + 28, fileLength, 2);
    // Equal counts on both sides overwrite in place, so the string keeps its padded size.
    bytes.replace(kFixedHeaderSize, processLength, header.processName, 0, processLength);
    bytes.replace(kFixedHeaderSize + processLength, fileLength, header.logFileName, 0, fileLength);
    return bytes;
}

bool DecodeHeader(const std::string& bytes, IndexHeader& header, std::size_t& headerSize,
                  std::size_t& recordSize) {
    if (bytes.size() < kFixedHeaderSize)
        return false;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    // The magic and version are checked before any other field is trusted.
    if (std::memcmp(in, kIndexMagic, sizeof kIndexMagic) != 0 || Get(in + 8, 2) != kIndexVersion)
        return false;
    const std::size_t records = Get(in + 10, 2);
    const std::size_t size = Get(in + 12, 4);
    const std::size_t processLength = Get(in + 26, 2);
    const std::size_t fileLength = Get(in + 28, 2);
    // The record size must equal kRecordSize, so that ReadIndexFile's division and DecodeRecord's
    // fixed 48-byte read agree. Both names must fit inside the declared size, and the bytes must
    // hold the whole header.
    if (records != kRecordSize || size % 8 != 0 ||
        size < kFixedHeaderSize + processLength + fileLength || bytes.size() < size)
        return false;
    header.createdNs = static_cast<int64_t>(Get(in + 16, 8));
    header.dataPort = static_cast<uint16_t>(Get(in + 24, 2));
    header.processName = bytes.substr(kFixedHeaderSize, processLength);
    header.logFileName = bytes.substr(kFixedHeaderSize + processLength, fileLength);
    headerSize = size;
    recordSize = records;
    return true;
}

void EncodeRecord(const IndexRecord& record, unsigned char out[kRecordSize]) {
    // Zeroing first keeps the reserved bytes 30 to 31 zero.
    std::memset(out, 0, kRecordSize);
    Put(out + 0, record.offset, 8);
    Put(out + 8, record.length, 4);
    Put(out + 12, record.flags, 4);
    Put(out + 16, static_cast<uint64_t>(record.receiveNs), 8);
    // Copied as raw bytes, so network order is kept on any host.
    std::memcpy(out + 24, record.senderAddress, 4);
    Put(out + 28, record.senderPort, 2);
    Put(out + 32, record.kernelDrops, 4);
    Put(out + 36, record.queueDrops, 4);
    Put(out + 40, record.sequence, 8);
}

IndexRecord DecodeRecord(const unsigned char in[kRecordSize]) {
    IndexRecord record;
    record.offset = Get(in + 0, 8);
    record.length = static_cast<uint32_t>(Get(in + 8, 4));
    record.flags = static_cast<uint32_t>(Get(in + 12, 4));
    record.receiveNs = static_cast<int64_t>(Get(in + 16, 8));
    std::memcpy(record.senderAddress, in + 24, 4);
    record.senderPort = static_cast<uint16_t>(Get(in + 28, 2));
    record.kernelDrops = static_cast<uint32_t>(Get(in + 32, 4));
    record.queueDrops = static_cast<uint32_t>(Get(in + 36, 4));
    record.sequence = Get(in + 40, 8);
    return record;
}

std::string SenderText(const IndexRecord& record) {
    const uint8_t* a = record.senderAddress;
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]) + ":" + std::to_string(record.senderPort);
}

}  // namespace recording
