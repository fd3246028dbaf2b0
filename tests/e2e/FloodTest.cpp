// End-to-end: a flood while the dispatch thread cannot write. Another process holds the suite's
// token lock while a start command needs a token, so the dispatch thread waits in the lookup;
// the datagrams that pile up meanwhile are bounded by DEDUZODAD_QUEUE_LIMIT_MB, the rest are
// dropped, counted and reported.
#include <regex>
#include <thread>

#include "DeduFixture.h"
#include "Files.h"
#include "ImuCheck.h"
#include "ImuRecords.h"
#include "LockHolder.h"
#include "Polling.h"

using testsupport::ReadFile;
using testsupport::WaitFor;

namespace {

constexpr std::size_t kRecord = 1000;

// Record `seq` in the simulator's format, kRecord bytes long.
std::string Record(uint64_t seq) {
    return testsupport::ImuDatagram(seq, kRecord);
}

// Sums the first number captured by `pattern` over every match in `text`.
uint64_t SumOf(const std::string& text, const std::regex& pattern) {
    uint64_t sum = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        sum += std::stoull((*it)[1].str());
    return sum;
}

class FloodTest : public DeduTest {};

TEST_F(FloodTest, DatagramsBeyondTheQueueLimitAreDroppedCountedAndReported) {
    MakeSuite();
    LaunchReady({{"DEDUZODAD_QUEUE_LIMIT_MB", "1"}});
    const std::string dir = Path("imu");
    StartLogging(dir, "before.imu", "10");
    ASSERT_TRUE(SendData(Record(0)));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir + "/before.imu") == Record(0); }, kTimeout))
        << Trace();

    // The next start command waits for the token lock: the dispatch thread is stalled until the
    // holder lets go.
    auto holder =
        std::make_unique<testsupport::LockHolder>(suite_->dir() + "/drives/c/temp/token.lck", 8000);
    ASSERT_TRUE(holder->locked());
    Command("$QORVA,176," + dir + ",flood.imu,10,\n\r");
    ASSERT_TRUE(WaitTrace("File lock failed. Sleep some")) << Trace();

    // 3 MB against a 1 MiB limit, paced so that the kernel's receive buffer keeps up.
    constexpr uint64_t kFlood = 3000;
    for (uint64_t seq = 1; seq <= kFlood; ++seq) {
        ASSERT_TRUE(SendData(Record(seq)));
        if (seq % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(WaitTrace("IMU datagrams lost:")) << Trace().substr(0, 4000);
    EXPECT_EQ(TraceCount("Opened datagram log file"), 1u);

    // Release the dispatch thread; what was queued flows into the new file, then a tail.
    holder.reset();
    const std::string file = dir + "/flood.imu";
    std::size_t prefixBytes = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            // Drained when the size holds still for a moment.
            const std::size_t size = ReadFile(file).size();
            const bool still = size > 0 && size == prefixBytes;
            prefixBytes = size;
            if (!still)
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return still;
        },
        kTimeout))
        << Trace().substr(0, 4000);
    constexpr uint64_t kTail = 200;
    for (uint64_t seq = kFlood + 1; seq <= kFlood + kTail; ++seq)
        ASSERT_TRUE(SendData(Record(seq)));
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(file).size() == prefixBytes + kTail * kRecord; }, kTimeout))
        << ReadFile(file).size();
    Terminate();

    // Whole records only: a gap-free prefix from 1, then every record of the tail; lost is the
    // one gap between them and nothing else is wrong.
    ASSERT_EQ(prefixBytes % kRecord, 0u);
    const uint64_t prefix = prefixBytes / kRecord;
    ASSERT_GT(prefix, 1u);
    ASSERT_LT(prefix, kFlood) << "nothing was dropped";
    const testsupport::ImuCheckReport report = testsupport::ImuCheck({"--first-seq", "1", file});
    EXPECT_EQ(report.Field("result"), "FAILED (lost)") << report.output;
    EXPECT_EQ(report.Count("records"), static_cast<long long>(prefix + kTail)) << report.output;
    EXPECT_EQ(report.Field("sequence"), "1.." + std::to_string(kFlood + kTail)) << report.output;
    EXPECT_EQ(report.Missing(), (std::vector<std::pair<uint64_t, uint64_t>>{{prefix + 1, kFlood}}))
        << report.output;

    // The queue held about 1 MiB of datagrams; every loss is in the reports, once a second at
    // most, and in the total at the end. Standard error shows each report once: the trace's
    // echo of it (a line that begins with a tab), no second copy.
    EXPECT_LE(prefixBytes, 1024u * 1024u);
    const uint64_t lost = kFlood - prefix;
    const std::string trace = Trace();
    EXPECT_EQ(SumOf(trace, std::regex(R"(\nWARNING: (\d+) IMU datagrams lost: )")), 0u) << trace;
    const std::regex total(R"(\n\tWARNING: IMU datagrams lost since start: (\d+) \()");
    EXPECT_EQ(SumOf(trace, std::regex(R"(\n\tWARNING: (\d+) IMU datagrams lost: )")), lost)
        << trace;
    EXPECT_EQ(SumOf(trace, total), lost);
    EXPECT_NE(trace.find("over the input queue limit of 1 MiB"), std::string::npos);
}

}  // namespace
