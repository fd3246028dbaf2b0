// A small machine for the framework tests: three states with their own tables, jobs that
// record what they saw, and a job that runs a test's script on the dispatch thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fsm/ApplFsm.h"
#include "fsm/SignalNumbers.h"

// Signal numbers of the test tables.
namespace ts {
constexpr int32_t A = 101, B = 102, C = 103;  // saved in FIRST
constexpr int32_t GO = 110;                   // FIRST -> SECOND, posts X internally
constexpr int32_t STAY = 111;                 // FIRST -> FIRST through a row
constexpr int32_t TWICE = 120;                // two rows in FIRST; the first goes nowhere
constexpr int32_t SCRIPT = 130;               // runs the test's script on the dispatch thread
constexpr int32_t TICK = 140;                 // timer target
constexpr int32_t KEEP = 145;                 // job keeps the signal and empties the slot
constexpr int32_t MARK = 146;                 // marker: everything queued before it is done
constexpr int32_t X = 150;                    // follow-up posted by GO
constexpr int32_t BACK = 151;                 // SECOND -> FIRST
constexpr int32_t TO_EMPTY = 160;             // FIRST -> EMPTY_TABLE
}  // namespace ts

struct Seen {
    int32_t number;
    int32_t state;  // state in which the job ran
    uint8_t timerFlag;
    std::string data;
    std::string job;
};

class TestMachine : public CApplFsm<TestMachine, CHYSSignal> {
  public:
    enum State : int32_t { FIRST = 1, SECOND = 2, EMPTY_TABLE = 3 };

    explicit TestMachine(LogTrace* trace = nullptr, uint8_t mask = 0, bool manualScan = true)
        : CApplFsm("DEDUZODAD", FIRST, kStates, trace, mask) {
        if (manualScan) {
            UseManualTimerScan();
        }
    }
    ~TestMachine() override {
        Stop();
        delete kept_;
    }

    using CApplFsm::ArmedTimers;
    using CApplFsm::TimerScan;

    // Runs on the dispatch thread when a SCRIPT signal is dispatched.
    void SetScript(std::function<void(TestMachine&)> script) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_ = std::move(script);
    }

    // Posts a SCRIPT signal and waits until the script has run.
    bool RunOnDispatchThread(std::function<void(TestMachine&)> script) {
        SetScript(std::move(script));
        return InputAndWait(ts::SCRIPT);
    }

    // Inputs `number` at the back and waits (5 s deadline) until a job has seen it.
    bool InputAndWait(int32_t number) {
        const std::size_t before = CountOf(number);
        Input(new CHYSSignal(number, this, nullptr, 0), true);
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5),
                                 [&] { return CountOfLocked(number) > before; });
    }

    // A marker round trip: every signal queued before it has been dispatched.
    bool Settle() { return InputAndWait(ts::MARK); }

    std::vector<Seen> SeenSignals() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

    // Numbers seen, without markers and scripts.
    std::vector<int32_t> SeenNumbers() const {
        std::vector<int32_t> numbers;
        for (const Seen& seen : SeenSignals()) {
            if (seen.number != ts::MARK && seen.number != ts::SCRIPT) {
                numbers.push_back(seen.number);
            }
        }
        return numbers;
    }

    std::size_t CountOf(int32_t number) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return CountOfLocked(number);
    }

    CHYSSignal* Kept() const { return kept_; }

    // Jobs.
    void JobRecord(CHYSSignal*& signal) { Record(signal, "JobRecord"); }
    void JobOther(CHYSSignal*& signal) { Record(signal, "JobOther"); }
    void JobGo(CHYSSignal*& signal) {
        Record(signal, "JobGo");
        SendInternal(new CHYSSignal(ts::X, this, nullptr, 0));
    }
    void JobKeep(CHYSSignal*& signal) {
        Record(signal, "JobKeep");
        delete kept_;
        kept_ = signal;
        signal = nullptr;
    }
    void JobScript(CHYSSignal*& signal) {
        std::function<void(TestMachine&)> script;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            script = script_;
        }
        if (script) {
            script(*this);
        }
        Record(signal, "JobScript");
    }

  private:
    using Row = FsmJobRow<TestMachine, CHYSSignal>;
    static const Row kFirst[];
    static const Row kSecond[];
    static const Row kEmpty[];
    static const FsmStateDef<TestMachine, CHYSSignal> kStates[];

    std::size_t CountOfLocked(int32_t number) const {
        std::size_t count = 0;
        for (const Seen& seen : seen_) {
            count += seen.number == number ? 1 : 0;
        }
        return count;
    }

    void Record(CHYSSignal*& signal, const char* job) {
        JobTrace("%s", job);
        Seen seen{signal->GetSignalNumber(), CurrentState(), signal->timerFlag,
                  signal->data != nullptr
                      ? std::string(reinterpret_cast<const char*>(signal->data),
                                    static_cast<std::size_t>(signal->dataLength))
                      : std::string(),
                  job};
        if (job != std::string("JobKeep")) {
            signal->FreeData();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(std::move(seen));
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
    std::function<void(TestMachine&)> script_;
    CHYSSignal* kept_ = nullptr;  // dispatch thread until Stop
};
