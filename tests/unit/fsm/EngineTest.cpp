// The engine through the test machine: row lookup, default rows, Save and re-queue, queue
// priorities, wake-ups, ownership of signals, Start and Stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "Polling.h"
#include "TestMachine.h"
#include "TraceCapture.h"

namespace {

using Numbers = std::vector<int32_t>;

// The test never deletes a signal it has made: each one is handed to the machine.
CHYSSignal* Make(int32_t number) {
    return new CHYSSignal(number, nullptr, nullptr, 0);
}

// Starts the machine in its constructor, so dispatch is running when a test begins; tests that
// read trace lines pass a capture and mask 31.
struct Started {
    explicit Started(LogTrace* trace = nullptr, uint8_t mask = 0) : machine(trace, mask) {
        machine.Start(0);
    }
    TestMachine machine;
};

// TWICE has two rows for the state it arrives in; the job recorded and the state afterwards show
// that only the first row was used.
TEST(EngineDispatch, FirstOfTwoRowsWins) {
    Started s;
    ASSERT_TRUE(s.machine.InputAndWait(ts::TWICE));
    ASSERT_TRUE(s.machine.Settle());
    EXPECT_EQ(s.machine.SeenSignals().front().job, "JobRecord");
    EXPECT_EQ(s.machine.CurrentState(), TestMachine::FIRST);
}

// 4711 has no row: the trace line of its dispatch shows ACTIVE_LOGGING both before and after the
// arrow, and the machine stays in FIRST.
TEST(EngineDispatch, SignalWithoutRowRunsDefaultJobAndStays) {
    testsupport::TraceCapture trace;
    Started s(&trace, 31);
    ASSERT_TRUE(s.machine.InputAndWait(4711));
    ASSERT_TRUE(s.machine.Settle());
    EXPECT_EQ(s.machine.CurrentState(), TestMachine::FIRST);
    const auto lines = trace.LinesStartingWith("\n\n*F: DEDUZODAD    S: 4711 ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ASt: ACTIVE_LOGGING  --> ACTIVE_LOGGING "), std::string::npos);
}

// After TO_EMPTY, GO and BACK are the third and fourth signals seen; both go to JobOther and
// neither leaves EMPTY_TABLE.
TEST(EngineDispatch, TableWithoutRowsSendsEverythingToDefault) {
    Started s;
    ASSERT_TRUE(s.machine.InputAndWait(ts::TO_EMPTY));
    ASSERT_TRUE(s.machine.Settle());  // the state is set after the job returns
    ASSERT_EQ(s.machine.CurrentState(), TestMachine::EMPTY_TABLE);
    ASSERT_TRUE(s.machine.InputAndWait(ts::GO));
    ASSERT_TRUE(s.machine.InputAndWait(ts::BACK));
    const auto seen = s.machine.SeenSignals();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].job, "JobOther");
    EXPECT_EQ(seen[3].job, "JobOther");
    EXPECT_EQ(s.machine.CurrentState(), TestMachine::EMPTY_TABLE);
}

// A, B and C are saved in the start state, so only STAY is seen; STAY keeps the state and leaves
// them saved, while GO's change of state brings them back ahead of the X its job posts.
TEST(EngineSave, SavedSignalsComeBackFirstAfterChangeOfState) {
    Started s;
    for (int32_t n : {ts::A, ts::B, ts::C}) {
        s.machine.Input(Make(n), true);
    }
    // A transition to the same state does not re-queue them.
    ASSERT_TRUE(s.machine.InputAndWait(ts::STAY));
    ASSERT_TRUE(s.machine.Settle());
    EXPECT_EQ(s.machine.SeenNumbers(), (Numbers{ts::STAY}));
    // GO changes the state and posts X internally: the saved ones go ahead of X.
    ASSERT_TRUE(s.machine.InputAndWait(ts::GO));
    ASSERT_TRUE(s.machine.Settle());
    EXPECT_EQ(s.machine.SeenNumbers(), (Numbers{ts::STAY, ts::GO, ts::A, ts::B, ts::C, ts::X}));
    // The re-queued A and the internal X both run in SECOND, so the new state is in place before
    // either is dispatched.
    for (const Seen& seen : s.machine.SeenSignals()) {
        if (seen.number == ts::A || seen.number == ts::X) {
            EXPECT_EQ(seen.state, TestMachine::SECOND);
        }
    }
}

// seen[1] is A, right after GO; its three bytes survive being saved and re-queued.
TEST(EngineSave, SavedSignalKeepsItsData) {
    Started s;
    auto* data = new unsigned char[3]{'a', 'b', 'c'};
    s.machine.Input(new CHYSSignal(ts::A, data, 3), true);
    ASSERT_TRUE(s.machine.InputAndWait(ts::GO));
    ASSERT_TRUE(s.machine.Settle());
    const auto seen = s.machine.SeenSignals();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[1].number, ts::A);
    EXPECT_EQ(seen[1].data, "abc");
}

// All four are queued while the SCRIPT job runs, so nothing is dispatched until it returns; then
// the internal KEEP and MARK, in posting order, come ahead of the external STAY and TWICE.
TEST(EngineQueues, InternalSignalsGoBeforeTheNextExternalOne) {
    Started s;
    ASSERT_TRUE(s.machine.RunOnDispatchThread([](TestMachine& m) {
        m.Input(Make(ts::STAY), true);
        m.Input(Make(ts::TWICE), true);
        m.SendInternal(Make(ts::KEEP));
        m.SendInternal(Make(ts::MARK));
    }));
    ASSERT_TRUE(testsupport::WaitFor([&] { return s.machine.SeenSignals().size() >= 5; }));
    const auto seen = s.machine.SeenSignals();
    Numbers order;
    for (const Seen& one : seen) {
        order.push_back(one.number);
    }
    EXPECT_EQ(order, (Numbers{ts::SCRIPT, ts::KEEP, ts::MARK, ts::STAY, ts::TWICE}));
}

