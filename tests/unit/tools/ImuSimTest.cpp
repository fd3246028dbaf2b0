// imu-sim end to end: the real program sends to a real UDP socket on 127.0.0.1 and every datagram
// must decode as a record with the next sequence number, a recent send time and a plausible motion.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "Loopback.h"
#include "RunProgram.h"
#include "tools/imurecord/ImuRecord.h"

namespace {

using testsupport::LoopbackSocket;
using testsupport::RunProgram;

// Every datagram that arrives until none has come for 300 ms.
std::vector<std::string> Drain(const LoopbackSocket& sink) {
    std::vector<std::string> got;
    // Ends after the first 300 ms with nothing received; the program has already exited, so
    // everything it sent has had time to arrive.
    while (const auto datagram = sink.Receive(std::chrono::milliseconds(300)))
        got.push_back(*datagram);
    return got;
}

imurecord::DecodeStatus Decode(const std::string& datagram, imurecord::Record* record) {
    // Passes the string's bytes as an unsigned buffer with its length.
    return imurecord::Decode(reinterpret_cast<const unsigned char*>(datagram.data()),
                             datagram.size(), record);
}

int64_t NowNanos() {
    // Wall-clock time, because it is compared with the send time carried in each record.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(ImuSimProgram, SendsDecodableNumberedRecords) {
    struct Case {
        std::vector<std::string> args;
        std::size_t size;
        uint64_t count, first;
    };
    const Case cases[] = {
        {{"--rate", "2000", "--count", "300"}, imurecord::kMinSize, 300, 0},
        {{"--fast", "--batch", "7", "--count", "250", "--size", "1400", "--first-seq", "1000"},
         1400,
         250,
         1000},
        {{"--fast", "--count", "3", "--size", "65507"}, 65507, 3, 0},
    };
    for (const Case& c : cases) {
        LoopbackSocket sink;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--to", sink.Target(), "--quiet"});
        // before and after enclose the whole run, so every record's send time must fall between
        // them.
        const int64_t before = NowNanos();
        const testsupport::ProgramRun run = RunProgram(IMU_SIM_PATH, args);
        const int64_t after = NowNanos();
        SCOPED_TRACE(run.output);
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_NE(run.output.find("sent " + std::to_string(c.count) + " datagrams of " +
                                  std::to_string(c.size) + " bytes"),
                  std::string::npos);

        const auto datagrams = Drain(sink);
        // An exact count: no datagram may be lost or added on loopback.
        ASSERT_EQ(datagrams.size(), c.count);
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            imurecord::Record record;
            ASSERT_EQ(Decode(datagrams[i], &record), imurecord::DecodeStatus::Ok);
            EXPECT_EQ(datagrams[i].size(), c.size);
            // Each record must carry the next number after the previous one, starting at
            // --first-seq, so a drop or reordering fails here.
            EXPECT_EQ(record.sequence, c.first + i);
            EXPECT_GE(record.utcNanos, before);
            EXPECT_LE(record.utcNanos, after);
            // Gravity dominates: the specific force of a ship at sea stays near 1 g.
            const double g =
                std::sqrt(record.accel[0] * record.accel[0] + record.accel[1] * record.accel[1] +
                          record.accel[2] * record.accel[2]);
            EXPECT_NEAR(g, 9.81, 1.0);
            // Bounds the first component of the angular rate.
            EXPECT_LT(std::fabs(record.rates[0]), 0.2);  // rad/s
        }
    }
}

TEST(ImuSimProgram, PacesToTheRequestedRate) {
    LoopbackSocket sink;
    const testsupport::ProgramRun run = RunProgram(
        IMU_SIM_PATH, {"--rate", "200", "--count", "41", "--to", sink.Target(), "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto datagrams = Drain(sink);
    ASSERT_EQ(datagrams.size(), 41u);
    imurecord::Record first, last;
    // The decode status is not checked here; SendsDecodableNumberedRecords covers decoding.
    Decode(datagrams.front(), &first);
    Decode(datagrams.back(), &last);
    // 40 intervals of 5 ms; a loaded machine may only stretch it, never compress it.
    EXPECT_GE(last.utcNanos - first.utcNanos, 195000000);
}

TEST(ImuSimProgram, RejectsBadArguments) {
    const std::vector<std::vector<std::string>> cases = {
        {"--size", "51"},
        {"--size", "65508"},
        {"--size", "1k"},
        {"--rate", "-5"},
        {"--count", "0"},
        {"--duration", "0"},
        {"--to", "nohost:5"},
        {"--to", "127.0.0.1"},
        {"--to", "127.0.0.1:0"},
        {"--to", "127.0.0.1:70000"},
        {"--batch", "0"},
        {"--whatever"},
        {"--count"},
    };
    for (const auto& args : cases) {
        const testsupport::ProgramRun run = RunProgram(IMU_SIM_PATH, args);
        EXPECT_EQ(run.exitCode, 2) << args[0] << ": " << run.output;
        // The error message must name the program.
        EXPECT_NE(run.output.find("imu-sim: "), std::string::npos) << run.output;
    }
    EXPECT_EQ(RunProgram(IMU_SIM_PATH, {"--help"}).exitCode, 0);
}

}  // namespace
