// End-to-end: recordings that explain themselves. Every log file gets its index (NAME.idx) and,
// once closed in order, its manifest (NAME.json); the recording tools read them: imu-info checks
// and repairs, imu-replay sends a recording again, imu-export writes it as a pcap.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "DeduFixture.h"
#include "Files.h"
#include "ImuCheck.h"
#include "ImuRecords.h"
#include "Loopback.h"
#include "Polling.h"
#include "Recording/IndexFile.h"
#include "Recording/Manifest.h"
#include "Recording/Sha256.h"
#include "RunProgram.h"

using testsupport::ListDirectory;
using testsupport::ListLogFiles;
using testsupport::LogFileBytes;
using testsupport::ReadFile;
using testsupport::WaitFor;

namespace {

recording::Manifest ManifestOf(const std::string& logFile) {
    recording::Manifest manifest;
    std::string why;
    EXPECT_TRUE(recording::ParseManifest(ReadFile(logFile + ".json"), manifest, why))
        << logFile << ": " << why;
    return manifest;
}

recording::IndexFile IndexOf(const std::string& logFile) {
    recording::IndexFile index;
    std::string why;
    EXPECT_TRUE(recording::ReadIndexFile(logFile + ".idx", index, why)) << logFile << ": " << why;
    return index;
}

std::string Sha256Of(const std::string& bytes) {
    recording::Sha256 sha;
    sha.Update(bytes.data(), bytes.size());
    return sha.Hex();
}

// Checks one closed log file against its sidecars: the index cuts the file into its datagrams
// without gap, every record comes from `sender`, the manifest's digest and counts are the file's.
void ExpectExplained(const std::string& logFile, uint16_t sender, const std::string& closedBy) {
    SCOPED_TRACE(logFile);
    const std::string content = ReadFile(logFile);
    const recording::IndexFile index = IndexOf(logFile);
    EXPECT_EQ(index.tornBytes, 0u);
    const recording::IndexLayout layout = recording::CheckLayout(index.records, content.size());
    EXPECT_TRUE(layout.contiguous);
    EXPECT_EQ(layout.indexedBytes, content.size());
    EXPECT_EQ(layout.unindexedBytes, 0u);
    uint64_t previous = 0;
    for (const recording::IndexRecord& record : index.records) {
        EXPECT_EQ(std::memcmp(record.senderAddress, "\x7f\x00\x00\x01", 4), 0);
        EXPECT_EQ(record.senderPort, sender);
        EXPECT_GT(record.receiveNs, 0);
        EXPECT_GT(record.sequence, previous);
        previous = record.sequence;
    }
    const recording::Manifest manifest = ManifestOf(logFile);
    EXPECT_EQ(manifest.sha256, Sha256Of(content));
    EXPECT_EQ(manifest.records, index.records.size());
    EXPECT_EQ(manifest.bytes, content.size());
    EXPECT_EQ(manifest.closedBy, closedBy);
    EXPECT_EQ(manifest.senders.size(), 1u);
    const auto from = manifest.senders.find("127.0.0.1:" + std::to_string(sender));
    ASSERT_NE(from, manifest.senders.end());
    EXPECT_EQ(from->second, index.records.size());
}

class RecordingTest : public DeduTest {
  protected:
    // Sends `count` simulator records of `size` bytes from the test's own socket and waits
    // until the machine has taken them (Job lines).
    void SendRecords(uint64_t first, uint64_t count, std::size_t size = 200) {
        for (uint64_t i = first; i < first + count; ++i)
            ASSERT_TRUE(socket_.Send(dataPort_, testsupport::ImuDatagram(i, size)));
    }
    void WaitTaken(std::size_t datagrams) {
        ASSERT_TRUE(WaitFor(
            [&] {
                return TraceCount("Job: JobStartLogging") + TraceCount("Job: JobLog") >= datagrams;
            },
            kTimeout))
            << Trace();
    }

    // Waits until `count` manifests lie in `dir`: they are written just after the close.
    bool WaitManifests(const std::string& dir, std::size_t count) {
        return WaitFor(
            [&] {
                std::size_t manifests = 0;
                for (const std::string& name : ListDirectory(dir))
                    manifests += name.size() > 5 && name.substr(name.size() - 5) == ".json";
                return manifests >= count;
            },
            kTimeout);
    }

