// CLogWriter with a directory and some bytes, no machine: names, messages, a file moved aside
// with its sidecars, the index and the manifest of a file closed in order, and no sidecar at all
// when they are off. CIndexFile: records reach the file within its flush interval, in order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Files.h"
#include "Recording/IndexFile.h"
#include "Recording/Manifest.h"
#include "Recording/Sha256.h"
#include "TempDir.h"
#include "app/IndexFile.h"
#include "app/LogWriter.h"

namespace {

using testsupport::ListDirectory;
using testsupport::ReadFile;

DatagramOrigin Origin(uint64_t sequence, int64_t receiveNs, uint32_t kernel = 0,
                      uint32_t queue = 0) {
    DatagramOrigin origin;
    origin.receiveNs = receiveNs;
    const unsigned char loopback[4] = {127, 0, 0, 1};
    std::memcpy(origin.senderAddress, loopback, sizeof loopback);
    origin.senderPort = 4000;
    origin.kernelDrops = kernel;
    origin.queueDrops = queue;
    origin.sequence = sequence;
    return origin;
}

class LogWriterTest : public ::testing::Test {
  protected:
    CLogWriter MakeWriter(bool sidecars) {
        // Every message line the writer emits is appended to lines_, and the test compares that
        // text. The settings give the sidecar switch and the process name and version that the
        // index and manifest record.
        return CLogWriter([this](const std::string& line) { lines_ += line; },
                          LogWriterSettings{sidecars, "UNITTEST", "9.9.9"});
    }
    void Write(CLogWriter& writer, const std::string& bytes, const DatagramOrigin& origin) {
        writer.WriteDatagram(reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<int32_t>(bytes.size()), origin);
    }

