// CFsm: the state of a machine, its job tables, the dispatch of one signal and the trace
// lines of the machine (dispatch, job, data and timer lines).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "LogTrace/LogTrace.h"
#include "fsm/FsmBase.h"
#include "fsm/FsmSupport.h"
#include "fsm/FsmTypes.h"
#include "fsm/SignalNames.h"

// Debug mask bits: which trace lines a machine writes.
namespace fsmtrace {
constexpr uint8_t kTrans = 1;     // transition part of the dispatch line
constexpr uint8_t kSig = 2;       // signal part of the dispatch line
constexpr uint8_t kJob = 4;       // job lines
constexpr uint8_t kData = 8;      // data lines
constexpr uint8_t kTimers = 16;   // timer lines
constexpr uint8_t kHeader = 128;  // header of the dispatch line; added to every non-zero mask
}  // namespace fsmtrace

// Holds the current state and runs one signal through the current state's table.
// The state changes only on the dispatch thread (Dispatch); CurrentState may be read anywhere.
// Job and data lines may be written from any thread; the dispatch line only by the dispatcher.
// Nothing is formatted unless the machine has a trace and the line's mask bit is set.
template <class App, class Signal>
class CFsm : public CFsmBase {
  public:
    using JobRow = FsmJobRow<App, Signal>;
    using StateDef = FsmStateDef<App, Signal>;

    CFsm(const char* name, int32_t initialState, const StateDef* states, LogTrace* trace,
         uint8_t debugMask)
        : state_(initialState),
          states_(states),
          name_(CopyName(name)),
          trace_(trace),
          mask_(debugMask != 0 ? static_cast<uint8_t>(debugMask | fsmtrace::kHeader) : 0) {
        FSM_REQUIRE(states != nullptr);
        FSM_REQUIRE(initialState >= 1);
    }
    ~CFsm() override { delete[] name_; }
    CFsm(const CFsm&) = delete;
    CFsm& operator=(const CFsm&) = delete;

    // Runs one signal through the current state's table: the first row for its number, else
    // the default row. Writes the dispatch line before the job, sets the next state after it.
    // Returns whether the state number changed. Dispatch thread only.
    bool Dispatch(Signal*& slot) {
        currentSignal_ = &slot;
        const int32_t number = slot->GetSignalNumber();
        const int32_t before = state_.load(std::memory_order_relaxed);
        const JobRow* rows = states_[before - 1].jobs;
        const JobRow* row = &rows[0];
        const int32_t count = rows[0].signal;
        for (int32_t i = 1; i <= count; ++i) {
            if (rows[i].signal == number) {
                row = &rows[i];
                break;
            }
        }
        FSM_REQUIRE(row->nextState >= 1);
        if (trace_ != nullptr && mask_ != 0) {
            TraceDispatch(number, before, row->nextState, row != &rows[0]);
        }
        (static_cast<App*>(this)->*(row->job))(slot);
        state_.store(row->nextState, std::memory_order_relaxed);
        return row->nextState != before;
    }

    int32_t CurrentState() const { return state_.load(std::memory_order_relaxed); }
    const char* Name() const { return name_; }
    LogTrace* Trace() const { return trace_; }
    uint8_t DebugMask() const { return mask_; }

    // "Job:" line (mask 4), at most 511 characters.
    void JobTrace(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (trace_ == nullptr || (mask_ & fsmtrace::kJob) == 0) {
            return;
        }
        char line[512];
        va_list args;
        va_start(args, format);
        ComposeTail(line, sizeof line, "Job: ", format, args);
        va_end(args);
        trace_->Append("%s", line);
    }

    // "Data:" line (mask 8), cut to at most 1999 characters.
    void DataTrace(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (trace_ == nullptr || (mask_ & fsmtrace::kData) == 0) {
            return;
        }
        char line[2000];
        va_list args;
        va_start(args, format);
        ComposeTail(line, sizeof line, "Data: ", format, args);
        va_end(args);
        trace_->Append("%s", line);
    }

  protected:
    // Timer line (mask 16): "T+:" when arming, "T-:" when cancelling (delay 0).
    void TimerTrace(bool arming, int32_t signal, int32_t delayMs) {
        if (trace_ == nullptr || (mask_ & fsmtrace::kTimers) == 0) {
            return;
        }
        char number[16];
        char line[512];
        std::snprintf(
            line, sizeof line, "*F: %-12.12s                      %s  %-17.17s  Delay: %u", name_,
            arming ? "T+:" : "T-:", SignalNameText(signal, number), static_cast<unsigned>(delayMs));
        trace_->Append("%s", line);
    }

    // The slot of the signal being dispatched (set by Dispatch).
    Signal** CurrentSignal() const { return currentSignal_; }

  private:
    static char* CopyName(const char* name) {
        const std::size_t length = name != nullptr ? std::strlen(name) : 0;
        char* copy = new char[length + 1];
        if (length != 0) {
            std::memcpy(copy, name, length);
        }
        copy[length] = '\0';
        return copy;
    }

    // "*F: <name>" + 22 blanks + kind, then the caller's text, cut to the buffer.
    void ComposeTail(char* line, std::size_t size, const char* kind, const char* format,
                     va_list args) const {
        const int used =
            std::snprintf(line, size, "*F: %-12.12s                      %s", name_, kind);
        if (used >= 0 && static_cast<std::size_t>(used) < size - 1) {
            std::vsnprintf(line + used, size - static_cast<std::size_t>(used), format, args);
        }
    }

    void TraceDispatch(int32_t number, int32_t state, int32_t next, bool matched) {
        std::size_t used = 0;
        auto add = [this, &used](const char* format, auto... args) {
            const int n = std::snprintf(line_ + used, sizeof line_ - used, format, args...);
            if (n > 0) {
                used = std::min(sizeof line_ - 1, used + static_cast<std::size_t>(n));
            }
        };
        if ((mask_ & fsmtrace::kHeader) != 0) {
            add("\n\n*F: %-12.12s ", name_);
        }
        if ((mask_ & fsmtrace::kSig) != 0) {
            char decimal[16];
            add("S: %-17.17s ", SignalNameText(number, decimal));
        }
        if ((mask_ & fsmtrace::kTrans) != 0) {
            add(matched ? "St:  %-15.15s --> %-15.15s" : "ASt: %-15.15s --> %-15.15s",
                states_[state - 1].name, states_[next - 1].name);
        }
        if (used != 0) {
            trace_->Append("%s", line_);
        }
    }

    std::atomic<int32_t> state_;  // 1-based
    const StateDef* states_;      // entry k-1 describes state k
    char* name_;                  // owned copy
    Signal** currentSignal_ = nullptr;
    LogTrace* trace_;  // not owned; may be empty
    uint8_t mask_;
    char line_[512] = {};  // dispatch line; written by the dispatch thread only
};
