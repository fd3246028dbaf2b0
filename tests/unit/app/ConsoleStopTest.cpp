// Console interrupt and termination: the message always, the stop sentence only into an
// attached machine, nothing into one that was detached for shutdown.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "app/ConsoleStop.h"
#include "fsm/FsmBase.h"
#include "fsm/FsmSignal.h"

namespace {

// Records what reaches Input and frees it, as the machine's queue would own it.
class RecordingMachine : public CFsmBase {
  public:
    void Input(CFsmSignal* signal, bool toBack) override {
        auto* hys = static_cast<CHYSSignal*>(signal);
        numbers.push_back(hys->GetSignalNumber());
        data.emplace_back(reinterpret_cast<const char*>(hys->data),
                          static_cast<std::size_t>(hys->dataLength));
        atBack.push_back(toBack);
        hys->FreeData();
        delete hys;
    }
    std::vector<int32_t> numbers;
    std::vector<std::string> data;
    std::vector<bool> atBack;
};

std::string HandleAndCapture(CConsoleStop& stop, int signalNumber) {
    testing::internal::CaptureStdout();
    stop.Handle(signalNumber);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(ConsoleStop, PrintsAndPostsTheStopSentenceOnlyWhileAttached) {
    CConsoleStop stop;
    RecordingMachine machine;
    EXPECT_EQ(HandleAndCapture(stop, SIGINT), "\nCleaning up after ctrl-C\n");
    EXPECT_TRUE(machine.numbers.empty());

    stop.Attach(&machine);
    EXPECT_EQ(HandleAndCapture(stop, SIGTERM), "\nCleaning up after termination by OP system.\n");
    EXPECT_EQ(HandleAndCapture(stop, SIGINT), "\nCleaning up after ctrl-C\n");
    ASSERT_EQ(machine.numbers.size(), 2u);
    EXPECT_EQ(machine.numbers[0], 50024);
    EXPECT_EQ(machine.data[0], "$QORVA,24,\n\r");
    EXPECT_TRUE(machine.atBack[0]);

    stop.Detach();
    EXPECT_EQ(HandleAndCapture(stop, SIGINT), "\nCleaning up after ctrl-C\n");
    EXPECT_EQ(machine.numbers.size(), 2u);
}
