// The index that lies beside every ".imu" log file (NAME.idx): where each datagram of the log
// file begins and ends, when the kernel received it, who sent it, and what was lost just before
// it. The log file itself stays the datagrams back to back; the index makes it explain itself.
// Written by DEDUzodad, read by the recording tools. All numbers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace recording {

// Header, at offset 0 of the index:
//    0  8 bytes  magic "IMUINDEX"
//    8  u16      format version (kIndexVersion)
//   10  u16      record size in bytes (kRecordSize)
//   12  u32      header size in bytes: records begin at this offset (a multiple of 8)
//   16  i64      creation time of the log file, ns since 1970-01-01 UTC
//   24  u16      the process's data port (UDP)
//   26  u16      length of the process name in bytes
//   28  u16      length of the log file's name in bytes (the suite's form, e.g. C:\imu\X.imu)
//   30  u16      0
//   32  the process name, then the log file's name (no terminators), then zero bytes up to the
//       header size
constexpr char kIndexMagic[8] = {'I', 'M', 'U', 'I', 'N', 'D', 'E', 'X'};
constexpr uint16_t kIndexVersion = 1;
constexpr std::size_t kFixedHeaderSize = 32;

// Record, one per datagram written to the log file, in file order:
//    0  u64  offset of the datagram in the log file
//    8  u32  length of the datagram in bytes
//   12  u32  flags: kInferred (made by a repair from the file's length, not by the recorder)
//   16  i64  receive time, ns since 1970-01-01 UTC, taken by the kernel (SO_TIMESTAMPNS);
//            0 when unknown
//   24  4 bytes  the sender's IPv4 address, in network order (a.b.c.d as a, b, c, d)
//   28  u16  the sender's UDP port
//   30  u16  0
//   32  u32  datagrams the kernel dropped on the data socket since the previous record
//            (receive buffer full; SO_RXQ_OVFL)
//   36  u32  datagrams the process dropped since the previous record (input queue limit, no
//            memory, or a failed write of this log file)
//   40  u64  the datagram's number among all the process took from the data socket since it
//            started (gaps are datagrams not in this file)
constexpr std::size_t kRecordSize = 48;
constexpr uint32_t kInferred = 1;

struct IndexHeader {
    int64_t createdNs = 0;
    uint16_t dataPort = 0;
    std::string processName;
    std::string logFileName;
};

struct IndexRecord {
    uint64_t offset = 0;
    uint32_t length = 0;
    uint32_t flags = 0;
    int64_t receiveNs = 0;
    uint8_t senderAddress[4] = {0, 0, 0, 0};
    uint16_t senderPort = 0;
    uint32_t kernelDrops = 0;
    uint32_t queueDrops = 0;
    uint64_t sequence = 0;
};

// The header's bytes (its size is a multiple of 8).
std::string EncodeHeader(const IndexHeader& header);
// Reads a header from the start of `bytes`; false when it is not an index of this version.
// `headerSize` and `recordSize` give where and how long the records are.
bool DecodeHeader(const std::string& bytes, IndexHeader& header, std::size_t& headerSize,
                  std::size_t& recordSize);

void EncodeRecord(const IndexRecord& record, unsigned char out[kRecordSize]);
IndexRecord DecodeRecord(const unsigned char in[kRecordSize]);

// The sender as "a.b.c.d:port".
std::string SenderText(const IndexRecord& record);

}  // namespace recording
