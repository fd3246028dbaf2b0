// The simulator's record format: CRC, encode/decode round trip, rejection of damaged records and
// the scanner's split of a byte run into records, corrupt stretches and a torn tail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tools/imurecord/ImuRecord.h"

namespace {

using imurecord::DecodeStatus;

// The buffer is sized by the encoder, which clamps the requested size. The padding is prepared in
// it first, then Encode writes the fields and the CRC. The time and the six floats derive from the
// sequence or are fixed, so a decode can check them.
std::vector<unsigned char> Encode(std::size_t size, uint64_t sequence) {
    imurecord::Encoder encoder(size);
    std::vector<unsigned char> bytes(encoder.Size());
    encoder.PreparePadding(bytes.data());
    imurecord::Record record;
    record.sequence = sequence;
    record.utcNanos = 1700000000123456789LL + static_cast<int64_t>(sequence);
    for (int i = 0; i < 3; ++i) {
        record.rates[i] = 0.01f * static_cast<float>(i + 1);
        record.accel[i] = -9.5f + static_cast<float>(i);
    }
    encoder.Encode(record, bytes.data());
    return bytes;
}

// 0xCBF43926 is the standard CRC-32 check value for the ASCII digits 1 to 9. An empty input must
// give 0 even with a null pointer.
TEST(ImuRecord, Crc32MatchesTheStandardCheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(imurecord::Crc32(reinterpret_cast<const unsigned char*>(check.data()), check.size()),
              0xCBF43926u);
    EXPECT_EQ(imurecord::Crc32(nullptr, 0), 0u);
}

// The sizes cover both limits and two sizes between them.
TEST(ImuRecord, EncodeDecodeRoundTripsAtEverySize) {
    for (std::size_t size :
         {imurecord::kMinSize, std::size_t{64}, std::size_t{1400}, imurecord::kMaxSize}) {
        SCOPED_TRACE(size);
        const auto bytes = Encode(size, 0x0102030405060708ULL);
        ASSERT_EQ(bytes.size(), size);
        // The fast CRC (padding CRC combined once) equals a CRC over every byte.
        uint32_t stored;
        // The CRC is read from the last 4 bytes with memcpy in host byte order and compared with a
        // plain CRC over all the bytes before it.
        std::memcpy(&stored, bytes.data() + size - 4, 4);
        EXPECT_EQ(stored, imurecord::Crc32(bytes.data(), size - 4));

        imurecord::Record out;
        ASSERT_EQ(imurecord::Decode(bytes.data(), bytes.size(), &out), DecodeStatus::Ok);
        EXPECT_EQ(out.length, size);
        EXPECT_EQ(out.sequence, 0x0102030405060708ULL);
        EXPECT_EQ(out.utcNanos, 1700000000123456789LL + 0x0102030405060708LL);
        EXPECT_FLOAT_EQ(out.rates[2], 0.03f);
        EXPECT_FLOAT_EQ(out.accel[0], -9.5f);
    }
}

TEST(ImuRecord, OutOfRangeSizesAreClamped) {
    // Sizes outside the range are clamped, not rejected: 0 becomes kMinSize and 70000 becomes
    // kMaxSize.
    EXPECT_EQ(imurecord::Encoder(0).Size(), imurecord::kMinSize);
    EXPECT_EQ(imurecord::Encoder(70000).Size(), imurecord::kMaxSize);
}

TEST(ImuRecord, DecodeRejectsDamagedRecords) {
    using Bytes = std::vector<unsigned char>;
    // Each case damages a fresh 64-byte record with sequence 7, then hands Decode only the given
    // number of bytes.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        std::size_t available;  // bytes handed to Decode
        DecodeStatus expected;
    };
    const std::size_t n = 64;
    // Bytes 4 and 5 hold the length, low byte first. 51 is below the minimum and 0xFFE4 = 65508 is
    // above the maximum. 65 is one more than the 64 bytes handed over, so it is truncated rather
    // than corrupt.
    const Case cases[] = {
        {"intact", [](Bytes&) {}, n, DecodeStatus::Ok},
        {"sync byte changed", [](Bytes& b) { b[1] = 0; }, n, DecodeStatus::BadSync},
        {"length below minimum", [](Bytes& b) { b[4] = 51, b[5] = 0; }, n, DecodeStatus::BadLength},
        {"length above maximum", [](Bytes& b) { b[4] = 0xE4, b[5] = 0xFF; }, n,
         DecodeStatus::BadLength},
        {"sequence bit flipped", [](Bytes& b) { b[9] ^= 0x10; }, n, DecodeStatus::BadCrc},
        {"padding byte changed", [](Bytes& b) { b[50] ^= 0x01; }, n, DecodeStatus::BadCrc},
        {"crc byte changed", [](Bytes& b) { b[63] ^= 0x80; }, n, DecodeStatus::BadCrc},
        {"length says more than there is", [](Bytes& b) { b[4] = 65; }, n, DecodeStatus::Truncated},
        {"cut after the header", [](Bytes&) {}, 48, DecodeStatus::Truncated},
        {"cut inside the sync word", [](Bytes&) {}, 3, DecodeStatus::Truncated},
        {"no bytes at all", [](Bytes&) {}, 0, DecodeStatus::Truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = Encode(n, 7);
        c.damage(bytes);
        // A null output record is passed, so only the status is checked.
        EXPECT_EQ(imurecord::Decode(bytes.data(), c.available, nullptr), c.expected);
    }
}

// Holds the decoded sequences in order plus each corrupt stretch and torn tail as an (offset,
// length) pair.
struct ScanLog {
    std::vector<uint64_t> sequences;
    std::vector<std::pair<std::size_t, std::size_t>> corrupt, torn;
};

// The handlers capture the log by reference and are called during Scan. The second onRecord
// argument is ignored.
ScanLog ScanAll(const std::vector<unsigned char>& bytes) {
    ScanLog log;
    imurecord::ScanHandlers handlers;
    handlers.onRecord = [&](const imurecord::Record& r, std::size_t) {
        log.sequences.push_back(r.sequence);
    };
    handlers.onCorrupt = [&](std::size_t o, std::size_t l) { log.corrupt.emplace_back(o, l); };
    handlers.onTorn = [&](std::size_t o, std::size_t l) { log.torn.emplace_back(o, l); };
    imurecord::Scan(bytes.data(), bytes.size(), handlers);
    return log;
}

void Append(std::vector<unsigned char>& to, const std::vector<unsigned char>& bytes,
            std::size_t count = SIZE_MAX) {
    // count is clamped to the record size, so the default appends the whole record and a smaller
    // count appends only its first bytes, like a partly written record.
    to.insert(to.end(), bytes.begin(), bytes.begin() + std::min(count, bytes.size()));
}

TEST(ImuRecordScan, FindsEveryRecordOfMixedSizes) {
    std::vector<unsigned char> run;
    Append(run, Encode(52, 0));
    Append(run, Encode(1400, 1));
    Append(run, Encode(64, 2));
    const ScanLog log = ScanAll(run);
    // Records of 1400 and 64 bytes follow a 52-byte one, and each must decode in order with
    // nothing reported corrupt or torn.
    EXPECT_EQ(log.sequences, (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_TRUE(log.corrupt.empty());
    EXPECT_TRUE(log.torn.empty());
}

TEST(ImuRecordScan, SkipsACorruptRecordAndResynchronises) {
    std::vector<unsigned char> run;
    Append(run, Encode(64, 0));
    auto bad = Encode(64, 1);
    // One bit in byte 20 breaks the middle record's CRC. The corrupt stretch must be exactly its
    // 64 bytes at offset 64, and scanning resumes with the next record at 128.
    bad[20] ^= 0x40;
    Append(run, bad);
    Append(run, Encode(64, 2));
    const ScanLog log = ScanAll(run);
    EXPECT_EQ(log.sequences, (std::vector<uint64_t>{0, 2}));
    ASSERT_EQ(log.corrupt.size(), 1u);
    EXPECT_EQ(log.corrupt[0], std::make_pair(std::size_t{64}, std::size_t{64}));
    EXPECT_TRUE(log.torn.empty());
}

TEST(ImuRecordScan, AHalfWrittenRecordInsideTheRunIsCorruptNotTorn) {
    std::vector<unsigned char> run;
    Append(run, Encode(64, 0));
    // A 30-byte prefix followed by a whole record is corrupt, not torn. A stretch is torn only
    // when nothing valid follows it.
    Append(run, Encode(64, 1), 30);
    Append(run, Encode(64, 2));
    const ScanLog log = ScanAll(run);
    EXPECT_EQ(log.sequences, (std::vector<uint64_t>{0, 2}));
    ASSERT_EQ(log.corrupt.size(), 1u);
    EXPECT_EQ(log.corrupt[0], std::make_pair(std::size_t{64}, std::size_t{30}));
    EXPECT_TRUE(log.torn.empty());
}

TEST(ImuRecordScan, ReportsATornTail) {
    // The last record keeps 2, 6, 40 or 63 bytes, from inside its first bytes to one byte short.
    // Each must be reported as one torn tail at offset 64 with exactly the kept length.
    for (std::size_t kept : {std::size_t{2}, std::size_t{6}, std::size_t{40}, std::size_t{63}}) {
        SCOPED_TRACE(kept);
        std::vector<unsigned char> run;
        Append(run, Encode(64, 0));
        Append(run, Encode(64, 1), kept);
        const ScanLog log = ScanAll(run);
        EXPECT_EQ(log.sequences, (std::vector<uint64_t>{0}));
        EXPECT_TRUE(log.corrupt.empty());
        ASSERT_EQ(log.torn.size(), 1u);
        EXPECT_EQ(log.torn[0], std::make_pair(std::size_t{64}, kept));
    }
}

TEST(ImuRecordScan, GarbageWithoutRecordsIsOneCorruptStretch) {
    // 100 bytes with no valid record must form one corrupt stretch covering all of them, with no
    // records decoded.
    const std::vector<unsigned char> junk(100, 0x11);
    const ScanLog log = ScanAll(junk);
    EXPECT_TRUE(log.sequences.empty());
    ASSERT_EQ(log.corrupt.size(), 1u);
    EXPECT_EQ(log.corrupt[0], std::make_pair(std::size_t{0}, std::size_t{100}));
}

}  // namespace
