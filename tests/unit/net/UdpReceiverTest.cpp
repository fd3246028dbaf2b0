// UdpReceiver over real UDP on loopback: the texts of both forms of Listen, datagrams of every
// size, restart on a new port, failures that leave the process running, the end of the receive
// loop once closed, and no allocation per datagram on the network thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "AllocationCount.h"
#include "RecordingMachine.h"
#include "UdpTestSupport.h"
#include "fsm/SignalNumbers.h"
#include "net/CommandDecoder.h"
#include "net/UdpReceiver.h"

namespace {

using nettest::IoThread;
using nettest::LoopbackSocket;
using Texts = std::vector<std::string>;

// A receiver wired to a Record, as InitJob wires the two receivers of the process.
class UdpReceiverTest : public ::testing::Test {
  protected:
    UdpReceiverTest() {
        receiver_.SetTextHandler([this](std::string text) { record_.AddText(std::move(text)); });
        receiver_.SetDatagramHandler([this](const unsigned char* buffer, std::uint64_t count) {
            record_.AddDatagram(buffer, count);
        });
    }
    ~UdpReceiverTest() override { thread_.reset(); }  // before the receiver goes

    void StartIoThread() { thread_ = std::make_unique<IoThread>(io_); }

    // The texts of a successful Listen up to the start text; the buffer text follows.
    static Texts ListenTexts(uint16_t port, const char* startText) {
        return {"Set reuse_address to true", "Bind to input port " + std::to_string(port),
                "Bound to input port", startText};
    }

    boost::asio::io_context io_;
    nettest::Record record_;
    UdpReceiver receiver_{io_};
    LoopbackSocket sender_;
    std::unique_ptr<IoThread> thread_;
};

TEST_F(UdpReceiverTest, PortFormTracesItsStepsAndHearsDatagramsWhole) {
    const uint16_t port = nettest::FreePort();
    ASSERT_TRUE(receiver_.Listen(port));
    ASSERT_EQ(receiver_.LocalPort(), port);
    StartIoThread();

    const std::string largest(65'507, '\0');
    std::string pattern = largest;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        pattern[i] = static_cast<char>(i * 7 + 3);
    }
    const std::vector<std::string> sent = {"IMU-1", std::string("\0\x01\xff", 3), pattern, "IMU-2"};
    for (const auto& datagram : sent) {
        ASSERT_TRUE(sender_.SendTo(port, datagram));
    }
    ASSERT_TRUE(record_.WaitForDatagrams(sent.size()));
    EXPECT_EQ(record_.Datagrams(), sent);

    Texts texts = record_.Texts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(Texts(texts.begin(), texts.begin() + 4), ListenTexts(port, "UDP receive starting"));
}

// A process name without a registry row gives command port 0.
TEST_F(UdpReceiverTest, PortZeroLetsTheSystemPickAPort) {
    ASSERT_TRUE(receiver_.Listen(0));
    const uint16_t port = receiver_.LocalPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(record_.Texts()[1], "Bind to input port 0");
    StartIoThread();
    ASSERT_TRUE(sender_.SendTo(port, "picked"));
    ASSERT_TRUE(record_.WaitForDatagrams(1));
}

// The kernel's own figure for the socket bound to `port`: the "rb" of `ss -m`, which is twice
// the size granted (the kernel's bookkeeping share); 0 when ss does not tell it.
long KernelReceiveBuffer(uint16_t port) {
    const std::string command =
        "ss -H -u -a -n -m 'sport = :" + std::to_string(port) + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return 0;
    std::string output;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr)
        output += chunk;
    pclose(pipe);
    const auto at = output.find(",rb");
    return at == std::string::npos ? 0 : std::atol(output.c_str() + at + 3);
}

bool HasNetAdmin() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> 12 & 1) != 0;  // CAP_NET_ADMIN
    }
    return false;
}

