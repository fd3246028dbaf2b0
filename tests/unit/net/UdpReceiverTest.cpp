// UdpReceiver over real UDP on loopback: the texts of Listen and Restart, datagrams of every
// size with their sender and receive time, restart on a new port, failures that leave the process
// running, the end of the receive loop once closed, and no allocation per datagram on the network
// thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "AllocationCount.h"
#include "Loopback.h"
#include "Polling.h"
#include "ReceiverHarness.h"
#include "RecordingMachine.h"
#include "RunProgram.h"
#include "StderrCapture.h"
#include "fsm/SignalNumbers.h"
#include "net/CommandDecoder.h"
#include "net/UdpReceiver.h"

namespace {

using nettest::IoThread;
using testsupport::LoopbackSocket;
using Texts = std::vector<std::string>;

// A receiver wired to a Record, as InitJob wires the two receivers of the process.
class UdpReceiverTest : public ::testing::Test {
  protected:
    UdpReceiverTest() {
        receiver_.SetTextHandler([this](std::string text) { record_.AddText(std::move(text)); });
        receiver_.SetDatagramHandler(
            nettest::EachDatagram([this](const unsigned char* buffer, std::uint64_t count) {
                record_.AddDatagram(buffer, count);
            }));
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
    const uint16_t port = testsupport::FreeUdpPort();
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
        ASSERT_TRUE(sender_.Send(port, datagram));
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
    ASSERT_TRUE(sender_.Send(port, "picked"));
    ASSERT_TRUE(record_.WaitForDatagrams(1));
}

// The kernel's own figure for the socket bound to `port`: the "rb" of `ss -m`, which is twice
// the size granted (the kernel's bookkeeping share); 0 when ss does not tell it.
long KernelReceiveBuffer(uint16_t port) {
    const std::string output =
        testsupport::RunShell("ss -H -u -a -n -m 'sport = :" + std::to_string(port) +
                              "' 2>/dev/null")
            .output;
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
    ASSERT_TRUE(sender_.Send(receiver_.LocalPort(), ""));
    ASSERT_TRUE(sender_.Send(receiver_.LocalPort(), "after"));
    ASSERT_TRUE(record_.WaitForDatagrams(1));
    EXPECT_EQ(record_.Datagrams(), std::vector<std::string>{"after"});
}

TEST_F(UdpReceiverTest, RestartOnANewPortLeavesTheOldOneDeaf) {
    ASSERT_TRUE(receiver_.Listen(0));
    const uint16_t oldPort = receiver_.LocalPort();
    StartIoThread();
    ASSERT_TRUE(sender_.Send(oldPort, "before"));
    ASSERT_TRUE(record_.WaitForDatagrams(1));

    // What RestartDataReceiver does, from another thread while the network thread runs.
    record_.ClearTexts();
    const uint16_t newPort = testsupport::FreeUdpPort();
    receiver_.Close();
    receiver_.Restart(newPort);
    EXPECT_EQ(receiver_.LocalPort(), newPort);
    const Texts texts = record_.Texts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(Texts(texts.begin(), texts.begin() + 4), ListenTexts(newPort, "Logging starting"));

    ASSERT_TRUE(sender_.Send(oldPort, "to the old port"));
    ASSERT_TRUE(sender_.Send(newPort, "to the new port"));
    ASSERT_TRUE(record_.WaitForDatagrams(2));
    ASSERT_TRUE(sender_.Send(newPort, "again"));
    ASSERT_TRUE(record_.WaitForDatagrams(3));
    EXPECT_EQ(record_.Datagrams(),
              (std::vector<std::string>{"before", "to the new port", "again"}));
}

TEST_F(UdpReceiverTest, RestartsAsOftenAsAsked) {
    StartIoThread();
    for (int round = 0; round < 3; ++round) {
        const uint16_t port = testsupport::FreeUdpPort();
        receiver_.Close();
        ASSERT_TRUE(receiver_.Restart(port));
        ASSERT_EQ(receiver_.LocalPort(), port);
        ASSERT_TRUE(sender_.Send(port, "round " + std::to_string(round)));
        ASSERT_TRUE(record_.WaitForDatagrams(round + 1));
    }
    EXPECT_EQ(record_.Datagrams(), (std::vector<std::string>{"round 0", "round 1", "round 2"}));
}

TEST_F(UdpReceiverTest, PortInUseIsReportedAndTheProcessRunsOn) {
    LoopbackSocket holder;  // bound without SO_REUSEADDR: the port is not to be shared
    testsupport::StderrCapture captured;
    const bool listening = receiver_.Listen(holder.Port());
    const std::string errorOutput = captured.Stop();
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

    // A restart fails the same way on a port in use.
    record_.ClearTexts();
    receiver_.Restart(holder.Port());
    texts = record_.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), expected);

    // A later restart on a free port works.
    StartIoThread();
    const uint16_t port = testsupport::FreeUdpPort();
    receiver_.Restart(port);
    ASSERT_TRUE(sender_.Send(port, "heard"));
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
    ASSERT_TRUE(sender_.Send(oldPort, "first"));
    ASSERT_TRUE(testsupport::WaitFor([&] {
        io_.poll_one();
        io_.restart();
        return record_.Datagrams().size() == 1;
    }));
    ASSERT_TRUE(Settles(io_));

    receiver_.Close();
    EXPECT_TRUE(Settles(io_)) << "the receive loop goes on after Close";

