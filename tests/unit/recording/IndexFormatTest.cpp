// The index header and record encodings: exact byte positions, round trips, and headers refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Recording/IndexFormat.h"

namespace {

using recording::IndexHeader;
using recording::IndexRecord;

// Checks the binary index format byte by byte: the header's fixed 32-byte part, then its two names
// and zero padding up to a multiple of eight, then the layout of each record, and that decoding
// gives back what encoding wrote. LittleEndian reads an unsigned integer of size bytes starting at
// offset at, least significant byte first, so fields are compared the same way on any host.
// Headers with a wrong magic, version, record size or header size, or cut short, must be refused
// by DecodeHeader.
uint64_t LittleEndian(const std::string& bytes, std::size_t at, int size) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

TEST(IndexHeader, LaysOutFieldsAndPadsToEightBytes) {
    struct Case {
        std::string process, file;
        std::size_t size;
    };
    // The expected size is 32 plus both names, rounded up to the next multiple of 8; for example
    // 32 + 1 + 200 = 233 becomes 240.
    const Case cases[] = {
        {"", "", 32},                         // nothing after the fixed part
        {"DEDUzodad", "C:\\imu\\A.imu", 56},  // 32 + 9 + 12 = 53, padded
        {"ab", "cdefgh", 40},                 // 32 + 8 exactly
        {"p", std::string(200, 'x'), 240},    // 233, padded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.process + "|" + c.file);
        IndexHeader header;
        header.createdNs = 1797086028123456789;
        header.dataPort = 3011;
        header.processName = c.process;
        header.logFileName = c.file;
        const std::string bytes = recording::EncodeHeader(header);
        ASSERT_EQ(bytes.size(), c.size);
        EXPECT_EQ(bytes.substr(0, 8), "IMUINDEX");
        EXPECT_EQ(LittleEndian(bytes, 8, 2), recording::kIndexVersion);
        EXPECT_EQ(LittleEndian(bytes, 10, 2), recording::kRecordSize);
        // The header stores its own padded size, which tells a reader where the records begin.
        EXPECT_EQ(LittleEndian(bytes, 12, 4), c.size);
        EXPECT_EQ(LittleEndian(bytes, 16, 8), 1797086028123456789u);
        EXPECT_EQ(LittleEndian(bytes, 24, 2), 3011u);
        EXPECT_EQ(LittleEndian(bytes, 26, 2), c.process.size());
        EXPECT_EQ(LittleEndian(bytes, 28, 2), c.file.size());
        EXPECT_EQ(bytes.substr(32, c.process.size() + c.file.size()), c.process + c.file);
        // Everything after the names is zero padding.
        EXPECT_EQ(bytes.find_first_not_of('\0', 32 + c.process.size() + c.file.size()),
                  std::string::npos);

        IndexHeader decoded;
        std::size_t headerSize = 0, recordSize = 0;
        // Bytes after the header must not disturb decoding, because in a file the records follow
        // it.
        ASSERT_TRUE(
            recording::DecodeHeader(bytes + "records follow", decoded, headerSize, recordSize));
        EXPECT_EQ(headerSize, c.size);
        EXPECT_EQ(recordSize, recording::kRecordSize);
        EXPECT_EQ(decoded.createdNs, header.createdNs);
        EXPECT_EQ(decoded.dataPort, header.dataPort);
        EXPECT_EQ(decoded.processName, c.process);
        EXPECT_EQ(decoded.logFileName, c.file);
    }
}

TEST(IndexHeader, RefusesWhatIsNotAnIndexOfThisVersion) {
    IndexHeader header;
    header.processName = "DEDUzodad";
    header.logFileName = "X.imu";
    const std::string good = recording::EncodeHeader(header);
    struct Case {
        const char* what;
        std::size_t at;
        char value;
        std::size_t keep;
    };
    // Each case changes one byte of a valid header or cuts it short, and keep is how many bytes
    // survive. Here good is 32 + 9 + 5 = 46 bytes padded to 48, so a header size of 40 leaves no
    // room for the names, and keeping 47 bytes cuts off the last one the header claims.
    const Case cases[] = {
        {"magic", 0, 'i', good.size()},
        {"version 2", 8, 2, good.size()},
        {"record size 40", 10, 40, good.size()},
        {"header size not a multiple of 8", 12, 49, good.size()},
        {"header size below the names", 12, 40, good.size()},
        {"header cut short", 0, 'I', good.size() - 1},
        {"fixed part cut short", 0, 'I', 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good.substr(0, c.keep);
        // The header size fits in its low byte, so writing 49 or 40 at offset 12 sets the whole
        // field; writing 'I' at offset 0 leaves the magic as it was, so the cut-short cases differ
        // only in length.
        bytes[c.at] = c.value;
        IndexHeader decoded;
        std::size_t headerSize = 0, recordSize = 0;
        EXPECT_FALSE(recording::DecodeHeader(bytes, decoded, headerSize, recordSize));
    }
}

TEST(IndexRecord, LaysOutFieldsAndRoundTrips) {
    IndexRecord record;
    record.offset = 0x0102030405060708;
    record.length = 0x11223344;
    record.flags = recording::kInferred;
    record.receiveNs = -2;  // any i64 survives, even one no clock gives
    const uint8_t address[4] = {192, 168, 1, 77};
    std::memcpy(record.senderAddress, address, 4);
    record.senderPort = 0xBEEF;
    record.kernelDrops = 7;
    record.queueDrops = 0xFFFFFFFF;
    record.sequence = 0xA0B0C0D0E0F00010;

    unsigned char out[recording::kRecordSize];
    // With 0xAA in every byte first, the zero expected at bytes 30-31 can only come from
    // EncodeRecord writing it.
    std::memset(out, 0xAA, sizeof out);
    recording::EncodeRecord(record, out);
    const std::string bytes(reinterpret_cast<const char*>(out), sizeof out);
    EXPECT_EQ(LittleEndian(bytes, 0, 8), record.offset);
    EXPECT_EQ(LittleEndian(bytes, 8, 4), record.length);
    // kInferred is stored in the flags field as 1.
    EXPECT_EQ(LittleEndian(bytes, 12, 4), 1u);
    // -2 is stored as its 64-bit two's-complement pattern.
    EXPECT_EQ(LittleEndian(bytes, 16, 8), 0xFFFFFFFFFFFFFFFEu);
    EXPECT_EQ(bytes.substr(24, 4), "\xC0\xA8\x01\x4D");  // network order: a, b, c, d
    EXPECT_EQ(LittleEndian(bytes, 28, 2), 0xBEEFu);
    EXPECT_EQ(LittleEndian(bytes, 30, 2), 0u);
    EXPECT_EQ(LittleEndian(bytes, 32, 4), 7u);
    EXPECT_EQ(LittleEndian(bytes, 36, 4), 0xFFFFFFFFu);
    EXPECT_EQ(LittleEndian(bytes, 40, 8), record.sequence);

    const IndexRecord back = recording::DecodeRecord(out);
    EXPECT_EQ(back.offset, record.offset);
    EXPECT_EQ(back.length, record.length);
    EXPECT_EQ(back.flags, record.flags);
    EXPECT_EQ(back.receiveNs, record.receiveNs);
    EXPECT_EQ(std::memcmp(back.senderAddress, address, 4), 0);
    EXPECT_EQ(back.senderPort, record.senderPort);
    EXPECT_EQ(back.kernelDrops, record.kernelDrops);
    EXPECT_EQ(back.queueDrops, record.queueDrops);
    EXPECT_EQ(back.sequence, record.sequence);
    // SenderText writes the address dotted and the port in decimal, and 0xBEEF is 48879.
    EXPECT_EQ(recording::SenderText(back), "192.168.1.77:48879");
}

}  // namespace