// Run with and without CAP_NET_ADMIN (ctest runs it once more with the capability dropped).
TEST_F(UdpReceiverTest, ReportsTheReceiveBufferSizeTheKernelGives) {
    ASSERT_TRUE(receiver_.Listen(0));
    const Texts texts = record_.Texts();
    ASSERT_EQ(texts.size(), 5u);
    const std::string& report = texts[4];
    const auto at = report.find("UDP receive buffer is ");
    ASSERT_NE(at, std::string::npos) << report;
    const long granted = std::atol(report.c_str() + at + 22);

    const long kernel = KernelReceiveBuffer(receiver_.LocalPort());
    ASSERT_GT(kernel, 0) << "ss -m tells no receive buffer";
    EXPECT_EQ(granted, kernel / 2) << report;
    long limit = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> limit;
    const long asked = UdpReceiver::kReceiveBufferRequest;
    EXPECT_EQ(granted, HasNetAdmin() ? asked : std::min(limit, asked)) << report;
    // A warning only when the size is really below what was asked.
    EXPECT_EQ(report.rfind("WARNING: ", 0) == 0, granted < asked) << report;
}

TEST_F(UdpReceiverTest, ZeroByteDatagramDeliversNothingAndReceivingGoesOn) {
    ASSERT_TRUE(receiver_.Listen(0));
    StartIoThread();
    ASSERT_TRUE(sender_.SendTo(receiver_.LocalPort(), ""));
    ASSERT_TRUE(sender_.SendTo(receiver_.LocalPort(), "after"));
    ASSERT_TRUE(record_.WaitForDatagrams(1));
    EXPECT_EQ(record_.Datagrams(), std::vector<std::string>{"after"});
}

TEST_F(UdpReceiverTest, RestartOnANewPortLeavesTheOldOneDeaf) {
    ASSERT_TRUE(receiver_.Listen(0));
    const uint16_t oldPort = receiver_.LocalPort();
    StartIoThread();
    ASSERT_TRUE(sender_.SendTo(oldPort, "before"));
    ASSERT_TRUE(record_.WaitForDatagrams(1));

    // What RestartDataReceiver does, from another thread while the network thread runs.
    record_.ClearTexts();
    const uint16_t newPort = nettest::FreePort();
    receiver_.Close();
    receiver_.Listen(":" + std::to_string(newPort), true);
    EXPECT_EQ(receiver_.LocalPort(), newPort);
    const Texts texts = record_.Texts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(Texts(texts.begin(), texts.begin() + 4), ListenTexts(newPort, "Logging starting"));

    ASSERT_TRUE(sender_.SendTo(oldPort, "to the old port"));
    ASSERT_TRUE(sender_.SendTo(newPort, "to the new port"));
    ASSERT_TRUE(record_.WaitForDatagrams(2));
    ASSERT_TRUE(sender_.SendTo(newPort, "again"));
    ASSERT_TRUE(record_.WaitForDatagrams(3));
    EXPECT_EQ(record_.Datagrams(),
              (std::vector<std::string>{"before", "to the new port", "again"}));
}

TEST_F(UdpReceiverTest, TextFormTrimsThePortAndReopensAsOften) {
    StartIoThread();
    for (int round = 0; round < 3; ++round) {
        const uint16_t port = nettest::FreePort();
        receiver_.Close();
        receiver_.Listen(" : " + std::to_string(port) + " ", true);
        ASSERT_EQ(receiver_.LocalPort(), port);
        ASSERT_TRUE(sender_.SendTo(port, "round " + std::to_string(round)));
        ASSERT_TRUE(record_.WaitForDatagrams(round + 1));
    }
    EXPECT_EQ(record_.Datagrams(), (std::vector<std::string>{"round 0", "round 1", "round 2"}));
}

struct BadAddress {
    const char* what;
    std::string address;
    Texts texts;  // all the texts Listen gives
};

