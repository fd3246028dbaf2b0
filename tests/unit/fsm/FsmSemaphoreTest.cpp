// CFsmSemaphore: every unit released is taken once, however the releases of several threads
// (single and batched) interleave with the one waiting thread; the waiter sleeps when the
// count is 0, a release wakes it, and it takes all the units there are at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fsm/FsmSemaphore.h"

namespace {

TEST(FsmSemaphore, EveryUnitReleasedIsTakenOnceUnderConcurrentReleases) {
    CFsmSemaphore semaphore;
    constexpr int kThreads = 3;
    constexpr int kPerThread = 20000;  // units per releasing thread
    std::atomic<int> taken{0};
    std::thread waiter([&] {
        while (taken.load(std::memory_order_relaxed) < kThreads * kPerThread) {
            taken.fetch_add(semaphore.AcquireAll(), std::memory_order_relaxed);
        }
    });
    std::vector<std::thread> releasers;
    for (int t = 0; t < kThreads; ++t) {
        // Thread 0 releases one unit at a time, the others in batches of 1, 2, 3, ...
        releasers.emplace_back([&semaphore, t] {
            int released = 0;
            for (int i = 0; released < kPerThread; ++i) {
                const int units = t == 0 ? 1 : std::min(i % 64 + 1, kPerThread - released);
                if (units == 1)
                    semaphore.Release();
                else
                    semaphore.Release(units);
                released += units;
                if (i % 200 == 0)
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
    std::atomic<int> acquires{0};
    std::thread waiter([&] {
        for (int i = 0; i < 2; ++i) {
            taken.fetch_add(semaphore.AcquireAll());
            acquires.fetch_add(1);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(acquires.load(), 0);
    semaphore.Release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (acquires.load() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(acquires.load(), 1);
    EXPECT_EQ(taken.load(), 1);
    semaphore.Release(0);  // adds nothing: the waiter sleeps on
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(acquires.load(), 1);
    semaphore.Release(3);
    waiter.join();
    EXPECT_EQ(taken.load(), 4);
}

TEST(FsmSemaphore, AcquireAllTakesEveryUnitReleasedSoFarAtOnce) {
    CFsmSemaphore semaphore;
    semaphore.Release();
    semaphore.Release(16);
    semaphore.Release(0);
    semaphore.Release(64);
    EXPECT_EQ(semaphore.AcquireAll(), 81);
    semaphore.Release(2);
    EXPECT_EQ(semaphore.AcquireAll(), 2);
}

}  // namespace
