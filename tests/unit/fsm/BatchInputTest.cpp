// InputBatch and the dispatch of what it queues: a batch is dispatched as the same signals
// given to Input one by one would be (order, internal signals first, saved signals, front
// insertions, timer expiries), writes the same trace lines, counts the same bytes, is left
// undispatched and freed when the machine stops, and mixes with Input from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "Polling.h"
#include "TestMachine.h"
#include "TraceCapture.h"

namespace {

using Numbers = std::vector<int32_t>;
using Script = std::function<void(TestMachine&)>;

constexpr int32_t kNull = 0;  // stands for an empty entry of a batch

CHYSSignal* Make(int32_t number) {
    return number == kNull ? nullptr : new CHYSSignal(number, nullptr, nullptr, 0);
}

CHYSSignal* MakeWithData(int32_t number, const std::string& bytes) {
    auto* data = new unsigned char[bytes.size()];
    std::memcpy(data, bytes.data(), bytes.size());
    return new CHYSSignal(number, nullptr, data, static_cast<int32_t>(bytes.size()));
}

void InputBatchOf(TestMachine& machine, const Numbers& numbers) {
    std::vector<CHYSSignal*> batch;
    for (int32_t number : numbers) {
        batch.push_back(Make(number));
    }
    machine.InputBatch(batch.data(), batch.size());
}

struct OrderCase {
    const char* what;
    Numbers batch;  // queued behind a SCRIPT signal whose job runs `during`
    Script during;
    Numbers expected;  // seen by jobs, SCRIPT and MARK left out
};

void PrintTo(const OrderCase& c, std::ostream* out) {
    *out << c.what;
}

class BatchOrder : public ::testing::TestWithParam<OrderCase> {};

// Everything is queued while the dispatch thread runs a job, so the batch is taken in whole;
// the first signal of the batch then acts on the queues while the rest of the batch waits.
TEST_P(BatchOrder, IsTheOrderOfSingleInputs) {
    const OrderCase c = GetParam();
    TestMachine machine;
    machine.Start(0);
    ASSERT_TRUE(machine.RunOnDispatchThread([&c](TestMachine& m) {
        m.Input(Make(1001), true);
        m.SetScript(c.during);
        Numbers batch{ts::SCRIPT};
        batch.insert(batch.end(), c.batch.begin(), c.batch.end());
        InputBatchOf(m, batch);
        m.Input(Make(1009), true);
    }));
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return machine.SeenNumbers().size() >= c.expected.size(); }));
    ASSERT_TRUE(machine.Settle());
    EXPECT_EQ(machine.SeenNumbers(), c.expected);
}

std::string CaseName(const ::testing::TestParamInfo<OrderCase>& info) {
    return info.param.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchOrder,
    ::testing::Values(OrderCase{"Plain", {1002, kNull, 1003}, nullptr, {1001, 1002, 1003, 1009}},
                      OrderCase{"InternalPostedByAJobGoesFirst",
                                {1002, 1003},
                                [](TestMachine& m) { m.SendInternal(Make(ts::X)); },
                                {1001, ts::X, 1002, 1003, 1009}},
                      OrderCase{"FollowUpOfAChangeOfStateGoesFirst",
                                {ts::GO, 1002},
                                nullptr,
                                {1001, ts::GO, ts::X, 1002, 1009}},
                      OrderCase{"SavedSignalsComeBackAfterTheChangeOfState",
                                {ts::A, ts::B, ts::GO, 1002},
                                nullptr,
                                {1001, ts::GO, ts::A, ts::B, ts::X, 1002, 1009}},
                      OrderCase{"FrontInsertOvertakesTheRestOfTheBatch",
                                {1002, 1003},
                                [](TestMachine& m) {
                                    m.Input(Make(4711), false);
                                    m.Input(Make(4712), false);
                                },
                                {1001, 4712, 4711, 1002, 1003, 1009}},
                      OrderCase{"WakeUpIsDropped",
                                {1002, 1003},
                                [](TestMachine& m) { m.Input(Make(sig::WAKEUP), false); },
                                {1001, 1002, 1003, 1009}},
                      OrderCase{"TimerExpiryOvertakesTheRestOfTheBatch",
                                {1002, 1003},
                                [](TestMachine& m) {
                                    m.StartTimer(ts::TICK, 0);
                                    m.TimerScan();
                                },
                                {1001, ts::TICK, 1002, 1003, 1009}},
                      OrderCase{"CancelledExpiryNeverComes",
                                {1002, 1003},
                                [](TestMachine& m) {
                                    m.StartTimer(ts::TICK, 0);
                                    m.TimerScan();
                                    m.StopTimer(ts::TICK);
                                },
                                {1001, 1002, 1003, 1009}},
                      OrderCase{"BackInsertsByAJobComeLast",
                                {1002, 1003},
                                [](TestMachine& m) {
                                    m.Input(Make(4711), true);
                                    InputBatchOf(m, {4712, kNull, 4713});
                                },
                                {1001, 1002, 1003, 1009, 4711, 4712, 4713}}),
    CaseName);

