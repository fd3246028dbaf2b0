// Whole index files: read back with a torn tail as a crash leaves it, their layout over the
// log file checked (contiguous, gaps, overlaps, unindexed or missing bytes), datagrams cut by them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files.h"
#include "Recording/IndexFile.h"
#include "Recording/RecordedFile.h"
#include "TempDir.h"

namespace {

using recording::IndexRecord;

// Tests that an index file reads back whole when a crash has left part of a record at its end,
// that absent or foreign files are refused with the path in the reason, that CheckLayout sorts out
// how records cover a log file, and that RecordedFile serves datagrams through its index while
// refusing records past the log's end. Records builds index records from (offset, length) pairs
// and numbers their sequences from 100, so a record read back can be matched to its position.
// Every test writes its files into a TempDir.
std::vector<IndexRecord> Records(const std::vector<std::pair<uint64_t, uint32_t>>& cuts) {
    std::vector<IndexRecord> records;
    for (const auto& cut : cuts) {
        IndexRecord record;
        record.offset = cut.first;
        record.length = cut.second;
        // The sequence is the record's position plus 100, so the third record gets 102, as checked
        // after the read.
        record.sequence = records.size() + 100;
        records.push_back(record);
    }
    return records;
}

TEST(IndexFile, ReadsWholeRecordsAndReportsATornTail) {
    const testsupport::TempDir dir("dedu-index");
    recording::IndexHeader header;
    header.processName = "DEDUzodad";
    header.logFileName = "C:\\imu\\IMU20261212_143348.imu";
    header.dataPort = 3011;
    // Three records that cover bytes 0 to 35 of a log: 0-10, 10-30 and 30-35.
    const std::string whole = recording::EncodeIndex(header, Records({{0, 10}, {10, 20}, {30, 5}}));
    // Tails of 0 bytes, 1 byte and one byte short of a record: none of them completes a fourth
    // record, so each must still give three records and report the leftover length.
    for (const std::size_t torn : {std::size_t{0}, std::size_t{1}, recording::kRecordSize - 1}) {
        SCOPED_TRACE(torn);
        // A fourth record written in part.
        const std::string path = dir.File("torn" + std::to_string(torn) + ".imu.idx");
        // The appended bytes are only filler after the three whole records.
        ASSERT_TRUE(testsupport::WriteFile(path, whole + std::string(torn, '\x5A')));
        recording::IndexFile index;
        std::string why;
        ASSERT_TRUE(recording::ReadIndexFile(path, index, why)) << why;
        EXPECT_EQ(index.header.logFileName, header.logFileName);
        EXPECT_EQ(index.header.dataPort, 3011);
        // headerSize is the encoded header's length, which is where the records begin.
        EXPECT_EQ(index.headerSize, recording::EncodeHeader(header).size());
        ASSERT_EQ(index.records.size(), 3u);
        EXPECT_EQ(index.records[2].offset, 30u);
        EXPECT_EQ(index.records[2].sequence, 102u);
        // tornBytes equals the number of appended bytes, and none of them is read as a record.
        EXPECT_EQ(index.tornBytes, torn);
    }
}

TEST(IndexFile, RefusesMissingAndForeignFiles) {
    const testsupport::TempDir dir("dedu-index");
    // Begins with the 8-byte magic that IndexFormatTest checks at the start of a header, but the
    // rest is no valid header.
    ASSERT_TRUE(testsupport::WriteFile(dir.File("text.idx"), "IMUINDEX but not really one"));
    for (const char* name : {"absent.idx", "text.idx"}) {
        SCOPED_TRACE(name);
        recording::IndexFile index;
        std::string why;
        EXPECT_FALSE(recording::ReadIndexFile(dir.File(name), index, why));
        // For an absent file and a foreign one alike, the reason must name the file.
        EXPECT_NE(why.find(name), std::string::npos) << why;
    }
}

TEST(IndexLayout, FindsBreaksUnindexedAndMissingBytes) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, uint32_t>> cuts;
        uint64_t fileSize;
        bool contiguous;
        uint64_t firstBreak, indexed, unindexed, missing;
    };
    // Each case gives records, the log's size and the expected results: whether the records run
    // back to back from offset 0, the index of the first record that breaks this, the bytes
    // covered by records, the log bytes after the last record, and the bytes that records claim
    // past the log's end. For "overlap" the indexed count is the sum of the lengths, 10 + 10 = 20,
    // although only 15 bytes exist.
    const Case cases[] = {
        {"exact", {{0, 10}, {10, 20}}, 30, true, 0, 30, 0, 0},
        {"empty file, no record", {}, 0, true, 0, 0, 0, 0},
        {"no record for the tail", {{0, 10}, {10, 20}}, 45, true, 0, 30, 15, 0},
        {"nothing indexed", {}, 12, true, 0, 0, 12, 0},
        {"beyond the end", {{0, 10}, {10, 20}}, 25, true, 0, 30, 0, 5},
        {"gap between records", {{0, 10}, {12, 8}}, 20, false, 1, 18, 0, 0},
        {"overlap", {{0, 10}, {5, 10}}, 15, false, 1, 20, 0, 0},
        {"first not at 0", {{4, 10}}, 14, false, 0, 10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto layout = recording::CheckLayout(Records(c.cuts), c.fileSize);
        EXPECT_EQ(layout.contiguous, c.contiguous);
        // firstBreak is checked only for layouts that break; its value for contiguous ones is not
        // fixed here.
        if (!c.contiguous) {
            EXPECT_EQ(layout.firstBreak, c.firstBreak);
        }
        EXPECT_EQ(layout.indexedBytes, c.indexed);
        EXPECT_EQ(layout.unindexedBytes, c.unindexed);
        EXPECT_EQ(layout.missingBytes, c.missing);
    }
}

