// End-to-end: a flood while the dispatch thread cannot write. The log file is a named pipe that
// nobody reads yet, so the dispatch thread waits in its open; the datagrams that pile up meanwhile
// are bounded by DEDUZODAD_QUEUE_LIMIT_MB, the rest are dropped, counted and reported.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <thread>

#include "DeduFixture.h"

using testsupport::WaitFor;

namespace {

constexpr std::size_t kRecord = 1000;

// A record carrying its sequence number in its first four bytes and a filler made from it.
std::string Record(uint32_t seq) {
    std::string bytes(kRecord, static_cast<char>('a' + seq % 26));
    std::memcpy(bytes.data(), &seq, sizeof seq);
    bytes.back() = static_cast<char>(seq % 251);
    return bytes;
}

// Sums the first number captured by `pattern` over every match in `text`.
uint64_t SumOf(const std::string& text, const std::regex& pattern) {
    uint64_t sum = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        sum += std::stoull((*it)[1].str());
    return sum;
}

class FloodTest : public DeduTest {
  protected:
    ~FloodTest() override {
        if (writer_ >= 0)
            close(writer_);
        if (reader_ >= 0)
            close(reader_);
    }

    // Reads the pipe until `wanted` bytes have come, or nothing has come for `quiet` after the
    // first bytes, or the timeout.
    void ReadPipe(std::string& into, std::size_t wanted, std::chrono::milliseconds quiet) {
        char chunk[65536];
        const std::size_t before = into.size();
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        auto lastData = std::chrono::steady_clock::now();
        while (into.size() < wanted && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{reader_, POLLIN, 0};
            const ssize_t n = poll(&ready, 1, 50) > 0 ? read(reader_, chunk, sizeof chunk) : 0;
            if (n > 0) {
                into.append(chunk, static_cast<std::size_t>(n));
                lastData = std::chrono::steady_clock::now();
            } else if (into.size() > before &&
                       std::chrono::steady_clock::now() - lastData > quiet) {
                return;
            }
        }
    }

    int writer_ = -1;
    int reader_ = -1;
};

TEST_F(FloodTest, DatagramsBeyondTheQueueLimitAreDroppedCountedAndReported) {
    MakeSuite();
    LaunchReady({{"DEDUZODAD_QUEUE_LIMIT_MB", "1"}});
    const std::string dir = Path("imu");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string pipePath = dir + "/flood.imu";
    ASSERT_EQ(mkfifo(pipePath.c_str(), 0644), 0);
    StartLogging(dir, "flood.imu", "10");

    // Datagram 0 sends the dispatch thread into the existence test of the file, an open for
    // reading of the pipe; a writer lets that open return, and the open for writing that follows
    // waits for a reader: the dispatch thread is stalled until the test reads.
    ASSERT_TRUE(SendData(Record(0)));
    ASSERT_TRUE(WaitFor(
        [&] {
            writer_ = open(pipePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer_ >= 0;
        },
        kTimeout))
        << Trace();

    // 3 MB against a 1 MiB limit, paced so that the kernel's receive buffer keeps up.
    constexpr uint32_t kFlood = 3000;
    for (uint32_t seq = 1; seq <= kFlood; ++seq) {
        ASSERT_TRUE(SendData(Record(seq)));
        if (seq % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(WaitTrace("IMU datagrams lost:")) << Trace().substr(0, 4000);
    EXPECT_EQ(TraceCount("Opened datagram log file"), 0u);

    // Release the dispatch thread; what was queued flows into the pipe, then a tail sent after.
    reader_ = open(pipePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader_, 0);
    close(writer_);
    writer_ = -1;
    ASSERT_TRUE(WaitTrace("Opened datagram log file")) << Trace().substr(0, 4000);
    std::string received;
    ReadPipe(received, SIZE_MAX, std::chrono::milliseconds(1000));  // the queue is drained

    constexpr uint32_t kTail = 200;
    for (uint32_t seq = kFlood + 1; seq <= kFlood + kTail; ++seq)
        ASSERT_TRUE(SendData(Record(seq)));
    const std::size_t prefixBytes = received.size();
    ReadPipe(received, prefixBytes + kTail * kRecord, kTimeout);
    Terminate();

    // Whole records only: a gap-free prefix from 0, then every record of the tail.
    ASSERT_EQ(received.size() % kRecord, 0u);
    const std::size_t prefix = prefixBytes / kRecord;
    ASSERT_GT(prefix, 1u);
    ASSERT_LT(prefix, kFlood + 1u) << "nothing was dropped";
    for (std::size_t i = 0; i * kRecord < received.size(); ++i) {
        const uint32_t seq = i < prefix ? static_cast<uint32_t>(i)
                                        : static_cast<uint32_t>(kFlood + 1 + (i - prefix));
        ASSERT_EQ(received.compare(i * kRecord, kRecord, Record(seq)), 0) << "record " << i;
    }
    EXPECT_EQ(received.size(), (prefix + kTail) * kRecord);

    // The queue held about 1 MiB of datagrams; every loss is in the reports, once a second at
    // most, and in the total at the end (on standard error even with the trace off).
    EXPECT_LE(prefixBytes, 1024u * 1024u);
    const uint64_t lost = kFlood + 1 - prefix;
    const std::string trace = Trace();
    // The standard error copies (the trace's own lines begin with a tab).
    const std::regex total(R"(\nWARNING: IMU datagrams lost since start: (\d+) \()");
    EXPECT_EQ(SumOf(trace, std::regex(R"(\nWARNING: (\d+) IMU datagrams lost: )")), lost) << trace;
    EXPECT_EQ(SumOf(trace, total), lost);
    EXPECT_NE(trace.find("over the input queue limit of 1 MiB"), std::string::npos);
}

}  // namespace