TEST_F(UdpReceiverTest, TextFormReportsABadPortAndStaysDeaf) {
    const BadAddress cases[] = {
        {"no colon", "3011", {"ERROR: input address \"3011\" has no \":port\" part"}},
        {"no digits",
         ":abc",
         {"Set reuse_address to true", "Bind to input port abc",
          "ERROR: input port \"abc\" is not a number"}},
        {"beyond 32 bits",
         ":99999999999",
         {"Set reuse_address to true", "Bind to input port 99999999999",
          "ERROR: input port \"99999999999\" is out of range"}},
        {"beyond 16 bits",
         ":70000",
         {"Set reuse_address to true", "Bind to input port 70000",
          "ERROR: input port 70000 is not a UDP port (0..65535)"}},
        {"negative",
         ":-1",
         {"Set reuse_address to true", "Bind to input port -1",
          "ERROR: input port -1 is not a UDP port (0..65535)"}},
    };
    for (const BadAddress& c : cases) {
        record_.ClearTexts();
        receiver_.Listen(c.address, true);
        EXPECT_EQ(record_.Texts(), c.texts) << c.what;
        EXPECT_EQ(receiver_.LocalPort(), 0) << c.what;
    }
}

TEST_F(UdpReceiverTest, PortInUseIsReportedAndTheProcessRunsOn) {
    LoopbackSocket holder;  // bound without SO_REUSEADDR: the port is not to be shared
    ::testing::internal::CaptureStderr();
    const bool listening = receiver_.Listen(holder.Port());
    const std::string errorOutput = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(listening);
    EXPECT_EQ(receiver_.LocalPort(), 0);

    const std::string expected = "ERROR: cannot receive on UDP port " +
                                 std::to_string(holder.Port()) + ": bind: Address already in use";
    Texts texts = record_.Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "Set reuse_address to true");
    EXPECT_EQ(texts[1], "Bind to input port " + std::to_string(holder.Port()));
    EXPECT_EQ(texts[2], expected);
    // Said once, through the text handler; the handler's owner decides where it shows.
    EXPECT_EQ(errorOutput, "");

    // The text form fails the same way on a port in use.
    record_.ClearTexts();
    receiver_.Listen(":" + std::to_string(holder.Port()), true);
    texts = record_.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), expected);

    // A later restart on a free port works.
    StartIoThread();
    const uint16_t port = nettest::FreePort();
    receiver_.Listen(":" + std::to_string(port), true);
    ASSERT_TRUE(sender_.SendTo(port, "heard"));
    ASSERT_TRUE(record_.WaitForDatagrams(1));
    EXPECT_EQ(record_.Datagrams(), std::vector<std::string>{"heard"});
}

// Runs ready handlers one at a time; true once none is ready for several rounds in a row.
// A receive loop that cycles on a closed socket always has one ready.
bool Settles(boost::asio::io_context& io) {
    int idleRounds = 0;
    for (int round = 0; round < 1000 && idleRounds < 20; ++round) {
        idleRounds = io.poll_one() == 0 ? idleRounds + 1 : 0;
        if (io.stopped()) {
            io.restart();
        }
    }
    return idleRounds >= 20;
}

TEST_F(UdpReceiverTest, ReceiveLoopEndsOnceClosedAndRestartsOnce) {
    // The io_context is driven by hand here, so each handler run can be counted.
    ASSERT_TRUE(receiver_.Listen(0));
    const uint16_t oldPort = receiver_.LocalPort();
    ASSERT_TRUE(sender_.SendTo(oldPort, "first"));
    ASSERT_TRUE(nettest::WaitFor([&] {
        io_.poll_one();
        io_.restart();
        return record_.Datagrams().size() == 1;
    }));
    ASSERT_TRUE(Settles(io_));

    receiver_.Close();
    EXPECT_TRUE(Settles(io_)) << "the receive loop goes on after Close";

    const uint16_t newPort = nettest::FreePort();
    receiver_.Listen(":" + std::to_string(newPort), true);
    EXPECT_TRUE(Settles(io_));
    ASSERT_TRUE(sender_.SendTo(oldPort, "old"));
    ASSERT_TRUE(sender_.SendTo(newPort, "new"));
    ASSERT_TRUE(nettest::WaitFor([&] {
        io_.poll_one();
        io_.restart();
        return record_.Datagrams().size() == 2;
    }));
    EXPECT_TRUE(Settles(io_));
    EXPECT_EQ(record_.Datagrams(), (std::vector<std::string>{"first", "new"}));
}

