// CFsmSemaphore: one unit per release, however the releases of several threads interleave with
// the one waiting thread; the waiter sleeps when the count is 0 and a release wakes it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fsm/FsmSemaphore.h"

namespace {

TEST(FsmSemaphore, EveryReleaseIsOneAcquireUnderConcurrentReleases) {
    CFsmSemaphore semaphore;
    constexpr int kThreads = 3;
    constexpr int kPerThread = 20000;
    std::atomic<int> taken{0};
    std::thread waiter([&] {
        for (int i = 0; i < kThreads * kPerThread; ++i) {
            semaphore.Acquire();
            taken.fetch_add(1, std::memory_order_relaxed);
        }
    });
    std::vector<std::thread> releasers;
    for (int t = 0; t < kThreads; ++t) {
        releasers.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                semaphore.Release();
                if (i % 1000 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));  // let it sleep
            }
        });
    }
    for (auto& releaser : releasers)
        releaser.join();
    waiter.join();  // hangs (test timeout) if a wake-up were lost
    EXPECT_EQ(taken.load(), kThreads * kPerThread);
}

TEST(FsmSemaphore, AWaiterSleepsUntilAReleaseAndTakesNoMoreUnitsThanReleased) {
    CFsmSemaphore semaphore;
    std::atomic<int> taken{0};
    std::thread waiter([&] {
        for (int i = 0; i < 2; ++i) {
            semaphore.Acquire();
            taken.fetch_add(1);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(taken.load(), 0);
    semaphore.Release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (taken.load() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(taken.load(), 1);
    semaphore.Release();
    waiter.join();
    EXPECT_EQ(taken.load(), 2);
}

}  // namespace
