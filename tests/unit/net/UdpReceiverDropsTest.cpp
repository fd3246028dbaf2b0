// UdpReceiver under a burst bigger than the kernel's receive buffer: every datagram is either
// delivered, in order, or counted as a kernel drop, and the drop handler is told the count.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "UdpTestSupport.h"
#include "net/UdpReceiver.h"

namespace {

TEST(UdpReceiverDrops, EveryDatagramIsDeliveredInOrderOrCountedAsAKernelDrop) {
    boost::asio::io_context io;
    UdpReceiver receiver(io);
    std::mutex mutex;
    std::vector<uint32_t> delivered;
    std::atomic<uint64_t> told{0};
    receiver.SetDatagramHandler([&](const unsigned char* buffer, std::uint64_t count) {
        uint32_t index = 0;
        if (count >= sizeof index)
            std::memcpy(&index, buffer, sizeof index);
        std::lock_guard<std::mutex> lock(mutex);
        delivered.push_back(index);
    });
    receiver.SetDropHandler([&](std::uint64_t total) { told = total; });
    ASSERT_TRUE(receiver.Listen(0));

    // Nobody receives yet: 1200 datagrams of 60,000 bytes overrun even a forced 32 MB buffer.
    nettest::LoopbackSocket sender;
    constexpr uint32_t kSent = 1200;
    std::string datagram(60000, 'd');
    for (uint32_t index = 0; index < kSent; ++index) {
        std::memcpy(datagram.data(), &index, sizeof index);
        ASSERT_TRUE(sender.SendTo(receiver.LocalPort(), datagram));
    }
    auto thread = std::make_unique<nettest::IoThread>(io);
    ASSERT_TRUE(nettest::WaitFor([&] { return told.load() > 0; }));
    const auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered.size();
    };
    ASSERT_TRUE(nettest::WaitFor([&] { return count() + receiver.KernelDrops() == kSent; }))
        << count() << " delivered, " << receiver.KernelDrops() << " dropped";
    EXPECT_EQ(told.load(), receiver.KernelDrops());
    receiver.Close();
    thread.reset();
    EXPECT_EQ(count() + receiver.KernelDrops(), kSent);
    for (std::size_t i = 1; i < delivered.size(); ++i)
        ASSERT_LT(delivered[i - 1], delivered[i]) << "at " << i;
}

TEST(UdpReceiverBurst, DatagramsLeftAtTheBurstLimitComeWithoutFurtherArrivals) {
    for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, UdpReceiver::kBurst}) {
        boost::asio::io_context io;
        UdpReceiver receiver(io);
        receiver.SetBurstLimit(limit);
        std::mutex mutex;
        std::vector<uint32_t> delivered;
        receiver.SetDatagramHandler([&](const unsigned char* buffer, std::uint64_t count) {
            uint32_t index = 0;
            if (count == sizeof index)
                std::memcpy(&index, buffer, sizeof index);
            std::lock_guard<std::mutex> lock(mutex);
            delivered.push_back(index);
        });
        ASSERT_TRUE(receiver.Listen(0));
        // All queued before the io_context runs: one readiness event for the lot.
        nettest::LoopbackSocket sender;
        constexpr uint32_t kSent = 600;
        for (uint32_t index = 0; index < kSent; ++index) {
            std::string datagram(sizeof index, '\0');
            std::memcpy(datagram.data(), &index, sizeof index);
            ASSERT_TRUE(sender.SendTo(receiver.LocalPort(), datagram));
        }
        nettest::IoThread thread(io);
        ASSERT_TRUE(nettest::WaitFor([&] {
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