TEST_F(UdpReceiverTest, RestartWithoutCloseEndsTheOldLoopToo) {
    ASSERT_TRUE(receiver_.Listen(0));
    ASSERT_TRUE(Settles(io_));
    const uint16_t newPort = nettest::FreePort();
    receiver_.Listen(":" + std::to_string(newPort), true);
    EXPECT_TRUE(Settles(io_));
    ASSERT_TRUE(sender_.SendTo(newPort, "new"));
    ASSERT_TRUE(nettest::WaitFor([&] {
        io_.poll_one();
        io_.restart();
        return record_.Datagrams().size() == 1;
    }));
    EXPECT_TRUE(Settles(io_));
}

TEST_F(UdpReceiverTest, MakesNoAllocationPerDatagram) {
    // The handler stores nothing: this measures the receiver alone.
    std::atomic<long> delivered{0};
    std::atomic<bool> intact{true};
    receiver_.SetDatagramHandler([&](const unsigned char* buffer, std::uint64_t count) {
        intact = intact && count == 1000 && buffer[0] == buffer[count - 1];
        delivered.fetch_add(1);
    });
    ASSERT_TRUE(receiver_.Listen(0));
    thread_ = std::make_unique<IoThread>(io_, [] { nettest::CountAllocationsOnThisThread(); });

    const auto send = [&](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            ASSERT_TRUE(sender_.SendTo(receiver_.LocalPort(), std::string(1000, char(i))));
        }
    };
    send(0, 50);  // warms up Asio's recycled operation memory
    ASSERT_TRUE(nettest::WaitFor([&] { return delivered == 50; }));
    const long before = nettest::CountedAllocations();
    send(50, 2000);
    ASSERT_TRUE(nettest::WaitFor([&] { return delivered == 2050; }));
    EXPECT_EQ(nettest::CountedAllocations() - before, 0);
    EXPECT_TRUE(intact);
}

TEST_F(UdpReceiverTest, CommandReceiverTurnsEveryDatagramIntoASignal) {
    nettest::RecordingMachine machine;
    receiver_.SetDatagramHandler([&machine](const unsigned char* buffer, std::uint64_t count) {
        DecodeCommand(machine, buffer, count);
    });
    ASSERT_TRUE(receiver_.Listen(0));
    StartIoThread();
    const std::vector<std::string> sent = {
        "$QORVA",           "$QORVA,,\n\r", "$QORVA,x\n\r",           "$QORVA,7001,\n\r",
        "$QORVA,6101,\n\r", "IMU",          "$QORVA,99999999999\n\r", "$QORVA,24,\n\r"};
    for (const auto& datagram : sent) {
        ASSERT_TRUE(sender_.SendTo(receiver_.LocalPort(), datagram));
    }
    ASSERT_TRUE(nettest::WaitFor([&] { return machine.Signals().size() == sent.size(); }));
    const auto signals = machine.Signals();
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
        EXPECT_EQ(signals[i].number, sig::UNKNOWN) << sent[i];
        EXPECT_EQ(signals[i].data, sent[i]);
    }
    EXPECT_EQ(signals.back().number, sig::QORVA_24);
    EXPECT_EQ(signals.back().data, "$QORVA,24,\n\r");
}

TEST_F(UdpReceiverTest, ThrowingHandlerIsReportedAndReceivingGoesOn) {
    receiver_.SetDatagramHandler([this](const unsigned char* buffer, std::uint64_t count) {
        if (buffer[0] == 'b') {
            throw std::bad_alloc();
        }
        record_.AddDatagram(buffer, count);
    });
    ASSERT_TRUE(receiver_.Listen(0));
    StartIoThread();
    ASSERT_TRUE(sender_.SendTo(receiver_.LocalPort(), "boom"));
    ASSERT_TRUE(sender_.SendTo(receiver_.LocalPort(), "fine"));
    ASSERT_TRUE(record_.WaitForDatagrams(1));
    EXPECT_EQ(record_.Datagrams(), std::vector<std::string>{"fine"});
    EXPECT_EQ(record_.Texts().back(), "ERROR: datagram handler failed: std::bad_alloc");
}

}  // namespace
