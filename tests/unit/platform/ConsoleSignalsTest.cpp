// SIGINT and SIGTERM reach the handler on the waiting thread, as often as they come.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "Polling.h"
#include "platform/ConsoleSignals.h"
#include "platform/Thread.h"

namespace {

// Each kill waits for its count before the next is sent, because two pending instances of the same
// standard signal merge into one delivery; the exact counts at the end then show that no signal
// was delivered twice.
TEST(ConsoleSignals, DeliversEachSignalToTheHandlerThread) {
    platform::BlockConsoleSignals();
    // Static, so the captureless lambda handed to StartConsoleSignalThread can reach the counters
    // and the thread id without capturing them.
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
    ASSERT_TRUE(testsupport::WaitFor([] { return interrupts >= 1; }));
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(testsupport::WaitFor([] { return terminations >= 1; }));
    kill(getpid(), SIGINT);
    ASSERT_TRUE(testsupport::WaitFor([] { return interrupts >= 2; }));
    EXPECT_EQ(interrupts, 2);
    EXPECT_EQ(terminations, 1);
    // The handler must run on a thread other than the one that called kill.
    EXPECT_NE(handlerThread, platform::CurrentThreadId());
}

}  // namespace
