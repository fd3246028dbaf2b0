// SIGINT and SIGTERM reach the handler on the waiting thread, as often as they come.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/ConsoleSignals.h"
#include "platform/Thread.h"

namespace {

TEST(ConsoleSignals, DeliversEachSignalToTheHandlerThread) {
    platform::BlockConsoleSignals();
    static std::atomic<int> interrupts{0};
    static std::atomic<int> terminations{0};
    static std::atomic<uint32_t> handlerThread{0};
    ASSERT_TRUE(platform::StartConsoleSignalThread([](int signalNumber) {
        handlerThread = platform::CurrentThreadId();
        if (signalNumber == SIGINT)
            ++interrupts;
        if (signalNumber == SIGTERM)
            ++terminations;
    }));
    kill(getpid(), SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (interrupts < 1 && std::chrono::steady_clock::now() < deadline)
        platform::SleepMs(5);
    kill(getpid(), SIGTERM);
    while (terminations < 1 && std::chrono::steady_clock::now() < deadline)
        platform::SleepMs(5);
    kill(getpid(), SIGINT);
    while (interrupts < 2 && std::chrono::steady_clock::now() < deadline)
        platform::SleepMs(5);
    EXPECT_EQ(interrupts, 2);
    EXPECT_EQ(terminations, 1);
    EXPECT_NE(handlerThread, platform::CurrentThreadId());
}

}  // namespace
