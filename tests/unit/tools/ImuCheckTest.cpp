// imu-check: its sequence bookkeeping, the order in which it reads a logger's files, and the real
// program on files with a gap, a duplicate, a torn tail and a corrupt record.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Files.h"
#include "ImuCheck.h"
#include "ImuRecords.h"
#include "TempDir.h"
#include "tools/imu-check/LogFileOrder.h"
#include "tools/imu-check/SequenceTally.h"

namespace {

using Gaps = std::vector<std::pair<uint64_t, uint64_t>>;

// Tests the imu-check tool. SequenceTally counts lost, duplicate, backward and out-of-range
// sequence numbers and lists the lost ranges; LogFileNameBefore orders a logger's file names; and
// the whole program is run through testsupport::ImuCheck on directories built with WriteLog and
// Damaged. Each program case checks the exit code and the counts in the report: 0 for clean runs,
// 1 for the cases here with lost, duplicate, corrupt or torn records or with no record at all, and
// 2 for bad arguments or no log file.
TEST(SequenceTally, CountsLossDuplicatesAndDisorder) {
    struct Case {
        const char* what;
        std::vector<uint64_t> seen;
        bool haveFirst;
        uint64_t first;
        bool haveCount;
        uint64_t count;
        uint64_t lost, duplicates, backwards, outside;
        Gaps gaps;
    };
    // seen lists sequence numbers in arrival order; first and count, when given, bound the
    // expected range from first up to first + count - 1; gaps are inclusive ranges of lost
    // numbers. Without a first number the range starts at the lowest number seen, so {3, 4} loses
    // nothing. A repeated number counts as a duplicate, and also as going backwards when it comes
    // after a higher one. UINT64_MAX must be handled without overflow.
    const Case cases[] = {
        {"complete", {0, 1, 2, 3}, false, 0, false, 0, 0, 0, 0, 0, {}},
        {"gap in the middle", {0, 1, 4, 5}, false, 0, false, 0, 2, 0, 0, 0, {{2, 3}}},
        {"missing tail needs a count", {0, 1, 2}, true, 0, true, 5, 2, 0, 0, 0, {{3, 4}}},
        {"missing head with first", {3, 4}, true, 0, false, 0, 3, 0, 0, 0, {{0, 2}}},
        {"head not known without first", {3, 4}, false, 0, false, 0, 0, 0, 0, 0, {}},
        {"duplicate in place", {0, 1, 1, 2}, false, 0, false, 0, 0, 1, 0, 0, {}},
        {"duplicate later", {0, 1, 2, 1}, false, 0, false, 0, 0, 1, 1, 0, {}},
        {"swapped pair", {0, 2, 1, 3}, false, 0, false, 0, 0, 0, 1, 0, {}},
        {"beyond the count", {0, 1, 2, 9}, true, 0, true, 3, 0, 0, 0, 1, {}},
        {"nothing arrived", {}, true, 10, true, 4, 4, 0, 0, 0, {{10, 13}}},
        {"none expected", {0}, true, 0, true, 0, 0, 0, 0, 1, {}},
        {"several gaps", {1, 3, 5}, true, 0, true, 7, 4, 0, 0, 0, {{0, 0}, {2, 2}, {4, 4}, {6, 6}}},
        {"largest number", {UINT64_MAX - 1, UINT64_MAX}, false, 0, false, 0, 0, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        imucheck::SequenceTally tally;
        for (uint64_t s : c.seen)
            tally.Add(s);
        // Summarise takes each optional bound as a flag and a value.
        const auto s = tally.Summarise(c.haveFirst, c.first, c.haveCount, c.count);
        EXPECT_EQ(s.records, c.seen.size());
        EXPECT_EQ(s.lost, c.lost);
        EXPECT_EQ(s.duplicates, c.duplicates);
        EXPECT_EQ(s.backwards, c.backwards);
        EXPECT_EQ(s.outside, c.outside);
        EXPECT_EQ(s.gaps, c.gaps);
    }
}

TEST(LogFileOrder, MovedAsideFilesComeBeforeTheFileThatReplacedThem) {
    // Written in this order: a stamp orders copies moved in different seconds, the logger's
    // counter (_1, _2, ... _10) those moved within one second; no clock gives ten zeros.
    const std::vector<std::string> written = {
        "IMU20221111_1234550000000000.IMU",
        "IMU20221111_123455.imu",
        "IMU20221111_123456_221111133455.IMU",
        "IMU20221111_123456_221111133456.IMU",
        "IMU20221111_123456_221111133456_1.IMU",
        "IMU20221111_123456_221111133456_2.IMU",
        "IMU20221111_123456_221111133456_10.IMU",
        "IMU20221111_123456.imu",
        "IMU20221111_123457.imu",
    };
    // The input is reversed, so the sort has to do all of the ordering.
    std::vector<std::string> names(written.rbegin(), written.rend());
    std::sort(names.begin(), names.end(), imucheck::LogFileNameBefore);
    EXPECT_EQ(names, written);
}

void AppendBytes(const std::string& path, const std::string& bytes) {
    // Opens in append mode, so repeated calls extend one file; the temporary stream is closed at
    // the end of the statement.
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Appends records with the given sequence numbers back to back to the file.
void WriteLog(const std::string& path, const std::vector<uint64_t>& sequences) {
    std::string bytes;
    // testsupport::ImuDatagram builds one whole record for sequence s.
    for (uint64_t s : sequences)
        bytes += testsupport::ImuDatagram(s);
    AppendBytes(path, bytes);
}

// The first `keep` bytes of record `sequence`, with a bit of its motion flipped when `flip`.
std::string Damaged(uint64_t sequence, std::size_t keep, bool flip) {
    std::string record = testsupport::ImuDatagram(sequence);
    if (flip)
        record[30] = static_cast<char>(record[30] ^ 0x04);
    return record.substr(0, keep);
}

TEST(ImuCheckProgram, ReportsWhatHappenedToTheRecords) {
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> make;
        std::vector<std::string> extraArgs;
        int exitCode;
        long long records, lost, duplicates, corrupt, torn, files;
    };
    // After the arguments come the exit code and the expected counts of records, lost, duplicates,
    // corrupt, torn and files.
    const Case cases[] = {
        {"clean over two files",
         [](const std::string& d) {
             WriteLog(d + "/IMU20240101_000000.imu", {0, 1, 2, 3, 4});
             WriteLog(d + "/IMU20240101_000001.imu", {5, 6, 7, 8, 9});
         },
         {"--expect", "10"},
         0,
         10,
         0,
         0,
         0,
         0,
         2},
        {"gap",
         [](const std::string& d) {
             WriteLog(d + "/a.imu", {0, 1, 2, 6, 7});
         },
         {},
         1,
         5,
         3,
         0,
         0,
         0,
         1},
        {"lost at the tail",
         [](const std::string& d) {
             // Without --expect 5, the two records missing at the tail could not be known.
             WriteLog(d + "/a.imu", {0, 1, 2});
         },
         {"--expect", "5"},
         1,
         3,
         2,
         0,
         0,
         0,
         1},
        {"duplicate",
         [](const std::string& d) {
             WriteLog(d + "/a.imu", {0, 1, 1, 2});
         },
         {},
         1,
         4,
         0,
         1,
         0,
         0,
         1},
        {"torn tail",
         [](const std::string& d) {
             WriteLog(d + "/a.imu", {0, 1, 2});
             // The first 40 bytes of record 3 form a partial record at the end, counted as torn
             // and not as a record.
             AppendBytes(d + "/a.imu", Damaged(3, 40, false));
         },
         {"--expect", "3"},
         1,
         3,
         0,
         0,
         0,
         1,
         1},
        {"corrupt record",
         [](const std::string& d) {
             WriteLog(d + "/a.imu", {0, 1});
             // 64 bytes of record 2 with one bit flipped, between good records: it is counted as
             // corrupt and its number 2 as lost.
             AppendBytes(d + "/a.imu", Damaged(2, 64, true));
             WriteLog(d + "/a.imu", {3});
         },
         {},
         1,
         3,
         1,
         0,
         1,
         0,
         1},
        {"moved-aside file read first",
         [](const std::string& d) {
             WriteLog(d + "/IMU20240101_000000_240101010000.IMU", {0, 1});
             WriteLog(d + "/IMU20240101_000000.imu", {2, 3});
             // A file that is not a log file is not counted among the files.
             WriteLog(d + "/notes.txt", {9});  // not a log file
         },
         {"--expect", "4"},
         0,
         4,
         0,
         0,
         0,
         0,
         2},
        {"empty file",
         [](const std::string& d) { WriteLog(d + "/a.imu", {}); },
         {},
         1,
         0,
         0,
         0,
         0,
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir("dedu-tools");
        c.make(dir.path());
        std::vector<std::string> args = c.extraArgs;
        // The directory goes last, after any options.
        args.push_back(dir.path());
        const testsupport::ImuCheckReport report = testsupport::ImuCheck(args);
        SCOPED_TRACE(report.output);
        EXPECT_EQ(report.exitCode, c.exitCode);
        EXPECT_EQ(report.Count("files"), c.files);
        EXPECT_EQ(report.Count("records"), c.records);
        EXPECT_EQ(report.Count("lost"), c.lost);
        EXPECT_EQ(report.Count("duplicates"), c.duplicates);
        EXPECT_EQ(report.Count("corrupt"), c.corrupt);
        EXPECT_EQ(report.Count("torn"), c.torn);
    }
}

TEST(ImuCheckProgram, GivesTimesAndRate) {
    testsupport::TempDir dir("dedu-tools");
    std::vector<uint64_t> seqs;
    // 201 records make 200 intervals, reported below as 200.0 records/s over 1.000 s.
    for (uint64_t s = 0; s < 201; ++s)
        seqs.push_back(s);
    WriteLog(dir.File("a.imu"), seqs);
    const testsupport::ImuCheckReport report = testsupport::ImuCheck({dir.File("a.imu")});
    EXPECT_EQ(report.exitCode, 0) << report.output;
    EXPECT_EQ(report.Field("first time"), "2023-11-14T22:13:20.000Z");
    EXPECT_EQ(report.Field("last time"), "2023-11-14T22:13:21.000Z");
    EXPECT_EQ(report.Field("rate"), "200.0 records/s over 1.000 s");
    EXPECT_EQ(report.Field("result"), "OK");
}

TEST(ImuCheckProgram, RejectsBadArgumentsAndMissingFiles) {
    testsupport::TempDir empty("dedu-tools");
    // No arguments, --expect with no value, a count that is not a number, an unknown option, a
    // missing directory, and a directory with no log file in it.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--expect"},
        {"--expect", "ten", "x"},
        {"--bogus", "x"},
        {"/nonexistent/dir/of/logs"},
        {empty.path()},  // no log file in it
    };
    for (const auto& args : cases) {
        const testsupport::ImuCheckReport report = testsupport::ImuCheck(args);
        EXPECT_EQ(report.exitCode, 2) << report.output;
        EXPECT_NE(report.output.find("imu-check: "), std::string::npos) << report.output;
    }
    // --help exits with 0.
    EXPECT_EQ(testsupport::ImuCheck({"--help"}).exitCode, 0);
}

}  // namespace
