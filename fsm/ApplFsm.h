// CApplFsm: the run-time part of an application state machine: queues, timers, the dispatch
// and timer threads, and the operations producers and jobs use (Input, InputBatch,
// SendInternal, Save, StartTimer, StopTimer), with Start and Stop.
#pragma once

#include <ace/OS_NS_sys_time.h>
#include <ace/Thread_Manager.h>
#include <ace/Time_Value.h>

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "fsm/Fsm.h"
#include "fsm/FsmInput.h"
#include "fsm/FsmSignal.h"
#include "fsm/FsmSupport.h"
#include "fsm/FsmTimer.h"
#include "fsm/SignalNumbers.h"

// Threads: the main thread constructs, calls Start once and Stop from the application's
// destructor; Input and InputBatch are safe from any thread; SendInternal, Save, StartTimer
// and StopTimer are for jobs (dispatch thread), InitJob and the destructor. A signal handed
// in before Start has built the queues is freed with its data and reported on the trace.
// Shutdown: Stop cancels both threads and waits for them at most 10 s. The application's
// destructor must call Stop before its own members go away; this destructor stops the
// threads itself if that was not done, and keeps (leaks) the queues, timers and thread
// manager when a thread is still running, since that thread may still use them.
template <class App, class Signal>
class CApplFsm : public CFsm<App, Signal> {
  public:
    using Base = CFsm<App, Signal>;

    CApplFsm(const char* name, int32_t initialState, const FsmStateDef<App, Signal>* states,
             LogTrace* trace, uint8_t debugMask)
        : Base(name, initialState, states, trace, debugMask) {}

    ~CApplFsm() override {
        if (manager_ == nullptr) {
            return;
        }
        if (!threadsEnded_) {
            Stop();
        }
        if (!threadsEnded_) {
            std::fprintf(stderr,
                         "*F: %s ERROR: framework threads still running at destruction; "
                         "their queues and timers are kept\n",
                         this->Name());
            return;
        }
        delete queue_.load(std::memory_order_relaxed);
        delete timer_;
        delete manager_;
    }

    // Builds the queues and timers, runs InitJob on this thread, spawns the timer thread
    // (unless the timer scan is driven by hand) and the dispatch thread, and posts a wake-up.
    // Called once; a second call is reported and ignored.
    void Start(int priority) {
        if (manager_ != nullptr) {
            Report("Start called twice; ignored");
            return;
        }
        manager_ = new ACE_Thread_Manager(0, 1, 1, 25000);
        auto* queue = new CFsmInput<App, Signal>(this, this->Trace());
        timer_ = new CFsmTimer<App, Signal>(this, queue);
        queue_.store(queue, std::memory_order_release);
        InitJob();
        timerArg_ = {manager_, timer_, &stopping_};
        dispatchArg_ = {manager_, queue, &stopping_};
        // Joinable so that Stop can wait for them with a deadline.
        const long flags = THR_NEW_LWP | THR_JOINABLE;
        if (!manualTimerScan_ &&
            manager_->spawn(&CFsmTimer<App, Signal>::TimerThread, &timerArg_, flags, nullptr,
                            nullptr, priority, -1, nullptr, 0) == -1) {
            Report("cannot start the timer thread");
        }
        if (manager_->spawn(&CFsmInput<App, Signal>::DispatchThread, &dispatchArg_, flags, nullptr,
                            nullptr, priority, -1, nullptr, 0) == -1) {
            Report("cannot start the dispatch thread");
        }
        Input(NewWakeUp(), false);
    }

    // Cancels the framework threads, wakes the dispatch thread and waits for both until the
    // current time plus 10 s. Returns then even if a thread has not ended (reported).
    void Stop() {
        if (manager_ == nullptr) {
            return;
        }
        stopping_.store(true, std::memory_order_release);
        manager_->cancel_all();
        Input(NewWakeUp(), false);
        const ACE_Time_Value deadline = ACE_OS::gettimeofday() + ACE_Time_Value(kStopWaitSeconds);
        threadsEnded_ = manager_->wait(&deadline) == 0;
        if (!threadsEnded_) {
            Report("framework threads did not end within 10 s");
        }
    }

    void Input(CFsmSignal* signal, bool toBack) override {
        if (signal == nullptr) {
            return;
        }
        CFsmInput<App, Signal>* queue = queue_.load(std::memory_order_acquire);
        if (queue == nullptr) {
            DropUnstarted(signal);
            return;
        }
        queue->PutExternal(signal, toBack);
    }