    testsupport::LoopbackSocket socket_;
};

TEST_F(RecordingTest, EveryFileClosedInOrderExplainsItself) {
    const std::string dir = Path("rec");
    MakeSuite({"--log-dir", dir});
    LaunchReady();
    StartLogging(dir, "first.imu", "10");
    SendRecords(0, 50);
    WaitTaken(50);
    StartLogging(dir, "second.imu", "10");  // a new start while logging: the file rotates
    SendRecords(50, 50);
    WaitTaken(100);
    Command("$QORVA,6,\n\r");  // a re-read while logging begins a new file
    ASSERT_TRUE(WaitTrace("Job: JobRestartLog")) << Trace();
    SendRecords(100, 50);
    WaitTaken(150);
    StopLogging();
    ASSERT_TRUE(WaitManifests(dir, 3));

    const std::vector<std::string> files = ListLogFiles(dir);
    ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(ListDirectory(dir));
    EXPECT_EQ(ListDirectory(dir).size(), 9u);  // each with its index and manifest
    ExpectExplained(dir + "/first.imu", socket_.Port(), "rotation");
    ExpectExplained(dir + "/second.imu", socket_.Port(), "reread");
    // The third is named from the re-read's template, by the time it was opened.
    for (const std::string& name : files) {
        if (name != "first.imu" && name != "second.imu")
            ExpectExplained(dir + "/" + name, socket_.Port(), "stop");
    }
    // imu-info agrees: all closed in order, digests verified.
    const testsupport::ProgramRun info = testsupport::RunProgram(DEDU_IMU_INFO, {dir});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    // In the order they were written (names alone would put the third first).
    std::vector<std::string> inOrder = {"--expect", "150", dir + "/first.imu", dir + "/second.imu"};
    for (const std::string& name : files) {
        if (name != "first.imu" && name != "second.imu")
            inOrder.push_back(dir + "/" + name);
    }
    EXPECT_EQ(testsupport::ImuCheck(inOrder).exitCode, 0);
    Terminate();
}

TEST_F(RecordingTest, AFileMovedAsideTakesItsSidecarsAlong) {
    MakeSuite();
    LaunchReady();
    const std::string dir = Path("aside");
    StartLogging(dir, "same.imu", "10");
    SendRecords(0, 10);
    WaitTaken(10);
    StopLogging();
    ASSERT_TRUE(WaitFor([&] { return testsupport::Exists(dir + "/same.imu.json"); }, kTimeout))
        << Trace();
    const std::string firstManifest = ReadFile(dir + "/same.imu.json");
    const std::string firstIndex = ReadFile(dir + "/same.imu.idx");

    StartLogging(dir, "same.imu", "10");
    SendRecords(10, 5);
    WaitTaken(15);
    StopLogging();
    ASSERT_TRUE(WaitManifests(dir, 2));

    std::string aside;
    for (const std::string& name : ListLogFiles(dir)) {
        if (name != "same.imu")
            aside = name;
    }
    ASSERT_FALSE(aside.empty()) << ::testing::PrintToString(ListDirectory(dir));
    EXPECT_EQ(ListDirectory(dir).size(), 6u) << ::testing::PrintToString(ListDirectory(dir));
    // Moved whole and untouched: the first file's sidecars under the new name.
    EXPECT_EQ(ReadFile(dir + "/" + aside + ".json"), firstManifest);
    EXPECT_EQ(ReadFile(dir + "/" + aside + ".idx"), firstIndex);
    EXPECT_EQ(ManifestOf(dir + "/" + aside).records, 10u);
    ExpectExplained(dir + "/same.imu", socket_.Port(), "stop");
    EXPECT_EQ(ManifestOf(dir + "/same.imu").records, 5u);
    Terminate();
}

// Killed while streaming: the log file is a whole prefix, its index covers a prefix of it, no
// manifest; imu-info says so (non-zero) and its repair makes the manifest.
TEST_F(RecordingTest, AfterKillNineTheRepairExplainsTheFile) {
    MakeSuite();
    LaunchReady();
    const std::string dir = Path("killed");
    StartLogging(dir, "killed.imu", "10");
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        for (uint64_t i = 0; sending; ++i) {
            socket_.Send(dataPort_, testsupport::ImuDatagram(i, 100));
            if (i % 20 == 19)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Long enough for the index to have been written more than once.
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(dir + "/killed.imu.idx").size() > 20000; }, kTimeout));
    process_.Signal(SIGKILL);
    ASSERT_TRUE(process_.WaitExit(kTimeout).has_value());
    sending = false;
    sender.join();

    const std::string log = dir + "/killed.imu";
    const std::string content = ReadFile(log);
    EXPECT_EQ(content.size() % 100, 0u);
    struct stat status;
    EXPECT_NE(stat((log + ".json").c_str(), &status), 0) << "a manifest after a crash";
    const recording::IndexFile index = IndexOf(log);
    const recording::IndexLayout layout = recording::CheckLayout(index.records, content.size());
    EXPECT_TRUE(layout.contiguous);
    EXPECT_EQ(layout.missingBytes, 0u);

    const testsupport::ProgramRun check = testsupport::RunProgram(DEDU_IMU_INFO, {log});
    EXPECT_NE(check.exitCode, 0) << check.output;
    const testsupport::ProgramRun repair =
        testsupport::RunProgram(DEDU_IMU_INFO, {"--repair", log});
    EXPECT_EQ(repair.exitCode, 0) << repair.output;
    const recording::Manifest manifest = ManifestOf(log);
    EXPECT_EQ(manifest.closedBy, "repair");
    // Every datagram had one length: the unindexed tail is indexed as inferred records.
    EXPECT_EQ(manifest.records, content.size() / 100);
    EXPECT_EQ(manifest.records - manifest.inferredRecords, index.records.size());
    EXPECT_EQ(manifest.sha256, Sha256Of(content));
    EXPECT_NE(repair.output.find(std::to_string(layout.unindexedBytes)), std::string::npos)
        << repair.output;
    EXPECT_EQ(testsupport::RunProgram(DEDU_IMU_INFO, {log}).exitCode, 0);
}

