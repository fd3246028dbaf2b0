// The binary record that imu-sim sends as one UDP datagram and imu-check reads back from ".imu"
// files: encoding, decoding with CRC-32 check, and a scanner that splits a byte run into records,
// corrupt stretches and a torn tail. Shared by the tools and their tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace imurecord {

// Layout, little-endian, no gaps:
//   0 u32 sync word        4 u16 total length     6 u16 format version
//   8 u64 sequence        16 i64 UTC time of sending, ns since 1970
//  24 f32 x3 angular rates (roll, pitch, yaw; rad/s)
//  36 f32 x3 accelerations (surge, sway, heave axes; m/s^2)
//  48 padding up to length - 4, then u32 CRC-32 (IEEE) of every byte before it.
constexpr uint32_t kSyncWord = 0xA5C35A3Cu;
constexpr uint16_t kVersion = 1;
constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kCrcSize = 4;
constexpr std::size_t kMinSize = kHeaderSize + kCrcSize;
constexpr std::size_t kMaxSize = 65507;  // largest IPv4 UDP payload

struct Record {
    uint16_t length = kMinSize;
    uint64_t sequence = 0;
    int64_t utcNanos = 0;
    float rates[3] = {0, 0, 0};
    float accel[3] = {0, 0, 0};
};

// CRC-32 as in zlib, Ethernet and PNG ("123456789" -> 0xCBF43926).
uint32_t Crc32(const unsigned char* data, std::size_t count);

// Writes records of one fixed size. The padding is a fixed pattern whose CRC is computed once, so
// encoding costs the same for 64 and 65507 bytes. Not thread-safe; one per sending thread.
class Encoder {
  public:
    // size must lie in [kMinSize, kMaxSize]; out-of-range sizes are clamped.
    explicit Encoder(std::size_t size);
    std::size_t Size() const { return size_; }
    // Fills the padding of a buffer of Size() bytes once; Encode then only rewrites header and CRC.
    void PreparePadding(unsigned char* out) const;
    // Writes header and CRC into a buffer whose padding PreparePadding has filled.
    void Encode(const Record& record, unsigned char* out) const;

  private:
    std::size_t size_;
    uint32_t paddingCrc_;
    unsigned long combineOp_;  // zlib's operator for appending size_ - kMinSize bytes
};

enum class DecodeStatus {
    Ok,
    Truncated,  // sync and length are plausible but fewer bytes than the length are available
    BadSync,
    BadLength,
    BadCrc,
};

// Decodes the record at data[0..available). On Ok fills *out (when not null).
DecodeStatus Decode(const unsigned char* data, std::size_t available, Record* out);

// Splits a run of back-to-back records. Calls onRecord for each good record, onCorrupt for each
// stretch of bytes that holds no good record (offset, length), and reports a torn record at the
// end (a record whose header is intact but whose bytes stop early) through onTorn.
struct ScanHandlers {
    std::function<void(const Record&, std::size_t offset)> onRecord;
    std::function<void(std::size_t offset, std::size_t length)> onCorrupt;
    std::function<void(std::size_t offset, std::size_t length)> onTorn;
};
void Scan(const unsigned char* data, std::size_t count, const ScanHandlers& handlers);

}  // namespace imurecord