// WAKEUP is sent to the front and to the back; neither reaches a job or writes a "_TIMEHANDL"
// trace line.
TEST(EngineQueues, WakeUpIsNeverDispatchedNorTraced) {
    testsupport::TraceCapture trace;
    Started s(&trace, 31);
    for (bool toBack : {false, true}) {
        s.machine.Input(Make(sig::WAKEUP), toBack);
    }
    ASSERT_TRUE(s.machine.Settle());
    for (const Seen& seen : s.machine.SeenSignals()) {
        EXPECT_NE(seen.number, sig::WAKEUP);
    }
    for (const std::string& line : trace.Lines()) {
        EXPECT_EQ(line.find("_TIMEHANDL"), std::string::npos) << line;
    }
}

// KEEP's job takes the signal out of the slot, so the test can still read its two bytes through
// Kept() and frees the data itself.
TEST(EngineOwnership, JobThatEmptiesTheSlotKeepsTheSignal) {
    Started s;
    auto* data = new unsigned char[2]{'o', 'k'};
    s.machine.Input(new CHYSSignal(ts::KEEP, data, 2), true);
    ASSERT_TRUE(s.machine.Settle());
    ASSERT_NE(s.machine.Kept(), nullptr);
    EXPECT_EQ(s.machine.Kept()->GetSignalNumber(), ts::KEEP);
    ASSERT_EQ(s.machine.Kept()->dataLength, 2);
    EXPECT_EQ(s.machine.Kept()->data[1], 'k');
    s.machine.Kept()->FreeData();
}

// The thrown text must appear in the error line, and Settle() returning shows dispatch went on
// after the exception.
TEST(EngineOwnership, JobExceptionIsReportedAndDispatchGoesOn) {
    testsupport::TraceCapture trace;
    Started s(&trace, 31);
    s.machine.SetScript([](TestMachine&) { throw std::runtime_error("disk on fire"); });
    s.machine.Input(Make(ts::SCRIPT), true);
    ASSERT_TRUE(s.machine.Settle());
    bool reported = false;
    for (const std::string& line : trace.Lines()) {
        reported |=
            line.find("ERROR: job for signal 130 failed: disk on fire") != std::string::npos;
    }
    EXPECT_TRUE(reported);
}

// Before Start every path drops its signal: only the external RAW DATA is warned about, no timer
// stays armed, and nothing queued earlier is dispatched after Start.
TEST(EngineLifecycle, SignalsBeforeStartAreDroppedWithTheirData) {
    testsupport::TraceCapture trace;
    TestMachine machine(&trace, 31);
    machine.Input(new CHYSSignal(sig::RAW_DATA, new unsigned char[4](), 4), true);
    machine.SendInternal(new CHYSSignal(ts::X, new unsigned char[4](), 4));
    machine.StartTimer(ts::TICK, 100, new unsigned char[4](), 4);
    machine.StopTimer(ts::TICK);
    EXPECT_EQ(trace.LinesStartingWith("\n*F: DEDUZODAD    WARNING: signal RAW DATA dropped").size(),
              1u);
    EXPECT_EQ(machine.ArmedTimers(), 0u);
    machine.Start(0);
    ASSERT_TRUE(machine.Settle());
    EXPECT_EQ(machine.SeenNumbers(), Numbers{});
}

// The job blocks on a future that is set only after Stop returns, so Stop must come back without
// it; 12 seconds leaves margin over the ten in the name.
TEST(EngineLifecycle, StopReturnsWithinTenSecondsWhenAJobDoesNotEnd) {
    auto machine = std::make_unique<TestMachine>();
    machine->Start(0);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inJob{false};
    std::atomic<bool> jobDone{false};
    machine->SetScript([&](TestMachine&) {
        inJob = true;
        released.wait();
        jobDone = true;
    });
    machine->Input(Make(ts::SCRIPT), true);
    ASSERT_TRUE(testsupport::WaitFor([&] { return inJob.load(); }));
    const auto begin = std::chrono::steady_clock::now();
    machine->Stop();
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_FALSE(jobDone.load());
    EXPECT_LE(waited, std::chrono::seconds(12));
    release.set_value();
    // Resetting after release lets the destructor wait for the thread, so jobDone is true
    // afterwards.
    machine.reset();  // the destructor waits for the released thread and cleans up
    EXPECT_TRUE(jobDone.load());
}

// With manualScan false the timer thread runs on its own; after Stop, Input still takes the signal
// but nothing is dispatched, and it is freed with its 8 bytes when the machine goes out of scope.
TEST(EngineLifecycle, StopEndsThreadsAndLaterSignalsWaitForDestruction) {
    TestMachine machine(nullptr, 0, /*manualScan=*/false);
    machine.Start(0);
    ASSERT_TRUE(machine.Settle());
    machine.Stop();
    // Signals after Stop are kept until destruction, then freed with their data.
    machine.Input(new CHYSSignal(ts::STAY, new unsigned char[8](), 8), true);
    EXPECT_EQ(machine.SeenNumbers(), Numbers{});
}

}  // namespace