    const uint16_t newPort = testsupport::FreeUdpPort();
    receiver_.Restart(newPort);
    EXPECT_TRUE(Settles(io_));
    ASSERT_TRUE(sender_.Send(oldPort, "old"));
    ASSERT_TRUE(sender_.Send(newPort, "new"));
    ASSERT_TRUE(testsupport::WaitFor([&] {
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
    const uint16_t newPort = testsupport::FreeUdpPort();
    receiver_.Restart(newPort);
    EXPECT_TRUE(Settles(io_));
    ASSERT_TRUE(sender_.Send(newPort, "new"));
    ASSERT_TRUE(testsupport::WaitFor([&] {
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
    receiver_.SetDatagramHandler(
        nettest::EachDatagram([&](const unsigned char* buffer, std::uint64_t count) {
            intact = intact && count == 1000 && buffer[0] == buffer[count - 1];
            delivered.fetch_add(1);
        }));
    ASSERT_TRUE(receiver_.Listen(0));
    thread_ = std::make_unique<IoThread>(io_, [] { nettest::CountAllocationsOnThisThread(); });

    const auto send = [&](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            ASSERT_TRUE(sender_.Send(receiver_.LocalPort(), std::string(1000, char(i))));
        }
    };
    send(0, 50);  // warms up Asio's recycled operation memory
    ASSERT_TRUE(testsupport::WaitFor([&] { return delivered == 50; }));
    const long before = nettest::CountedAllocations();
    send(50, 2000);
    ASSERT_TRUE(testsupport::WaitFor([&] { return delivered == 2050; }));
    EXPECT_EQ(nettest::CountedAllocations() - before, 0);
    EXPECT_TRUE(intact);
}

TEST_F(UdpReceiverTest, CommandReceiverTurnsEveryDatagramIntoASignal) {
    nettest::RecordingMachine machine;
    receiver_.SetDatagramHandler(
        nettest::EachDatagram([&machine](const unsigned char* buffer, std::uint64_t count) {
            machine.Input(MakeCommandSignal(&machine, buffer, count), true);
        }));
    ASSERT_TRUE(receiver_.Listen(0));
    StartIoThread();
    const std::vector<std::string> sent = {
        "$QORVA",           "$QORVA,,\n\r", "$QORVA,x\n\r",           "$QORVA,7001,\n\r",
        "$QORVA,6101,\n\r", "IMU",          "$QORVA,99999999999\n\r", "$QORVA,24,\n\r"};
    for (const auto& datagram : sent) {
        ASSERT_TRUE(sender_.Send(receiver_.LocalPort(), datagram));
    }
    ASSERT_TRUE(testsupport::WaitFor([&] { return machine.Signals().size() == sent.size(); }));
    const auto signals = machine.Signals();
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) {
        EXPECT_EQ(signals[i].number, sig::UNKNOWN) << sent[i];
        EXPECT_EQ(signals[i].data, sent[i]);
    }
    EXPECT_EQ(signals.back().number, sig::QORVA_24);
    EXPECT_EQ(signals.back().data, "$QORVA,24,\n\r");
}

TEST_F(UdpReceiverTest, ThrowingHandlerIsReportedAndReceivingGoesOn) {
    receiver_.SetDatagramHandler(
        nettest::EachDatagram([this](const unsigned char* buffer, std::uint64_t count) {
            if (buffer[0] == 'b') {
                throw std::bad_alloc();
            }
            record_.AddDatagram(buffer, count);
        }));
    ASSERT_TRUE(receiver_.Listen(0));
    StartIoThread();
    // A throw ends the handler's call, which has the datagrams of one receive call: the next
    // datagram is sent once the failure is told.
    ASSERT_TRUE(sender_.Send(receiver_.LocalPort(), "boom"));
    ASSERT_TRUE(testsupport::WaitFor([&] {
        return !record_.Texts().empty() &&
               record_.Texts().back() == "ERROR: datagram handler failed: std::bad_alloc";
    }));
    ASSERT_TRUE(sender_.Send(receiver_.LocalPort(), "fine"));
    ASSERT_TRUE(record_.WaitForDatagrams(1));
    EXPECT_EQ(record_.Datagrams(), std::vector<std::string>{"fine"});
    EXPECT_EQ(record_.Texts().back(), "ERROR: datagram handler failed: std::bad_alloc");
}

// Each datagram comes with its sender and the kernel's receive time.
TEST_F(UdpReceiverTest, DatagramsComeWithSenderAndKernelReceiveTime) {
    std::mutex mutex;
    std::vector<UdpReceiver::Datagram> seen;
    receiver_.SetDatagramHandler([&](const UdpReceiver::Datagram* batch, std::size_t count) {
        std::lock_guard<std::mutex> lock(mutex);
        for (std::size_t i = 0; i < count; ++i) {
            seen.push_back(batch[i]);
            seen.back().data = nullptr;  // valid during the call only
        }
    });
    ASSERT_TRUE(receiver_.Listen(0));
    StartIoThread();
    timespec before{};
    clock_gettime(CLOCK_REALTIME, &before);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sender_.Send(receiver_.LocalPort(), "datagram " + std::to_string(i)));
    ASSERT_TRUE(testsupport::WaitFor([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size() == 3;
    }));
    timespec after{};
    clock_gettime(CLOCK_REALTIME, &after);
    const auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    std::lock_guard<std::mutex> lock(mutex);
    for (const UdpReceiver::Datagram& datagram : seen) {
        EXPECT_EQ(datagram.senderAddress, htonl(INADDR_LOOPBACK));
        EXPECT_EQ(datagram.senderPort, sender_.Port());
        EXPECT_GE(datagram.receiveNs, ns(before));
        EXPECT_LE(datagram.receiveNs, ns(after));
        EXPECT_EQ(datagram.kernelDropsBefore, 0u);
        EXPECT_EQ(datagram.size, 10u);
    }
}

}  // namespace
