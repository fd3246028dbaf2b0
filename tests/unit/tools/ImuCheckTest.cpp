// imu-check: its sequence bookkeeping, the order in which it reads a logger's files, and the real
// program on files with a gap, a duplicate, a torn tail and a corrupt record.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "RunTool.h"
#include "tools/imu-check/LogFileOrder.h"
#include "tools/imu-check/SequenceTally.h"
#include "tools/imurecord/ImuRecord.h"

namespace {

using Gaps = std::vector<std::pair<uint64_t, uint64_t>>;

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
    std::vector<std::string> names(written.rbegin(), written.rend());
    std::sort(names.begin(), names.end(), imucheck::LogFileNameBefore);
    EXPECT_EQ(names, written);
}

// Writes records with the given sequence numbers back to back into dir/name.
void WriteLog(const std::string& path, const std::vector<uint64_t>& sequences,
              std::size_t size = 64) {
    imurecord::Encoder encoder(size);
    std::vector<unsigned char> record(encoder.Size());
    encoder.PreparePadding(record.data());
    std::ofstream out(path, std::ios::binary | std::ios::app);
    for (uint64_t s : sequences) {
        imurecord::Record r;
        r.sequence = s;
        r.utcNanos = 1700000000000000000LL + static_cast<int64_t>(s) * 5000000;  // 200 Hz
        encoder.Encode(r, record.data());
        out.write(reinterpret_cast<const char*>(record.data()),
                  static_cast<std::streamsize>(record.size()));
    }
}

void AppendBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<unsigned char> Damaged(uint64_t sequence, std::size_t keep, bool flip) {
    imurecord::Encoder encoder(64);
    std::vector<unsigned char> record(64);
    encoder.PreparePadding(record.data());
    imurecord::Record r;
    r.sequence = sequence;
    encoder.Encode(r, record.data());
    if (flip)
        record[30] ^= 0x04;
    record.resize(keep);
    return record;
}

TEST(ImuCheckProgram, ReportsWhatHappenedToTheRecords) {
    struct Case {
        const char* what;
        std::function<void(const std::string& dir)> make;
        std::vector<std::string> extraArgs;
        int exitCode;
        long long records, lost, duplicates, corrupt, torn, files;
    };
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
        tooltest::TempDir dir;
        c.make(dir.Path());
        std::vector<std::string> args = c.extraArgs;
        args.push_back(dir.Path());
        const tooltest::ToolRun run = tooltest::RunTool(IMU_CHECK_PATH, args);
        SCOPED_TRACE(run.output);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(tooltest::Count(run.output, "files"), c.files);
        EXPECT_EQ(tooltest::Count(run.output, "records"), c.records);
        EXPECT_EQ(tooltest::Count(run.output, "lost"), c.lost);
        EXPECT_EQ(tooltest::Count(run.output, "duplicates"), c.duplicates);
        EXPECT_EQ(tooltest::Count(run.output, "corrupt"), c.corrupt);
        EXPECT_EQ(tooltest::Count(run.output, "torn"), c.torn);
    }
}

TEST(ImuCheckProgram, GivesTimesAndRate) {
    tooltest::TempDir dir;
    std::vector<uint64_t> seqs;
    for (uint64_t s = 0; s < 201; ++s)
        seqs.push_back(s);
    WriteLog(dir.Path() + "/a.imu", seqs);
    const tooltest::ToolRun run = tooltest::RunTool(IMU_CHECK_PATH, {dir.Path() + "/a.imu"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(tooltest::Field(run.output, "first time"), "2023-11-14T22:13:20.000Z");
    EXPECT_EQ(tooltest::Field(run.output, "last time"), "2023-11-14T22:13:21.000Z");
    EXPECT_EQ(tooltest::Field(run.output, "rate"), "200.0 records/s over 1.000 s");
    EXPECT_EQ(tooltest::Field(run.output, "result"), "OK");
}

TEST(ImuCheckProgram, RejectsBadArgumentsAndMissingFiles) {
    tooltest::TempDir empty;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--expect"},
        {"--expect", "ten", "x"},
        {"--bogus", "x"},
        {"/nonexistent/dir/of/logs"},
        {empty.Path()},  // no log file in it
    };
    for (const auto& args : cases) {
        const tooltest::ToolRun run = tooltest::RunTool(IMU_CHECK_PATH, args);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find("imu-check: "), std::string::npos) << run.output;
    }
    EXPECT_EQ(tooltest::RunTool(IMU_CHECK_PATH, {"--help"}).exitCode, 0);
}

}  // namespace
