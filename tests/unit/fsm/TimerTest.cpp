// Timers with the scan driven by hand: when an expiry fires, what StopTimer removes, the
// copy of timer data, and one run of the real timer thread.
#include <gtest/gtest.h>

#include "Polling.h"
#include "TestMachine.h"

namespace {

// firingScan for a 250 ms delay is floor(250 / 100) + 1 = 3; for a 0 ms delay it is 1.
struct FireCase {
    int32_t delayMs;
    int firingScan;  // floor(delay / 100) + 1
};

class TimerFires : public ::testing::TestWithParam<FireCase> {};

// Each scan before firingScan must leave the timer armed, and the first Settle shows that no TICK
// was dispatched early. After the firing scan, the second Settle's MARK is the last entry seen.
// The TICK is therefore second to last, and its timerFlag of 1 marks it as a timer expiry.
TEST_P(TimerFires, OnTheScanTheDelayGives) {
    const FireCase c = GetParam();
    TestMachine machine;
    machine.Start(0);
    machine.StartTimer(ts::TICK, c.delayMs);
    for (int scan = 1; scan < c.firingScan; ++scan) {
        machine.TimerScan();
        ASSERT_EQ(machine.ArmedTimers(), 1u) << "fired early, on scan " << scan;
    }
    ASSERT_TRUE(machine.Settle());
    EXPECT_EQ(machine.CountOf(ts::TICK), 0u);
    machine.TimerScan();
    EXPECT_EQ(machine.ArmedTimers(), 0u);
    ASSERT_TRUE(machine.Settle());
    const auto seen = machine.SeenSignals();
    ASSERT_EQ(machine.CountOf(ts::TICK), 1u);
    EXPECT_EQ(seen[seen.size() - 2].number, ts::TICK);
    EXPECT_EQ(seen[seen.size() - 2].timerFlag, 1);
}

INSTANTIATE_TEST_SUITE_P(Delays, TimerFires,
                         ::testing::Values(FireCase{0, 1}, FireCase{99, 1}, FireCase{100, 2},
                                           FireCase{250, 3}, FireCase{20000, 201}));

// StopTimer removes both WAIT_DATA_TIMEOUT records but not the TICK record. The 300 ms TICK fires
// on the fourth of the five scans.
TEST(TimerStop, RemovesEveryRecordOfTheSignal) {
    TestMachine machine;
    machine.Start(0);
    machine.StartTimer(sig::WAIT_DATA_TIMEOUT, 200);
    machine.StartTimer(sig::WAIT_DATA_TIMEOUT, 300);
    machine.StartTimer(ts::TICK, 300);
    EXPECT_EQ(machine.ArmedTimers(), 3u);
    machine.StopTimer(sig::WAIT_DATA_TIMEOUT);
    EXPECT_EQ(machine.ArmedTimers(), 1u);
    for (int scan = 0; scan < 5; ++scan) {
        machine.TimerScan();
    }
    ASSERT_TRUE(machine.Settle());
    EXPECT_EQ(machine.SeenNumbers(), std::vector<int32_t>{ts::TICK});
}

// Two records for the same signal stay separate, and a 0 ms delay makes both fire on the first
// scan.
TEST(TimerStop, TwoTimersGiveTwoExpiries) {
    TestMachine machine;
    machine.Start(0);
    machine.StartTimer(sig::WAIT_DATA_TIMEOUT, 0);
    machine.StartTimer(sig::WAIT_DATA_TIMEOUT, 0);
    machine.TimerScan();
    ASSERT_TRUE(machine.Settle());
    EXPECT_EQ(machine.CountOf(sig::WAIT_DATA_TIMEOUT), 2u);
}

// Inside the script, the scan's expiry (timerFlag 1) and the external TICK (timerFlag 0) both wait
// behind it. StopTimer must drop only the queued expiry.
TEST(TimerStop, PurgesQueuedExpiriesButNotTheExternalQueue) {
    TestMachine machine;
    machine.Start(0);
    ASSERT_TRUE(machine.RunOnDispatchThread([](TestMachine& m) {
        // The dispatch thread is busy here, so the expiry waits in the internal queue.
        m.StartTimer(ts::TICK, 0, new unsigned char[5]{1, 2, 3, 4, 5}, 5);
        m.TimerScan();
        m.Input(new CHYSSignal(ts::TICK, &m, nullptr, 0), true);
        m.StopTimer(ts::TICK);
    }));
    ASSERT_TRUE(machine.Settle());
    const auto seen = machine.SeenSignals();
    ASSERT_EQ(machine.CountOf(ts::TICK), 1u);
    for (const Seen& one : seen) {
        if (one.number == ts::TICK) {
            EXPECT_EQ(one.timerFlag, 0) << "the purged expiry was dispatched";
        }
    }
}

// Both 50 ms timers fire on one scan, in start order. The first expiry carries a copy of the
// timer's bytes; the one without data arrives empty.
TEST(TimerData, ExpiryGetsItsOwnCopyEachTime) {
    TestMachine machine;
    machine.Start(0);
    machine.StartTimer(ts::TICK, 50, new unsigned char[5]{'h', 'e', 'l', 'l', 'o'}, 5);
    machine.StartTimer(ts::TICK, 50);
    machine.TimerScan();
    ASSERT_TRUE(machine.Settle());
    std::vector<std::string> data;
    for (const Seen& one : machine.SeenSignals()) {
        if (one.number == ts::TICK) {
            data.push_back(one.data);
        }
    }
    EXPECT_EQ(data, (std::vector<std::string>{"hello", ""}));
}

// With the real timer thread, WaitFor polls until the 100 ms expiry has been dispatched.
TEST(TimerThread, RealTickDeliversTheExpiry) {
    TestMachine machine(nullptr, 0, /*manualScan=*/false);
    machine.Start(0);
    machine.StartTimer(ts::TICK, 100);
    EXPECT_TRUE(testsupport::WaitFor([&] { return machine.SeenSignals().size() == 1; }));
    EXPECT_EQ(machine.SeenNumbers(), std::vector<int32_t>{ts::TICK});
}

}  // namespace