// The process stopped (SIGSTOP) while a burst overruns the socket's receive buffer: the kernel
// drops datagrams, and the index says before which datagram and how many.
TEST_F(RecordingTest, KernelDropsAreLocatedInTheIndex) {
    MakeSuite();
    LaunchReady();
    const std::string dir = Path("drops");
    StartLogging(dir, "drops.imu", "10");
    SendRecords(0, 1);
    WaitTaken(1);
    process_.Signal(SIGSTOP);
    constexpr uint64_t kSent = 1500;  // 60,000 bytes each: 90 MB against a 32 MB buffer
    SendRecords(1, kSent - 1, 60000);
    process_.Signal(SIGCONT);
    // The buffer fills and the rest of the burst is dropped: the drops are told with the next
    // datagram that comes.
    ASSERT_TRUE(WaitFor(
        [&] {
            const uint64_t bytes = LogFileBytes(dir);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return LogFileBytes(dir) == bytes;  // the buffer is drained
        },
        kTimeout));
    SendRecords(kSent, 1);
    ASSERT_TRUE(WaitTrace("IMU datagrams lost")) << Trace();
    StopLogging();
    ASSERT_TRUE(WaitManifests(dir, 1));

    const recording::IndexFile index = IndexOf(dir + "/drops.imu");
    uint64_t located = 0;
    uint64_t where = 0;
    for (std::size_t i = 0; i < index.records.size(); ++i) {
        located += index.records[i].kernelDrops;
        if (index.records[i].kernelDrops > 0 && where == 0)
            where = i;
    }
    EXPECT_GT(located, 0u);
    EXPECT_EQ(where, index.records.size() - 1) << "the drops are told before the last datagram";
    EXPECT_EQ(index.records.size() + located, kSent + 1);
    // The sequence numbers jump where the drops are told: they count what the process took.
    EXPECT_EQ(ManifestOf(dir + "/drops.imu").kernelDrops, located);
    const testsupport::ImuCheckReport check =
        testsupport::ImuCheck({"--expect", std::to_string(kSent + 1), dir});
    EXPECT_EQ(check.Count("lost"), static_cast<long long>(located))
        << ::testing::PrintToString(check);
    Terminate();
}