// What a script puts in the external queue: single Inputs or batches for the appends at the
// back; insertions at the front are single Inputs in both.
struct Group {
    int32_t number;
    int count;
    bool toBack;
};

const std::vector<Group> kGroups = {
    {sig::RAW_DATA, 6, true},
    {4711, 2, false},
    {sig::QORVA_24, 4, true},  // lengths 9 to 12: warnings for 11 and 12
    {sig::RAW_DATA, 1, true},
};

// The trace of a machine with mask 31 once the groups are queued and dispatched.
std::vector<std::string> TraceOf(bool batched) {
    testsupport::TraceCapture trace;
    TestMachine machine(&trace, 31);
    machine.Start(0);
    if (!machine.RunOnDispatchThread([batched](TestMachine& m) {
            for (const Group& group : kGroups) {
                if (batched && group.toBack) {
                    InputBatchOf(m, Numbers(static_cast<std::size_t>(group.count), group.number));
                    continue;
                }
                for (int i = 0; i < group.count; ++i) {
                    m.Input(Make(group.number), group.toBack);
                }
            }
        })) {
        return {"script did not run"};
    }
    // The SCRIPT signal and the 13 of the groups.
    if (!testsupport::WaitFor([&] { return machine.SeenSignals().size() == 14; })) {
        return {"not all dispatched"};
    }
    return trace.Lines();
}

TEST(BatchTrace, LinesAreThoseOfSingleInputsByteForByte) {
    const std::vector<std::string> single = TraceOf(false);
    const std::vector<std::string> batched = TraceOf(true);
    EXPECT_EQ(batched, single);
    std::vector<std::string> warnings;
    for (const std::string& line : batched) {
        if (line.compare(0, 12, "\n*ExternalQ ") == 0) {
            warnings.push_back(line);
        }
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "\n*ExternalQ Input: QORVA_24. Queue size: 11\n",
                            "\n*ExternalQ Input: QORVA_24. Queue size: 12\n",
                            "\n*ExternalQ Input: RAW DATA. Queue size: 13\n",
                        }));
}

TEST(BatchBytes, EverySignalOfABatchIsCountedUntilDispatched) {
    TestMachine machine;
    machine.Start(0);
    uint64_t afterBatch = 0;
    uint64_t afterSingle = 0;
    ASSERT_TRUE(machine.RunOnDispatchThread([&](TestMachine& m) {
        CHYSSignal* batch[] = {Make(1001), nullptr, MakeWithData(1002, "hello"),
                               MakeWithData(1003, std::string(256, 'd'))};
        m.InputBatch(batch, 4);
        afterBatch = m.ExternalQueueBytes();
        m.Input(MakeWithData(1004, "7 bytes"), true);
        afterSingle = m.ExternalQueueBytes();
    }));
    EXPECT_EQ(afterBatch, 3 * sizeof(CHYSSignal) + 5 + 256);
    EXPECT_EQ(afterSingle, afterBatch + sizeof(CHYSSignal) + 7);
    ASSERT_TRUE(machine.Settle());
    EXPECT_EQ(machine.ExternalQueueBytes(), 0u);
    EXPECT_EQ(machine.SeenNumbers(), (Numbers{1001, 1002, 1003, 1004}));
}

TEST(BatchLifecycle, BeforeStartEverySignalIsDroppedWithItsData) {
    testsupport::TraceCapture trace;
    TestMachine machine(&trace, 31);
    CHYSSignal* batch[] = {MakeWithData(sig::RAW_DATA, "abc"), nullptr,
                           MakeWithData(sig::QORVA_24, "de")};
    machine.InputBatch(batch, 3);
    EXPECT_EQ(trace.LinesStartingWith("\n*F: DEDUZODAD    WARNING: signal "),
              (std::vector<std::string>{
                  "\n*F: DEDUZODAD    WARNING: signal RAW DATA dropped: machine not started\n",
                  "\n*F: DEDUZODAD    WARNING: signal QORVA_24 dropped: machine not started\n",
              }));
}

