// UdpReceiver under a burst bigger than the kernel's receive buffer: every datagram is either
// delivered, in order, or counted as a kernel drop, and the drop handler is told the count.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "Loopback.h"
#include "Polling.h"
#include "ReceiverHarness.h"
#include "net/UdpReceiver.h"

namespace {

TEST(UdpReceiverDrops, EveryDatagramIsDeliveredInOrderOrCountedAsAKernelDrop) {
    boost::asio::io_context io;
    UdpReceiver receiver(io);
    std::mutex mutex;
    std::vector<uint32_t> delivered;
    std::atomic<uint64_t> told{0};
    std::atomic<uint64_t> located{0};  // the drops told just before the datagrams that followed
    receiver.SetDatagramHandler([&](const UdpReceiver::Datagram* batch, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            uint32_t index = 0;
            if (batch[i].size >= sizeof index)
                std::memcpy(&index, batch[i].data, sizeof index);
            located += batch[i].kernelDropsBefore;
            std::lock_guard<std::mutex> lock(mutex);
            delivered.push_back(index);
        }
    });
    receiver.SetDropHandler([&](std::uint64_t total) { told = total; });
    ASSERT_TRUE(receiver.Listen(0));

    // Nobody receives yet: 1200 datagrams of 60,000 bytes overrun even a forced 32 MB buffer.
    testsupport::LoopbackSocket sender;
    constexpr uint32_t kSent = 1200;
    std::string datagram(60000, 'd');
    for (uint32_t index = 0; index < kSent; ++index) {
        std::memcpy(datagram.data(), &index, sizeof index);
        ASSERT_TRUE(sender.Send(receiver.LocalPort(), datagram));
    }
    auto thread = std::make_unique<nettest::IoThread>(io);
    ASSERT_TRUE(testsupport::WaitFor([&] { return told.load() > 0; }));
    const auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered.size();
    };
    ASSERT_TRUE(testsupport::WaitFor([&] { return count() + receiver.KernelDrops() == kSent; }))
        << count() << " delivered, " << receiver.KernelDrops() << " dropped";
    EXPECT_EQ(told.load(), receiver.KernelDrops());
    receiver.Close();
    thread.reset();
    EXPECT_EQ(count() + receiver.KernelDrops(), kSent);
    for (std::size_t i = 1; i < delivered.size(); ++i)
        ASSERT_LT(delivered[i - 1], delivered[i]) << "at " << i;
    // Drops before the last delivered datagram are located at the datagram after them: the
    // gaps in the delivered indexes.
    uint64_t gaps = delivered.empty() ? 0 : delivered.front();
    for (std::size_t i = 1; i < delivered.size(); ++i)
        gaps += delivered[i] - delivered[i - 1] - 1;
    EXPECT_EQ(located.load(), gaps);
}

TEST(UdpReceiverBurst, DatagramsLeftAtTheBurstLimitComeWithoutFurtherArrivals) {
    for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, UdpReceiver::kBurst}) {
        boost::asio::io_context io;
        UdpReceiver receiver(io);
        receiver.SetBurstLimit(limit);
        std::mutex mutex;
        std::vector<uint32_t> delivered;
        receiver.SetDatagramHandler(
            nettest::EachDatagram([&](const unsigned char* buffer, std::uint64_t count) {
                uint32_t index = 0;
                if (count == sizeof index)
                    std::memcpy(&index, buffer, sizeof index);
                std::lock_guard<std::mutex> lock(mutex);
                delivered.push_back(index);
            }));
        ASSERT_TRUE(receiver.Listen(0));
        // All queued before the io_context runs: one readiness event for the lot.
        testsupport::LoopbackSocket sender;
        constexpr uint32_t kSent = 600;
        for (uint32_t index = 0; index < kSent; ++index) {
            std::string datagram(sizeof index, '\0');
            std::memcpy(datagram.data(), &index, sizeof index);
            ASSERT_TRUE(sender.Send(receiver.LocalPort(), datagram));
        }
        nettest::IoThread thread(io);
        ASSERT_TRUE(testsupport::WaitFor([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return delivered.size() == kSent;
        })) << "limit "
            << limit << ": " << delivered.size();
        std::lock_guard<std::mutex> lock(mutex);
        for (uint32_t i = 0; i < kSent; ++i)
            ASSERT_EQ(delivered[i], i) << "limit " << limit;
    }
}

}  // namespace