// A recording replayed into the process gives byte-identical log files; its pcap holds one
// packet per datagram with the recorded payloads and times.
TEST_F(RecordingTest, ReplayRecordsTheSameBytesAndThePcapHoldsEveryDatagram) {
    MakeSuite();
    LaunchReady();
    const std::string dir = Path("original");
    StartLogging(dir, "orig.imu", "10");
    for (uint64_t i = 0; i < 200; ++i) {
        ASSERT_TRUE(socket_.Send(dataPort_, testsupport::ImuDatagram(i, 64 + i % 300)));
        if (i % 50 == 49)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    WaitTaken(200);
    StopLogging();
    ASSERT_TRUE(WaitManifests(dir, 1));
    const std::string original = dir + "/orig.imu";

    // The pcap: read back by tshark.
    const std::string pcap = Path("orig.pcap");
    const testsupport::ProgramRun exported =
        testsupport::RunProgram(DEDU_IMU_EXPORT, {"--pcap", pcap, original});
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    const testsupport::ProgramRun fields = testsupport::RunShell(
        "tshark -r " + testsupport::ShellQuote(pcap) +
        " -T fields -E separator=, -e frame.time_epoch -e udp.srcport -e udp.dstport"
        " -e udp.payload 2>/dev/null");
    ASSERT_EQ(fields.exitCode, 0) << "tshark";
    const recording::IndexFile index = IndexOf(original);
    const std::string content = ReadFile(original);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < fields.output.size();) {
        const std::size_t end = fields.output.find('\n', at);
        lines.push_back(fields.output.substr(at, end - at));
        at = end == std::string::npos ? fields.output.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), index.records.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const recording::IndexRecord& record = index.records[i];
        std::string hex;
        char byte[3];
        for (std::size_t b = 0; b < record.length; ++b) {
            std::snprintf(byte, sizeof byte, "%02x",
                          static_cast<unsigned char>(content[record.offset + b]));
            hex += byte;
        }
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%lld.%09lld",
                      static_cast<long long>(record.receiveNs / 1000000000),
                      static_cast<long long>(record.receiveNs % 1000000000));
        EXPECT_EQ(lines[i], std::string(stamp) + "," + std::to_string(socket_.Port()) + "," +
                                std::to_string(dataPort_) + "," + hex)
            << "packet " << i;
    }

    // The replay, into the same process, to another directory.
    const std::string copy = Path("replayed");
    StartLogging(copy, "orig.imu", "10");
    const testsupport::ProgramRun replay = testsupport::RunProgram(
        DEDU_IMU_REPLAY, {"--to", "127.0.0.1:" + std::to_string(dataPort_), original});
    ASSERT_EQ(replay.exitCode, 0) << replay.output;
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(copy + "/orig.imu").size() == content.size(); }, kTimeout))
        << Trace();
    EXPECT_TRUE(ReadFile(copy + "/orig.imu") == content) << "the replay recorded other bytes";
    Terminate();
}

// With DEDUZODAD_INDEX=0 the recording is exactly what it always was: the log file, no sidecar.
TEST_F(RecordingTest, WithoutSidecarsOnlyTheLogFile) {
    MakeSuite();
    LaunchReady({{"DEDUZODAD_INDEX", "0"}});
    const std::string dir = Path("plain");
    StartLogging(dir, "plain.imu", "10");
    SendRecords(0, 20);
    WaitTaken(20);
    StopLogging();
    ASSERT_TRUE(WaitTrace(" Closed datagram log file")) << Trace();
    EXPECT_EQ(ListDirectory(dir), std::vector<std::string>{"plain.imu"});
    EXPECT_EQ(testsupport::ImuCheck({"--expect", "20", dir}).exitCode, 0);
    Terminate();
}

}  // namespace
