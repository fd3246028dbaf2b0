// End-to-end: writes that fail. A full disk (a small tmpfs mounted in a mount namespace of this
// test process's own; the DEDUzodad it starts inherits it, nothing shows outside), a file-size
// limit and a pipe whose reader has gone. Write errors are reported, no torn datagram stays in
// the file, the process lives on and ends with status 0; recording resumes by itself when space
// returns, and a full disk at the start of a new file fails the open until a new start.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "DeduFixture.h"
#include "Files.h"
#include "ImuCheck.h"
#include "ImuRecords.h"
#include "Polling.h"
#include "SmallDisk.h"

using testsupport::ImuDatagram;
using testsupport::ReadFile;
using testsupport::WaitFor;

namespace {

// Fills the file system of `path` with a file until it refuses more (blocks or inodes).
void Fill(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;  // no inode left: already full
    const std::string chunk(4096, 'f');
    for (std::size_t size = chunk.size(); size > 0; size /= 2) {
        while (write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    close(fd);
}

class DiskFullTest : public DeduTest {
  protected:
    // Mounts a tmpfs with `options` at Path("full"); false (with `why`) where that is not
    // allowed (not root, no mount namespaces).
    bool MountSmallDisk(const std::string& options, std::string& why) {
        disk_ = Path("full");
        mount_ = std::make_unique<testsupport::SmallDisk>(disk_, options);
        why = mount_->why();
        return mount_->ok();
    }

    // The process (killed by the fixture if still running) may hold the mount still: the
    // unmount is lazy.
    void TearDown() override { mount_.reset(); }

    std::string disk_;
    std::unique_ptr<testsupport::SmallDisk> mount_;
};

TEST_F(DiskFullTest, WriteErrorsLeaveNoTornDatagramAndRecordingResumesWhenSpaceReturns) {
    std::string why;
    if (!MountSmallDisk("size=1m", why))
        GTEST_SKIP() << "skipped: " << why;
    MakeSuite();
    LaunchReady();
    StartLogging(disk_, "full.imu", "10");
    const std::string file = disk_ + "/full.imu";

    // 1000 bytes, then the disk is filled: only the rest of the file's last page is left.
    std::string expected = ImuDatagram(0, 1000);
    ASSERT_TRUE(SendData(expected));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(file).size() == 1000; }, kTimeout)) << Trace();
    const std::string filler = disk_ + "/filler";
    Fill(filler);

    // The first fits in the page; the second stops part-way and is cut back; the others fail.
    const std::string fits = ImuDatagram(1, 3000);
    ASSERT_TRUE(SendData(fits));
    expected += fits;
    for (uint64_t seq = 2; seq <= 4; ++seq)
        ASSERT_TRUE(SendData(ImuDatagram(seq, 3000)));
    ASSERT_TRUE(WaitTrace("ERROR: Writing to datagram log file", 3)) << Trace();
    EXPECT_NE(Trace().find("Datagram log file cut back to its last whole datagram (4000 bytes)"),
              std::string::npos)
        << Trace();
    EXPECT_EQ(ReadFile(file), expected);

    // Space returns: the next datagrams are recorded without any command.
    ASSERT_EQ(unlink(filler.c_str()), 0);
    for (uint64_t seq = 5; seq <= 7; ++seq) {
        const std::string record = ImuDatagram(seq, 3000);
        ASSERT_TRUE(SendData(record));
        expected += record;
    }
    ASSERT_TRUE(WaitFor([&] { return ReadFile(file).size() == expected.size(); }, kTimeout))
        << Trace();
    EXPECT_EQ(ReadFile(file), expected);
    // As the operator's tool sees it: whole records, only those that met the full disk lost.
    const testsupport::ImuCheckReport report = testsupport::ImuCheck({"--first-seq", "0", file});
    EXPECT_EQ(report.Field("result"), "FAILED (lost)") << report.output;
    EXPECT_EQ(report.Missing(), (std::vector<std::pair<uint64_t, uint64_t>>{{2, 4}}))
        << report.output;
    EXPECT_EQ(TraceCount("ERROR: Writing to datagram log file"), 3u);
    // On standard error also with the trace off: once as it starts, once as it ends.
    EXPECT_EQ(TraceCount("Datagrams are lost until the datagram log file can be written again"),
              1u);
    EXPECT_EQ(TraceCount("\nDatagram log file written again after 3 datagrams were lost:\n\t" +
                         disk_ + "\\full.imu\n"),
              1u)
        << Trace();
    Terminate();
}

TEST_F(DiskFullTest, FullDiskAtANewFileFailsTheOpenAndANewStartWorksOnceSpaceReturns) {
    std::string why;
    // Room for the root, the log file, its index and two fillers: the next file finds no inode
    // (nor does the first file's manifest, which is reported and costs no datagram).
    if (!MountSmallDisk("size=1m,nr_inodes=5", why))
        GTEST_SKIP() << "skipped: " << why;
    MakeSuite();
    LaunchReady();
    StartLogging(disk_, "rot.imu", "10");
    ASSERT_TRUE(SendData(ImuDatagram(0, 500)));
    ASSERT_TRUE(WaitTrace("Opened datagram log file")) << Trace();
    const std::string fillers[] = {disk_ + "/filler1", disk_ + "/filler2"};
    for (const auto& filler : fillers)
        Fill(filler);

    // A new file: the old one is moved aside (a rename needs no inode), the open fails.
    StartLogging(disk_, "rot.imu", "10");
    ASSERT_TRUE(SendData(ImuDatagram(1, 500)));
    ASSERT_TRUE(WaitTrace("ERROR: Not able to open .imu log file")) << Trace();
    EXPECT_NE(Trace().find("Error: Not able to open file:\n\t       '" + disk_ + "\\rot.imu'"),
              std::string::npos)
        << Trace();
    ASSERT_TRUE(WaitTrace("--> WAIT_LOGGING", 2)) << Trace();

    // Space returns; a new start command and the next datagram make a new file.
    for (const auto& filler : fillers)
        ASSERT_EQ(unlink(filler.c_str()), 0);
    StartLogging(disk_, "rot.imu", "10");
    const std::string record = ImuDatagram(2, 500);
    ASSERT_TRUE(SendData(record));
    ASSERT_TRUE(WaitTrace("Opened datagram log file", 2)) << Trace();
    ASSERT_TRUE(WaitFor([&] { return ReadFile(disk_ + "/rot.imu") == record; }, kTimeout))
        << Trace();
    Terminate();
}