    // Appends `count` signals at the back, in their order: the same as `count` Inputs with
    // toBack true (the same warnings, the same bytes counted), but under one lock and with one
    // wake-up of the dispatch thread. Null entries are skipped. Any thread. The machine owns
    // the signals afterwards; the array stays the caller's.
    void InputBatch(Signal* const* batch, std::size_t count) {
        CFsmInput<App, Signal>* queue = queue_.load(std::memory_order_acquire);
        if (queue != nullptr) {
            queue->PutExternalBatch(batch, count);
            return;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (batch[i] != nullptr) {
                DropUnstarted(batch[i]);
            }
        }
    }

    // Bytes held by the signals waiting in the external queue (objects and data); 0 before
    // Start. Any thread.
    uint64_t ExternalQueueBytes() const {
        const CFsmInput<App, Signal>* queue = queue_.load(std::memory_order_acquire);
        return queue != nullptr ? queue->ExternalBytes() : 0;
    }

    // The dispatch thread's jobs begun and ended so far ({0, 0} before Start). Any thread.
    typename CFsmInput<App, Signal>::Progress DispatchProgress() const {
        const CFsmInput<App, Signal>* queue = queue_.load(std::memory_order_acquire);
        return queue != nullptr ? queue->DispatchProgress()
                                : typename CFsmInput<App, Signal>::Progress{0, 0};
    }

    // Run once by Start on the calling thread before the framework threads exist.
    virtual void InitJob() {}

    // Back of the internal queue; dispatched before the next external signal.
    void SendInternal(Signal* signal) {
        if (signal == nullptr) {
            return;
        }
        CFsmInput<App, Signal>* queue = queue_.load(std::memory_order_acquire);
        if (queue == nullptr) {
            DropUnstarted(signal);
            return;
        }
        queue->PutInternal(signal);
    }

    // Job: defers the signal until the next change of state, then it is dispatched first.
    void Save(Signal*& slot) {
        this->JobTrace("Save");
        if (slot == nullptr) {
            return;
        }
        CFsmInput<App, Signal>* queue = queue_.load(std::memory_order_acquire);
        if (queue == nullptr) {
            DropUnstarted(slot);
        } else {
            queue->PutSaved(slot);
        }
        slot = nullptr;
    }

    // Arms a one-shot timer that posts `signal` after `delayMs` (on scan floor(D/100)+1);
    // the timer takes ownership of `data` (allocated with new[]).
    void StartTimer(int32_t signal, int32_t delayMs, unsigned char* data = nullptr,
                    int32_t length = 0) {
        auto* record =
            FsmNew<CFsmTimeSignal>("timer record", sig::TIMEOUT, signal, delayMs, data, length);
        this->TimerTrace(true, signal, delayMs);
        if (timer_ == nullptr) {
            ReportUnstarted(signal);
            record->FreeData();
            delete record;
            return;
        }
        timer_->Add(record);
    }

    // Cancels every timer for `signal` and purges its expiries from the internal queue
    // (the external queue and the saved list are left alone).
    void StopTimer(int32_t signal) {
        this->TimerTrace(false, signal, 0);
        if (timer_ != nullptr) {
            timer_->Cancel(signal);
        }
    }

  protected:
    // For tests: Start spawns no timer thread; scans then run only through TimerScan.
    void UseManualTimerScan() { manualTimerScan_ = true; }
    // One timer scan, as the timer thread runs it every 100 ms. After Start only.
    void TimerScan() {
        if (timer_ != nullptr) {
            timer_->Scan();
        }
    }
    // Number of armed timer records (0 before Start).
    std::size_t ArmedTimers() const { return timer_ != nullptr ? timer_->Count() : 0; }

  private:
    static constexpr int kStopWaitSeconds = 10;

    static Signal* NewWakeUp() { return FsmNew<Signal>("wake-up signal", sig::WAKEUP, nullptr, 0); }

    void Report(const char* what) { FsmReportError(this->Trace(), this->Name(), "%s", what); }

    void ReportUnstarted(int32_t number) {
        if (this->Trace() != nullptr) {
            char decimal[16];
            this->Trace()->Append(
                "\n*F: %-12.12s WARNING: signal %s dropped: machine not started\n", this->Name(),
                SignalNameText(number, decimal));
        }
    }

    void DropUnstarted(CFsmSignal* signal) {
        ReportUnstarted(signal->GetSignalNumber());
        CFsmInput<App, Signal>::FreeSignal(signal);
    }

    std::atomic<CFsmInput<App, Signal>*> queue_{nullptr};  // set once by Start
    CFsmTimer<App, Signal>* timer_ = nullptr;              // set once by Start
    ACE_Thread_Manager* manager_ = nullptr;                // set once by Start
    typename CFsmTimer<App, Signal>::ThreadArg timerArg_{};
    typename CFsmInput<App, Signal>::ThreadArg dispatchArg_{};
    std::atomic<bool> stopping_{false};
    bool manualTimerScan_ = false;
    bool threadsEnded_ = false;
};
