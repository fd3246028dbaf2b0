// imu-sim end to end: the real program sends to a real UDP socket on 127.0.0.1 and every datagram
// must decode as a record with the next sequence number, a recent send time and a plausible motion.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "RunTool.h"
#include "tools/imurecord/ImuRecord.h"

namespace {

class LoopbackSocket {
  public:
    LoopbackSocket() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int buffer = 4 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { close(fd_); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    uint16_t Port() const { return port_; }
    std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }

    // Every datagram that arrives until none has come for quietMs.
    std::vector<std::vector<unsigned char>> Drain(int quietMs = 300) {
        std::vector<std::vector<unsigned char>> got;
        std::vector<unsigned char> buffer(65536);
        pollfd p{fd_, POLLIN, 0};
        while (poll(&p, 1, quietMs) > 0) {
            const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
            if (n < 0)
                break;
            got.emplace_back(buffer.begin(), buffer.begin() + n);
        }
        return got;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

int64_t NowNanos() {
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
        const int64_t before = NowNanos();
        const tooltest::ToolRun run = tooltest::RunTool(IMU_SIM_PATH, args);
        const int64_t after = NowNanos();
        SCOPED_TRACE(run.output);
        ASSERT_EQ(run.exitCode, 0);
        EXPECT_NE(run.output.find("sent " + std::to_string(c.count) + " datagrams of " +
                                  std::to_string(c.size) + " bytes"),
                  std::string::npos);

        const auto datagrams = sink.Drain();
        ASSERT_EQ(datagrams.size(), c.count);
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            imurecord::Record record;
            ASSERT_EQ(imurecord::Decode(datagrams[i].data(), datagrams[i].size(), &record),
                      imurecord::DecodeStatus::Ok);
            EXPECT_EQ(datagrams[i].size(), c.size);
            EXPECT_EQ(record.sequence, c.first + i);
            EXPECT_GE(record.utcNanos, before);
            EXPECT_LE(record.utcNanos, after);
            // Gravity dominates: the specific force of a ship at sea stays near 1 g.
            const double g =
                std::sqrt(record.accel[0] * record.accel[0] + record.accel[1] * record.accel[1] +
                          record.accel[2] * record.accel[2]);
            EXPECT_NEAR(g, 9.81, 1.0);
            EXPECT_LT(std::fabs(record.rates[0]), 0.2);  // rad/s
        }
    }
}

TEST(ImuSimProgram, PacesToTheRequestedRate) {
    LoopbackSocket sink;
    const tooltest::ToolRun run = tooltest::RunTool(
        IMU_SIM_PATH, {"--rate", "200", "--count", "41", "--to", sink.Target(), "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const auto datagrams = sink.Drain();
    ASSERT_EQ(datagrams.size(), 41u);
    imurecord::Record first, last;
    imurecord::Decode(datagrams.front().data(), datagrams.front().size(), &first);
    imurecord::Decode(datagrams.back().data(), datagrams.back().size(), &last);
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
        const tooltest::ToolRun run = tooltest::RunTool(IMU_SIM_PATH, args);
        EXPECT_EQ(run.exitCode, 2) << args[0] << ": " << run.output;
        EXPECT_NE(run.output.find("imu-sim: "), std::string::npos) << run.output;
    }
    EXPECT_EQ(tooltest::RunTool(IMU_SIM_PATH, {"--help"}).exitCode, 0);
}

}  // namespace
