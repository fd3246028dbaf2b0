// A job that throws: the dispatcher frees the signal together with its data, and the
// framework's error reaches standard error once, whether or not the trace echoes there.
#include <gtest/gtest.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "Files.h"
#include "LogTrace/LogTrace.h"
#include "StderrCapture.h"
#include "fsm/ApplFsm.h"

namespace {

log4cplus::Initializer initializer;

// Counts the data buffers freed through FreeData, the framework's one way to free them.
struct CountingSignal : CHYSSignal {
    using CHYSSignal::CHYSSignal;
    void FreeData() {
        if (data != nullptr) {
            freedBuffers.fetch_add(1);
        }
        CHYSSignal::FreeData();
    }
    static std::atomic<int> freedBuffers;
};
std::atomic<int> CountingSignal::freedBuffers{0};

constexpr int32_t kDone = 202;  // every other signal runs the throwing default job

// One state: the default job throws before it frees anything; kDone records how many buffers
// were freed by then.
class FaultMachine : public CApplFsm<FaultMachine, CountingSignal> {
  public:
    explicit FaultMachine(LogTrace* trace) : CApplFsm("FAULTS", 1, kStates, trace, 31) {
        UseManualTimerScan();
    }
    ~FaultMachine() override { Stop(); }

    void JobThrow(CountingSignal*&) { throw std::runtime_error("disk on fire"); }
    void JobDone(CountingSignal*& signal) {
        signal->FreeData();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
    }

    // Queues kDone behind everything else and waits (5 s deadline) until its job has run.
    bool Settle() {
        Input(new CountingSignal(kDone, nullptr, 0), true);
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; });
    }

  private:
    using Row = FsmJobRow<FaultMachine, CountingSignal>;
    static const Row kOnly[];
    static const FsmStateDef<FaultMachine, CountingSignal> kStates[];

    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

// clang-format off
const FaultMachine::Row FaultMachine::kOnly[] = {
    {1,     1, &FaultMachine::JobThrow},
    {kDone, 1, &FaultMachine::JobDone},
};
const FsmStateDef<FaultMachine, CountingSignal> FaultMachine::kStates[] = {
    {kOnly, "ONLY"},
};
// clang-format on

unsigned char* Bytes(const char* text, int32_t length) {
    auto* data = new unsigned char[length];
    std::copy(text, text + length, data);
    return data;
}

TEST(JobFault, SignalIsFreedWithItsData) {
    CountingSignal::freedBuffers = 0;
    {
        FaultMachine machine(nullptr);
        machine.Start(0);
        machine.Input(new CountingSignal(sig::RAW_DATA, Bytes("datagram", 8), 8), true);
        ASSERT_TRUE(machine.Settle());
    }
    // The thrower's buffer; kDone carries none.
    EXPECT_EQ(CountingSignal::freedBuffers.load(), 1);
}

enum class Trace { kNone, kEchoOff, kEchoOn };

class FrameworkError : public ::testing::TestWithParam<Trace> {};

TEST_P(FrameworkError, ReachesStandardErrorOnce) {
    // Lines go only to the console echo; log4cplus stays out of the captured output.
    log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LogTrace"))
        .setLogLevel(log4cplus::OFF_LOG_LEVEL);
    std::unique_ptr<LogTrace> trace;
    if (GetParam() != Trace::kNone) {
        trace = std::make_unique<LogTrace>("ignored.log", 1000000);
        trace->SetConsole(GetParam() == Trace::kEchoOn ? 1 : 0);
    }
    testsupport::StderrCapture captured;
    ASSERT_TRUE(captured.ok());
    {
        FaultMachine machine(trace.get());
        machine.Start(0);
        machine.Start(0);
        machine.Input(new CountingSignal(sig::RAW_DATA, Bytes("x", 1), 1), true);
        ASSERT_TRUE(machine.Settle());
    }
    const std::string text = captured.Stop();
    EXPECT_EQ(testsupport::CountOccurrences(text, "ERROR: Start called twice; ignored\n"), 1u)
        << text;
    EXPECT_EQ(testsupport::CountOccurrences(
                  text, "ERROR: job for signal RAW DATA failed: disk on fire\n"),
              1u)
        << text;
}

std::string TraceName(const ::testing::TestParamInfo<Trace>& info) {
    switch (info.param) {
        case Trace::kNone:
            return "NoTrace";
        case Trace::kEchoOff:
            return "EchoOff";
        case Trace::kEchoOn:
            return "EchoOn";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(Traces, FrameworkError,
                         ::testing::Values(Trace::kNone, Trace::kEchoOff, Trace::kEchoOn),
                         TraceName);

}  // namespace