TEST(RecordedFile, CutsDatagramsAndRefusesRecordsBeyondTheEnd) {
    const testsupport::TempDir dir("dedu-index");
    const std::string log = dir.File("X.imu");
    // A 10-byte log, with 'a' at offset 0 through 'j' at offset 9.
    ASSERT_TRUE(testsupport::WriteFile(log, "abcdefghij"));
    // The last one claims 4 GB: it must be refused before anything is read or allocated.
    ASSERT_TRUE(testsupport::WriteFile(
        log + ".idx",
        recording::EncodeIndex({}, Records({{0, 3}, {3, 7}, {8, 4}, {10, 0xFFFFFFFF}}))));
    recording::RecordedFile file;
    std::string why;
    ASSERT_TRUE(file.Open(log, why)) << why;
    EXPECT_EQ(file.size(), 10u);
    // The last record ends at 10 + 0xFFFFFFFF, which lies 0xFFFFFFFF bytes beyond the 10-byte log.
    EXPECT_EQ(file.layout().missingBytes, 0xFFFFFFFFu);
    std::string bytes;
    EXPECT_TRUE(file.Datagram(0, bytes, why)) << why;
    EXPECT_EQ(bytes, "abc");
    EXPECT_TRUE(file.Datagram(1, bytes, why)) << why;
    EXPECT_EQ(bytes, "defghij");
    // Record 2 spans bytes 8 to 12, and record 3 starts at 10 with a huge length; both end past
    // the 10-byte log, so both are refused with a reason that names the record and its offset.
    for (const std::size_t beyond : {2, 3}) {
        EXPECT_FALSE(file.Datagram(beyond, bytes, why));
        EXPECT_NE(why.find("record " + std::to_string(beyond) + " at offset "), std::string::npos);
        EXPECT_NE(why.find("beyond the end of the file"), std::string::npos) << why;
    }

    // A log with no index beside it: Open fails, but the log's size is still known.
    recording::RecordedFile orphan;
    ASSERT_TRUE(testsupport::WriteFile(dir.File("Y.imu"), "x"));
    EXPECT_FALSE(orphan.Open(dir.File("Y.imu"), why));
    EXPECT_FALSE(orphan.haveIndex());
    EXPECT_EQ(orphan.size(), 1u);
    // The reason names the index path Open looked for, which is the log path plus ".idx".
    EXPECT_NE(why.find("Y.imu.idx"), std::string::npos) << why;
}

}  // namespace
