// Encoding, decoding and scanning of the simulator's IMU records (layout in ImuRecord.h).
#include "tools/imurecord/ImuRecord.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace imurecord {
namespace {

// Lowest byte first, so the bytes on the wire are little-endian whatever the host byte order is.
void Put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void Put64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint16_t Get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Reads from p[3] down to p[0], so the bytes 01 02 03 04 give 0x04030201.
uint32_t Get32(const unsigned char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

uint64_t Get64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// The float's IEEE bits are copied with memcpy and stored like any u32; GetFloat reverses this
// exactly.
void PutFloat(unsigned char* p, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    Put32(p, bits);
}

float GetFloat(const unsigned char* p) {
    const uint32_t bits = Get32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Depends only on the index and wraps at 256: index 0 gives 1, 1 gives 8, and 37 gives 260, which
// becomes 4. The constructor's CRC and PreparePadding therefore see the same bytes.
unsigned char PaddingByte(std::size_t index) {
    return static_cast<unsigned char>(index * 7 + 1);
}

}  // namespace

// crc32(0, Z_NULL, 0) yields zlib's starting value. Each call is fed at most 2^30 bytes so that
// the length fits zlib's uInt.
uint32_t Crc32(const unsigned char* data, std::size_t count) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes uInt lengths; records are far below that, but stay correct for any count.
    while (count > 0) {
        const uInt chunk = static_cast<uInt>(std::min<std::size_t>(count, 1u << 30));
        crc = crc32(crc, data, chunk);
        data += chunk;
        count -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

// A size of 10 becomes 52 and 70000 becomes 65507. The padding CRC is taken over a stack buffer of
// kMaxSize bytes, and crc32_combine_gen precomputes the step for appending that many bytes, so
// Encode needs only the 48-byte header CRC.
Encoder::Encoder(std::size_t size) : size_(std::clamp(size, kMinSize, kMaxSize)) {
    const std::size_t padding = size_ - kMinSize;
    unsigned char pad[kMaxSize];
    for (std::size_t i = 0; i < padding; ++i)
        pad[i] = PaddingByte(i);
    paddingCrc_ = Crc32(pad, padding);
    combineOp_ = crc32_combine_gen(static_cast<z_off_t>(padding));
}

// Padding starts at byte 48 and ends just before the final four CRC bytes.
void Encoder::PreparePadding(unsigned char* out) const {
    for (std::size_t i = 0; i < size_ - kMinSize; ++i)
        out[kHeaderSize + i] = PaddingByte(i);
}

// out must hold size_ bytes with PreparePadding already applied; only bytes 0 to 47 and the last
// four are written here.
void Encoder::Encode(const Record& record, unsigned char* out) const {
    Put32(out, kSyncWord);
    Put16(out + 4, static_cast<uint16_t>(size_));
    Put16(out + 6, kVersion);
    Put64(out + 8, record.sequence);
    Put64(out + 16, static_cast<uint64_t>(record.utcNanos));
    for (int i = 0; i < 3; ++i) {
        PutFloat(out + 24 + 4 * i, record.rates[i]);
        PutFloat(out + 36 + 4 * i, record.accel[i]);
    }
    const uLong headerCrc = Crc32(out, kHeaderSize);
    // Combines the header CRC with the padding CRC into the CRC of both runs together. For size 64
    // that covers 48 header bytes plus 12 padding bytes, and the CRC goes at offset 60.
    const uLong crc = crc32_combine_op(headerCrc, paddingCrc_, combineOp_);
    Put32(out + size_ - kCrcSize, static_cast<uint32_t>(crc));
}

// The checks run in a fixed order (sync, then length range, then available bytes, then CRC), and
// *out is written only when all of them pass.
DecodeStatus Decode(const unsigned char* data, std::size_t available, Record* out) {
    unsigned char sync[4];
    Put32(sync, kSyncWord);
    if (available < 8) {
        // A record cut off inside its first eight bytes: only the sync bytes can be checked.
        const std::size_t n = std::min<std::size_t>(available, 4);
        return std::memcmp(data, sync, n) == 0 ? DecodeStatus::Truncated : DecodeStatus::BadSync;
    }
    if (std::memcmp(data, sync, 4) != 0)
        return DecodeStatus::BadSync;
    const std::size_t length = Get16(data + 4);
    // The lower bound guarantees that the header and the CRC fit inside the length.
    if (length < kMinSize || length > kMaxSize)
        return DecodeStatus::BadLength;
    if (available < length)
        return DecodeStatus::Truncated;
    // The CRC covers every byte before the last four, padding included.
    if (Crc32(data, length - kCrcSize) != Get32(data + length - kCrcSize))
        return DecodeStatus::BadCrc;
    if (out != nullptr) {
        out->length = static_cast<uint16_t>(length);
        out->sequence = Get64(data + 8);
        out->utcNanos = static_cast<int64_t>(Get64(data + 16));
        for (int i = 0; i < 3; ++i) {
            out->rates[i] = GetFloat(data + 24 + 4 * i);
            out->accel[i] = GetFloat(data + 36 + 4 * i);
        }
    }
    return DecodeStatus::Ok;
}

void Scan(const unsigned char* data, std::size_t count, const ScanHandlers& handlers) {
    // The sync word's lowest byte is the first byte written, so memchr on it finds every possible
    // record start.
    const unsigned char firstSyncByte = static_cast<unsigned char>(kSyncWord & 0xFF);
    std::size_t pos = 0;
    while (pos < count) {
        Record record;
        const DecodeStatus status = Decode(data + pos, count - pos, &record);
        if (status == DecodeStatus::Ok) {
            if (handlers.onRecord)
                handlers.onRecord(record, pos);
            pos += record.length;
            continue;
        }
        // Look for the next good record; a record that runs past the end counts as a torn tail
        // only when no good record follows it.
        std::size_t torn = status == DecodeStatus::Truncated ? pos : count;
        std::size_t next = count;
        // Tries each later offset that holds the first sync byte, decoding without output, until a
        // good record turns up.
        for (std::size_t p = pos + 1; p < count;) {
            const void* hit = std::memchr(data + p, firstSyncByte, count - p);
            if (hit == nullptr)
                break;
            p = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data);
            const DecodeStatus candidate = Decode(data + p, count - p, nullptr);
            // A good record later means the truncated candidates before it were not the end of the
            // data, so the torn tail is dropped.
            if (candidate == DecodeStatus::Ok) {
                next = p;
                torn = count;
                break;
            }
            // Only the first truncated candidate is kept as the start of the tail.
            if (candidate == DecodeStatus::Truncated && torn == count)
                torn = p;
            ++p;
        }
        // Bytes from pos up to the good record are reported as one corrupt stretch, and scanning
        // resumes at that record.
        if (next < count) {
            if (handlers.onCorrupt)
                handlers.onCorrupt(pos, next - pos);
            pos = next;
            continue;
        }
        // With no good record ahead, the data is split at torn. For count 100, a BadCrc at 40 and
        // a truncated candidate at 70, this gives onCorrupt(40, 30) and then onTorn(70, 30). A
        // Truncated failure at pos gives only onTorn(pos, count - pos).
        if (torn > pos && handlers.onCorrupt)
            handlers.onCorrupt(pos, torn - pos);
        if (torn < count && handlers.onTorn)
            handlers.onTorn(torn, count - torn);
        // Nothing after this point can hold a good record, so the scan ends.
        break;
    }
}

}  // namespace imurecord