    testsupport::TempDir tmp_{"dedu-writer"};
    std::string lines_;
};

TEST_F(LogWriterTest, AFileClosedInOrderHasItsIndexAndManifest) {
    CLogWriter writer = MakeWriter(true);
    writer.SetDataPort(3011);
    writer.ComposeLogPath(tmp_.path(), "w.imu");
    // The composed path is in suite form with a backslash, yet the data is read back below from
    // tmp/w.imu, so opening maps it to the host path.
    EXPECT_EQ(writer.LogFilePath(), tmp_.path() + "\\w.imu");
    ASSERT_TRUE(writer.OpenLogFile()) << lines_;
    Write(writer, "first", Origin(1, 1'000'000'000));
    // The sequence jumps from 1 to 3, and this record carries 2 kernel drops and 1 queue drop.
    Write(writer, "second!", Origin(3, 1'500'000'000, 2, 1));  // 3 lost just before it
    Write(writer, "3rd", Origin(4, 3'500'000'000));
    ASSERT_TRUE(writer.CloseLogFile(CloseReason::kStop));
    // Only the open and close messages are emitted for a normal write and close.
    EXPECT_EQ(lines_, "\n\tOpened datagram log file:\n\t" + writer.LogFilePath() +
                          "\n\t Closed datagram log file:\n\t " + writer.LogFilePath() + ".");

    const std::string log = tmp_.path() + "/w.imu";
    EXPECT_EQ(ReadFile(log), "firstsecond!3rd");
    recording::IndexFile index;
    std::string why;
    ASSERT_TRUE(recording::ReadIndexFile(log + ".idx", index, why)) << why;
    EXPECT_EQ(index.header.dataPort, 3011);
    EXPECT_EQ(index.header.processName, "UNITTEST");
    EXPECT_EQ(index.header.logFileName, writer.LogFilePath());
    ASSERT_EQ(index.records.size(), 3u);
    // Each offset is the running sum of the earlier lengths: "first" is 5 bytes, so the second
    // record starts at 5, and "second!" is 7, so the third starts at 12.
    const uint64_t offsets[] = {0, 5, 12};
    const uint32_t lengths[] = {5, 7, 3};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(index.records[i].offset, offsets[i]);
        EXPECT_EQ(index.records[i].length, lengths[i]);
        EXPECT_EQ(index.records[i].senderPort, 4000);
    }
    EXPECT_EQ(index.records[1].kernelDrops, 2u);
    EXPECT_EQ(index.records[1].queueDrops, 1u);
    EXPECT_EQ(index.records[2].sequence, 4u);

    recording::Manifest manifest;
    ASSERT_TRUE(recording::ParseManifest(ReadFile(log + ".json"), manifest, why)) << why;
    recording::Sha256 sha;
    sha.Update("firstsecond!3rd", 15);
    EXPECT_EQ(manifest.sha256, sha.Hex());
    EXPECT_EQ(manifest.records, 3u);
    EXPECT_EQ(manifest.bytes, 15u);
    EXPECT_EQ(manifest.closedBy, "stop");
    EXPECT_EQ(manifest.kernelDrops, 2u);
    EXPECT_EQ(manifest.queueDrops, 1u);
    // The receive times are 1.0, 1.5 and 3.5 s, giving gaps of 0.5 and 2.0 s; the largest is 2.0,
    // and 2 intervals over the 2.5 s span gives 0.8 Hz.
    EXPECT_DOUBLE_EQ(manifest.largestGapS, 2.0);
    EXPECT_DOUBLE_EQ(manifest.rateHz, 0.8);  // 2 intervals in 2.5 s
    // Senders are counted per "address:port" text, one count for each record.
    EXPECT_EQ(manifest.senders.at("127.0.0.1:4000"), 3u);
    EXPECT_EQ(manifest.process, "UNITTEST");
    EXPECT_EQ(manifest.version, "9.9.9");
}

TEST_F(LogWriterTest, TheCloseReasonIsTheManifests) {
    const std::pair<CloseReason, const char*> cases[] = {{CloseReason::kRotation, "rotation"},
                                                         {CloseReason::kStop, "stop"},
                                                         {CloseReason::kReread, "reread"},
                                                         {CloseReason::kTerminate, "terminate"}};
    // A single writer is reused, with a new name each round, so no earlier file is in the way and
    // nothing is moved aside.
    CLogWriter writer = MakeWriter(true);
    for (const auto& [reason, text] : cases) {
        writer.ComposeLogPath(tmp_.path(), std::string(text) + ".imu");
        ASSERT_TRUE(writer.OpenLogFile()) << lines_;
        Write(writer, "x", Origin(1, 1));
        writer.CloseLogFile(reason);
        recording::Manifest manifest;
        std::string why;
        ASSERT_TRUE(
            recording::ReadManifestFile(tmp_.path() + "/" + text + ".imu.json", manifest, why))
            << why;
        EXPECT_EQ(manifest.closedBy, text);
    }
}

TEST_F(LogWriterTest, AFileMovedAsideTakesItsSidecarsAndNothingIsReplaced) {
    CLogWriter writer = MakeWriter(true);
    writer.ComposeLogPath(tmp_.path(), "same.imu");
    ASSERT_TRUE(writer.OpenLogFile());
    Write(writer, "old", Origin(1, 1));
    writer.CloseLogFile(CloseReason::kRotation);
    const std::string oldManifest = ReadFile(tmp_.path() + "/same.imu.json");

    // Reopening the same path moves the earlier file aside first, with its .idx and .json renamed
    // to follow its new name.
    ASSERT_TRUE(writer.OpenLogFile()) << lines_;
    Write(writer, "new", Origin(2, 2));
    writer.CloseLogFile(CloseReason::kStop);

    const std::vector<std::string> names = ListDirectory(tmp_.path());
    // Six entries are expected: the moved file with its .json and .idx, and same.imu with its own
    // two sidecars.
    ASSERT_EQ(names.size(), 6u) << ::testing::PrintToString(names);
    std::string aside;
    for (const std::string& name : names) {
        if (name.size() > 4 && name.substr(name.size() - 4) == ".IMU")
            aside = name;
    }
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(ReadFile(tmp_.path() + "/" + aside), "old");
    EXPECT_EQ(ReadFile(tmp_.path() + "/" + aside + ".json"), oldManifest);
    EXPECT_FALSE(ReadFile(tmp_.path() + "/" + aside + ".idx").empty());
    EXPECT_EQ(ReadFile(tmp_.path() + "/same.imu"), "new");
}

TEST_F(LogWriterTest, WithoutSidecarsOnlyTheLogFile) {
    CLogWriter writer = MakeWriter(false);
    writer.ComposeLogPath(tmp_.path(), "plain.imu");
    ASSERT_TRUE(writer.OpenLogFile());
    Write(writer, "bytes", Origin(1, 1));
    writer.CloseLogFile(CloseReason::kTerminate);
    // With sidecars off, closing writes neither an .idx nor a .json next to the log file.
    EXPECT_EQ(ListDirectory(tmp_.path()), std::vector<std::string>{"plain.imu"});
}

// Records appended reach the file by themselves (every flush interval), before any close, and
// in order: a crash loses no more than the last interval of the index.
TEST(IndexFile, RecordsReachTheFileWithinTheFlushIntervalInOrder) {
    testsupport::TempDir tmp("dedu-index");
    const std::string path = tmp.path() + "/x.imu.idx";
    CIndexFile index;
    recording::IndexHeader header;
    header.processName = "P";
    header.logFileName = "x.imu";
    ASSERT_EQ(index.Open(path, header), 0);
    // A second Open on the same path reports EEXIST, while opening a new path on the same object
    // succeeds.
    EXPECT_EQ(index.Open(path, header), EEXIST) << "an index is never replaced";
    ASSERT_EQ(index.Open(tmp.path() + "/y.imu.idx", header), 0);
    for (uint64_t i = 0; i < 1000; ++i) {
        recording::IndexRecord record;
        record.offset = i * 10;
        record.length = 10;
        record.sequence = i;
        index.Append(record);
    }
    // Nothing closes the index before reading, so the file is polled every 10 ms for up to 10 s. A
    // read that fails while the file is still being written is simply tried again until all 1000
    // records are there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    recording::IndexFile read;
    std::string why;
    bool all = false;
    while (!all && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        all = recording::ReadIndexFile(tmp.path() + "/y.imu.idx", read, why) &&
              read.records.size() == 1000;
    }
    ASSERT_TRUE(all) << read.records.size() << " records, " << why;
    for (uint64_t i = 0; i < 1000; ++i)
        ASSERT_EQ(read.records[i].sequence, i);
    EXPECT_EQ(index.Close(), 0);
}

}  // namespace
