// End-to-end: who may speak to the process. With DEDUZODAD_IMU_FROM and DEDUZODAD_COMMANDS_FROM
// set, datagrams and commands from other senders (here 127.0.0.2 against 127.0.0.1) are kept out,
// counted and told; a list that cannot be read stops the start with an error naming it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DeduFixture.h"
#include "Files.h"
#include "Polling.h"

using testsupport::ReadFile;
using testsupport::WaitFor;

namespace {

// A UDP socket bound to `address` (a loopback address) on a port the system picks.
class SocketOn {
  public:
    // If socket fails, fd_ stays negative and bound_ stays false, so every later call fails
    // quietly instead of throwing.
    explicit SocketOn(const char* address) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // sin_port stays zero, so bind picks a free port, and getsockname then reads back which
        // one it was.
        inet_pton(AF_INET, address, &local.sin_addr);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        socklen_t length = sizeof local;
        // port_ stays 0 when the bind or the lookup failed.
        if (bound_ && getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            port_ = ntohs(local.sin_port);
    }
    ~SocketOn() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Send(uint16_t port, const std::string& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                      sizeof to) == static_cast<ssize_t>(bytes.size());
    }
    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }

  private:
    int fd_;
    bool bound_ = false;
    uint16_t port_ = 0;
};

// The IMU filter is given as a plain address and the command filter as a /32 network. Both admit
// only 127.0.0.1.
TEST_F(DeduTest, OnlyTheAllowedSenderIsRecordedAndObeyed) {
    MakeSuite();
    LaunchReady({{"DEDUZODAD_IMU_FROM", "127.0.0.1"}, {"DEDUZODAD_COMMANDS_FROM", "127.0.0.1/32"}});
    SocketOn foreign("127.0.0.2");
    ASSERT_TRUE(foreign.bound());
    const std::string dir = Path("filtered");
    StartLogging(dir, "f.imu", "10");

    std::string expected;
    // Each allowed datagram is followed by a foreign one. expected collects only the allowed ones,
    // so any foreign byte in the file breaks the match.
    for (int i = 0; i < 20; ++i) {
        const std::string mine = "allowed " + std::to_string(i) + ";";
        ASSERT_TRUE(SendData(mine));
        expected += mine;
        ASSERT_TRUE(foreign.Send(dataPort_, "FOREIGN " + std::to_string(i) + ";"));
    }
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir + "/f.imu") == expected; }, kTimeout))
        << ReadFile(dir + "/f.imu") << "\n"
        << Trace();
    const std::string source = "127.0.0.2:" + std::to_string(foreign.port());
    // This first warning reports a single ignored datagram. The whole count of 20 is checked after
    // Terminate.
    EXPECT_TRUE(WaitTrace("WARNING: datagrams from " + source + " ignored: 1 since ")) << Trace();

    // A stop from the foreign sender is kept out; the allowed one's is obeyed.
    ASSERT_TRUE(foreign.Send(kCommandPort, "$QORVA,177,\n\r"));
    ASSERT_TRUE(WaitTrace("WARNING: command sentences from " + source + " ignored: 1 since "))
        << Trace();
    // No stop job ran after the foreign stop command. StopLogging then sends the stop from the
    // allowed sender.
    EXPECT_EQ(TraceCount("Job: JobStopLogging"), 0u);
    StopLogging();
    Terminate();
    // The file is read again after exit, so nothing foreign was written late.
    EXPECT_EQ(ReadFile(dir + "/f.imu"), expected);
    // The totals since start are told exactly once, at exit: 20 datagrams and 1 command from the
    // one foreign source.
    EXPECT_EQ(TraceCount("WARNING: datagrams from " + source + " ignored since start: 20"), 1u)
        << Trace();
    EXPECT_EQ(TraceCount("WARNING: command sentences from " + source + " ignored since start: 1"),
              1u)
        << Trace();
}

class DeduBadFilterTest
    : public DeduTest,
      public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(DeduBadFilterTest, ALaunchWithAnUnreadableListStopsWithTheError) {
    MakeSuite();
    // Only the bad variable is set. The launch must fail before any job runs.
    Launch({"-debug", "31"}, {{GetParam().first, GetParam().second}});
    const std::optional<int> status = process_.WaitExit(kTimeout);
    ASSERT_TRUE(status.has_value()) << Trace();
    // WIFEXITED rules out a death by signal. Exit code 2 is the one a rejected filter must give.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << *status;
    EXPECT_NE(Trace().find(std::string("ERROR: ") + GetParam().first + ": \""), std::string::npos)
        << Trace();
    EXPECT_EQ(TraceCount("Job: InitJob"), 0u) << "started with a filter it could not read";
}

// There are three bad lists: an address with only three parts, a network with port 0, and a list
// with a name in place of an address.
INSTANTIATE_TEST_SUITE_P(Filters, DeduBadFilterTest,
                         ::testing::Values(std::make_pair("DEDUZODAD_IMU_FROM", "192.168.1"),
                                           std::make_pair("DEDUZODAD_IMU_FROM", "10.0.0.0/24:0"),
                                           std::make_pair("DEDUZODAD_COMMANDS_FROM",
                                                          "127.0.0.1,controller")),
                         [](const auto& testCase) {
                             // The names follow the index order of Values, so reordering the cases
                             // renames the tests.
                             return std::string(testCase.index == 0   ? "imuNoHost"
                                                : testCase.index == 1 ? "imuPortZero"
                                                                      : "commandsName");
                         });

}  // namespace