// Stop comes while the dispatch thread runs the first signal of a batch it has taken in: the
// rest of the batch is not dispatched, and it is freed with its data when the machine goes,
// together with what was queued after Stop (the sanitizer builds check the freeing).
TEST(BatchLifecycle, StopLeavesTheRestOfATakenBatchToTheDestructor) {
    auto machine = std::make_unique<TestMachine>();
    machine->Start(0);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inJob{false};
    machine->SetScript([&](TestMachine&) {
        inJob = true;
        released.wait();
    });
    CHYSSignal* batch[] = {Make(ts::SCRIPT), MakeWithData(sig::RAW_DATA, "one"),
                           MakeWithData(sig::RAW_DATA, "two"), Make(ts::KEEP)};
    machine->InputBatch(batch, 4);
    ASSERT_TRUE(testsupport::WaitFor([&] { return inJob.load(); }));
    const uint64_t rest = machine->ExternalQueueBytes();
    EXPECT_EQ(rest, 3 * sizeof(CHYSSignal) + 6);
    std::thread stopper([&] { machine->Stop(); });
    // Stop's wake-up is queued once it has asked the threads to end.
    const bool stopping =
        testsupport::WaitFor([&] { return machine->ExternalQueueBytes() > rest; });
    release.set_value();
    stopper.join();
    ASSERT_TRUE(stopping);
    EXPECT_EQ(machine->SeenNumbers(), Numbers{});
    EXPECT_EQ(machine->Kept(), nullptr);
    CHYSSignal* late[] = {MakeWithData(sig::RAW_DATA, "late"), Make(1001)};
    machine->InputBatch(late, 2);
    machine.reset();
}

// Producers mix Input and batches of 1 to 16 signals while the timer thread posts expiries
// and wake-ups: every signal is dispatched once, each producer's in the order it gave them.
TEST(BatchThreads, ProducersMixingInputAndInputBatchKeepTheirOrder) {
    TestMachine machine(nullptr, 0, /*manualScan=*/false);
    machine.Start(0);
    ASSERT_TRUE(machine.RunOnDispatchThread([](TestMachine& m) {
        for (int32_t delayMs : {0, 0, 100}) {
            m.StartTimer(ts::TICK, delayMs);
        }
    }));
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 3000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&machine, p] {
            auto next = [p](int sequence) {
                std::string bytes(sizeof sequence, '\0');
                std::memcpy(&bytes[0], &sequence, sizeof sequence);
                return MakeWithData(2000 + p, bytes);
            };
            for (int sequence = 0; sequence < kPerProducer;) {
                if (sequence % 3 == 0) {
                    machine.Input(next(sequence++), true);
                    if (p == 0) {
                        machine.Input(Make(sig::WAKEUP), false);
                    }
                    continue;
                }
                std::vector<CHYSSignal*> batch;
                const int size = std::min(sequence % 16 + 1, kPerProducer - sequence);
                for (int i = 0; i < size; ++i) {
                    batch.push_back(next(sequence++));
                }
                machine.InputBatch(batch.data(), batch.size());
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    ASSERT_TRUE(testsupport::WaitFor([&] { return machine.CountOf(ts::TICK) == 3; }));
    ASSERT_TRUE(machine.Settle());
    std::vector<int> expected(kProducers, 0);
    for (const Seen& seen : machine.SeenSignals()) {
        const int p = seen.number - 2000;
        if (p < 0 || p >= kProducers) {
            continue;
        }
        int sequence = -1;
        ASSERT_EQ(seen.data.size(), sizeof sequence);
        std::memcpy(&sequence, seen.data.data(), sizeof sequence);
        ASSERT_EQ(sequence, expected[static_cast<std::size_t>(p)]) << "producer " << p;
        ++expected[static_cast<std::size_t>(p)];
    }
    EXPECT_EQ(expected, std::vector<int>(kProducers, kPerProducer));
    EXPECT_EQ(machine.ExternalQueueBytes(), 0u);
}

}  // namespace