// One failure kind per case: the write fails part-way or at once, with the reason on standard
// error; before, the two signals a write can raise ended the process (status 141 and 153).
enum class WriteFailure { kDiskFull, kFileSizeLimit, kReaderGone };

struct WriteFailureCase {
    const char* what;
    WriteFailure kind;
    const char* reason;
};

void PrintTo(const WriteFailureCase& testCase, std::ostream* out) {
    *out << testCase.what;
}

class WriteFailureTest : public DiskFullTest,
                         public ::testing::WithParamInterface<WriteFailureCase> {
  protected:
    ~WriteFailureTest() override {
        if (reader_ >= 0)
            close(reader_);
    }

    // Reads exactly `bytes` from the pipe, or what comes within the timeout.
    std::string ReadPipe(std::size_t bytes) {
        std::string data;
        char chunk[65536];
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (data.size() < bytes && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{reader_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t n = read(reader_, chunk, std::min(sizeof chunk, bytes - data.size()));
            if (n > 0)
                data.append(chunk, static_cast<std::size_t>(n));
        }
        return data;
    }

    int reader_ = -1;
};

TEST_P(WriteFailureTest, ProcessLivesReportsAndLeavesOnlyWholeDatagrams) {
    constexpr std::size_t kSize = 20000;
    MakeSuite();
    std::string dir = Path("out");
    std::vector<std::string> wrapper;
    switch (GetParam().kind) {
        case WriteFailure::kDiskFull: {
            std::string why;
            if (!MountSmallDisk("size=256k", why))
                GTEST_SKIP() << "skipped: " << why;
            dir = disk_;
            break;
        }
        case WriteFailure::kFileSizeLimit:
            // 13 datagrams fit; the 14th stops part-way. The trace files stay below the limit.
            wrapper = {"/usr/bin/prlimit", "--fsize=262144"};
            break;
        case WriteFailure::kReaderGone:
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
            ASSERT_EQ(mkfifo((dir + "/x.imu").c_str(), 0644), 0);
            reader_ = open((dir + "/x.imu").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader_, 0);
            break;
    }
    LaunchReady({}, wrapper);
    StartLogging(dir, "x.imu", "10");

    // One datagram at a time, each handled before the next (its bytes in the file, or its
    // failure told), until a write fails.
    const std::string failed = "ERROR: Writing to datagram log file";
    const bool intoPipe = GetParam().kind == WriteFailure::kReaderGone;
    std::string whole;      // the datagrams that went in whole
    std::string delivered;  // what the pipe's reader got
    for (uint32_t seq = 0; seq < 40 && TraceCount(failed) == 0; ++seq) {
        if (GetParam().kind == WriteFailure::kDiskFull && seq == 1)
            Fill(disk_ + "/filler");
        if (intoPipe && seq == 2) {
            delivered = ReadPipe(2 * kSize);
            close(reader_);
            reader_ = -1;
        }
        const std::string record = ImuDatagram(seq, kSize);
        ASSERT_TRUE(SendData(record));
        ASSERT_TRUE(WaitFor(
            [&] {
                // A pipe keeps no size: its writes are judged by what the reader got.
                const bool written =
                    intoPipe ? seq < 2 : ReadFile(dir + "/x.imu").size() == whole.size() + kSize;
                return written || TraceCount(failed) > 0;
            },
            kTimeout))
            << Trace();
        if (TraceCount(failed) == 0)
            whole += record;
    }
    ASSERT_GT(TraceCount("ERROR: Writing to datagram log file"), 0u) << Trace();
    // Standard error's line follows the trace lines of the failed write.
    EXPECT_TRUE(WaitTrace(std::string("\nERROR: ") + GetParam().reason +
                          ". Datagrams are lost until the datagram log file can be written again:"))
        << Trace();
    EXPECT_FALSE(process_.WaitExit(std::chrono::milliseconds(200)).has_value())
        << "the process ended\n"
        << Trace();

    if (GetParam().kind == WriteFailure::kReaderGone) {
        EXPECT_EQ(delivered, whole);
    } else {
        EXPECT_EQ(ReadFile(dir + "/x.imu"), whole);
        EXPECT_GE(whole.size(), kSize);
        const testsupport::ImuCheckReport report = testsupport::ImuCheck(
            {"--expect", std::to_string(whole.size() / kSize), dir + "/x.imu"});
        EXPECT_EQ(report.exitCode, 0) << report.output;
    }
    // Still obeys; ends in order with status 0.
    Terminate();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WriteFailureTest,
    ::testing::Values(
        WriteFailureCase{"diskFull", WriteFailure::kDiskFull, "No space left on device"},
        WriteFailureCase{"fileSizeLimit", WriteFailure::kFileSizeLimit, "File too large"},
        WriteFailureCase{"readerGone", WriteFailure::kReaderGone, "Broken pipe"}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

}  // namespace
