// CFsmInput: the three queues of a machine (external, internal, saved), the semaphore that
// counts external signals, and the loop of the dispatch thread.
#pragma once

#include <ace/Guard_T.h>
#include <ace/Mutex.h>
#include <ace/Thread.h>
#include <ace/Thread_Manager.h>

#include <time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "LogTrace/LogTrace.h"
#include "fsm/Fsm.h"
#include "fsm/FsmSemaphore.h"
#include "fsm/FsmSignalList.h"
#include "fsm/FsmSupport.h"
#include "fsm/SignalNumbers.h"

// Owns every queued signal. Threads: any thread puts external signals (PutExternal,
// PutExternalBatch); the dispatch thread and, before it exists, InitJob put internal ones;
// the timer thread puts expiries. Destroying the object deletes every signal still queued
// together with its data, including those the dispatch thread had taken in but not yet
// dispatched when it was stopped.
// Locks: external, internal, saved; order saved before internal; the semaphore is released
// just after the external lock, once the signals are queued. No lock is held while a job runs.
// Every signal in the queues must be a Signal (the machine's signal class).
template <class App, class Signal>
class CFsmInput {
  public:
    CFsmInput(CFsm<App, Signal>* owner, LogTrace* trace)
        : externalLock_(USYNC_THREAD),
          trace_(trace),
          internalLock_(USYNC_THREAD),
          savedLock_(USYNC_THREAD),
          owner_(owner) {}

    virtual ~CFsmInput() {
        FreeAll(front_);
        FreeAll(taken_);
        FreeAll(external_);
        FreeAll(internal_);
        FreeAll(saved_);
    }
    CFsmInput(const CFsmInput&) = delete;
    CFsmInput& operator=(const CFsmInput&) = delete;

    // Back (ordinary input) or front (wake-ups); one semaphore unit per signal. An append
    // that leaves more than 10 signals queued writes the external-queue warning.
    void PutExternal(CFsmSignal* signal, bool toBack) {
        if (toBack) {
            PutExternalBatch(&signal, 1);
            return;
        }
        externalBytes_.fetch_add(QueuedBytes(signal), std::memory_order_relaxed);
        {
            ACE_Guard<ACE_Mutex> guard(externalLock_);
            front_.PushFront(signal);
            frontWaiting_.store(true, std::memory_order_relaxed);
        }
        semaphore_.Release();
    }

    // Appends `count` signals at the back in their order, as as many PutExternal calls would
    // (the same warnings), under one lock and with one release for all; null entries are
    // skipped. `Each` is the signal class or CFsmSignal.
    template <class Each>
    void PutExternalBatch(Each* const* batch, std::size_t count) {
        uint64_t bytes = 0;
        int32_t added = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (batch[i] != nullptr) {
                bytes += QueuedBytes(batch[i]);
                ++added;
            }
        }
        if (added == 0) {
            return;
        }
        externalBytes_.fetch_add(bytes, std::memory_order_relaxed);
        {
            ACE_Guard<ACE_Mutex> guard(externalLock_);
            for (std::size_t i = 0; i < count; ++i) {
                if (batch[i] == nullptr) {
                    continue;
                }
                external_.PushBack(batch[i]);
                if (trace_ == nullptr) {
                    continue;
                }
                const std::size_t size =
                    front_.Size() + takenLeft_.load(std::memory_order_relaxed) + external_.Size();
                if (size > 10) {
                    char decimal[16];
                    trace_->Append("\n*ExternalQ Input: %s. Queue size: %u\n",
                                   SignalNameText(batch[i]->GetSignalNumber(), decimal),
                                   static_cast<unsigned>(size));
                }
            }
        }
        // Released after the unlock: a dispatch thread woken by it would otherwise find the
        // lock still held (the wake-up is a system call) and sleep once more on the lock. The
        // units still follow their signals into the queue, so the dispatch thread never
        // sleeps while a signal waits.
        semaphore_.Release(added);
    }

    // Memory held by the signals waiting in the external queue: each signal's object and data.
    // Any thread; a producer uses it to bound what a stalled dispatch thread lets pile up.
    uint64_t ExternalBytes() const { return externalBytes_.load(std::memory_order_relaxed); }

    // Jobs the dispatch thread has begun and ended so far: equal while it waits for a signal,
    // one apart while a job runs. Any thread: a watchdog tells a stuck job from an idle machine.
    struct Progress {
        uint64_t begun;
        uint64_t ended;
    };
    Progress DispatchProgress() const {
        const uint64_t ended = jobsEnded_.load(std::memory_order_acquire);
        return {jobsBegun_.load(std::memory_order_acquire), ended};
    }

    // What one queued signal holds: the object and its data buffer.
    static uint64_t QueuedBytes(const CFsmSignal* signal) {
        const int32_t length = static_cast<const Signal*>(signal)->dataLength;
        return sizeof(Signal) + (length > 0 ? static_cast<uint64_t>(length) : 0);
    }

    void PutInternal(CFsmSignal* signal) {
        ACE_Guard<ACE_Mutex> guard(internalLock_);
        internal_.PushBack(signal);
    }

    void PutSaved(CFsmSignal* signal) {
        ACE_Guard<ACE_Mutex> guard(savedLock_);
        saved_.PushBack(signal);
    }

    // Saved signals go, in the order they were saved, ahead of every internal signal.
    void RequeueSaved() {
        ACE_Guard<ACE_Mutex> saved(savedLock_);
        if (saved_.Empty()) {
            return;
        }
        ACE_Guard<ACE_Mutex> internal(internalLock_);
        internal_.SpliceFront(saved_);
    }

    // Deletes (with their data) the internal signals numbered `number`; 0 matches nothing.
    // Caller holds the timer lock (lock order timer before internal).
    void PurgeInternal(int32_t number) {
        ACE_Guard<ACE_Mutex> guard(internalLock_);
        internal_.RemoveIf([number](CFsmSignal* queued) {
            if (queued->GetSignalNumber() == 0 || queued->GetSignalNumber() != number) {
                return false;
            }
            FreeSignal(queued);
            return true;
        });
    }

    // Body of the dispatch thread: the internal queue is drained before each external
    // signal, until the thread manager reports this thread cancelled.
    void RunDispatch(ACE_Thread_Manager& manager, const std::atomic<bool>& stopping) {
        dispatchThreadId_ = ACE_Thread::self();
        // testcancel takes the manager's lock; only consult it once Stop has begun.
        while (!(stopping.load(std::memory_order_acquire) &&
                 manager.testcancel(dispatchThreadId_) != 0)) {
            DrainInternal();
            CFsmSignal* signal = TakeExternal();
            if (signal == nullptr) {
                continue;
            }
            externalBytes_.fetch_sub(QueuedBytes(signal), std::memory_order_relaxed);
            if (signal->GetSignalNumber() == sig::WAKEUP) {
                FreeSignal(signal);  // only wakes the loop
                continue;
            }
            DispatchOne(signal);
        }
    }

    struct ThreadArg {
        ACE_Thread_Manager* manager;
        CFsmInput* queue;
        const std::atomic<bool>* stopping;
    };

    static ACE_THR_FUNC_RETURN DispatchThread(void* arg) {
        auto* pair = static_cast<ThreadArg*>(arg);
        pair->queue->RunDispatch(*pair->manager, *pair->stopping);
        return 0;
    }

    static void FreeSignal(CFsmSignal* signal) {
        static_cast<Signal*>(signal)->FreeData();
        delete signal;
    }

  private:
    // The next external signal in arrival order, front insertions first. When the dispatch
    // thread has nothing taken in, it waits for the semaphore and takes in the whole queue
    // under one lock; nullptr when the queue was empty (the units of signals taken earlier).
    CFsmSignal* TakeExternal() {
        if (taken_.Empty()) {
            CoalesceWakeUps(semaphore_.AcquireAll());
            ACE_Guard<ACE_Mutex> guard(externalLock_);
            TakeInLocked(true);
        } else if (frontWaiting_.load(std::memory_order_relaxed)) {
            ACE_Guard<ACE_Mutex> guard(externalLock_);
            TakeInLocked(false);
        }
        CFsmSignal* signal = taken_.PopFront();
        takenLeft_.store(taken_.Size(), std::memory_order_relaxed);
        return signal;
    }

    // At high rates a wake-up per signal costs more than the job it runs: two context switches
    // against one write. Woken again within kCoalesceNs of the last wake-up for fewer than
    // kCoalesceUnits signals, the dispatch thread first waits kCoalesceNs, then takes in what
    // came meanwhile at once: a wake-up a millisecond instead of one a signal. A backlog is
    // taken at once, and a machine fed at an IMU's rate (a few hundred a second) never waits.
    void CoalesceWakeUps(int32_t units) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t nowNs = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
        const bool busy = nowNs - lastWakeNs_ < kCoalesceNs && units < kCoalesceUnits;
        lastWakeNs_ = nowNs;
        if (busy) {
            const timespec pause{0, kCoalesceNs};
            ::nanosleep(&pause, nullptr);
        }
    }

    // Puts the front list, then (for the whole queue) the back list, ahead of what is taken
    // in. Caller holds the external lock.
    void TakeInLocked(bool wholeQueue) {
        if (wholeQueue) {
            taken_.SpliceFront(external_);
        }
        taken_.SpliceFront(front_);
        frontWaiting_.store(false, std::memory_order_relaxed);
        takenLeft_.store(taken_.Size(), std::memory_order_relaxed);
    }

    void DrainInternal() {
        for (;;) {
            CFsmSignal* signal;
            {
                ACE_Guard<ACE_Mutex> guard(internalLock_);
                signal = internal_.PopFront();
            }
            if (signal == nullptr) {
                return;
            }
            DispatchOne(signal);
        }
    }

    // Runs the job; deletes the signal unless the job emptied the slot; re-queues saved
    // signals after a change of state. A job's exception is reported, never propagated, and
    // the signal left in the slot is freed with its data, which the job did not get to free.
    void DispatchOne(CFsmSignal* signal) {
        Signal* slot = static_cast<Signal*>(signal);
        const int32_t number = signal->GetSignalNumber();
        bool changed = false;
        bool failed = false;
        jobsBegun_.store(jobsBegun_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        try {
            changed = owner_->Dispatch(slot);
        } catch (const std::exception& error) {
            failed = true;
            ReportJobFault(number, error.what());
        } catch (...) {
            failed = true;
            ReportJobFault(number, "unknown exception");
        }
        if (failed && slot != nullptr) {
            slot->FreeData();
        }
        delete slot;
        jobsEnded_.store(jobsEnded_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        if (changed) {
            RequeueSaved();
        }
    }

    void ReportJobFault(int32_t number, const char* what) {
        char decimal[16];
        FsmReportError(trace_, owner_->Name(), "job for signal %s failed: %s",
                       SignalNameText(number, decimal), what);
    }

    static void FreeAll(CFsmSignalList& list) {
        while (CFsmSignal* signal = list.PopFront()) {
            FreeSignal(signal);
        }
    }

    static constexpr std::size_t kCacheLine = 64;
    static constexpr int64_t kCoalesceNs = 1000000;
    static constexpr int32_t kCoalesceUnits = 64;

    // The external queue is front_, then taken_, then external_ (see the NOTE). Producers
    // touch the first group on every input, the dispatch thread the last one on every signal;
    // lines apart, so that neither makes the other's cache line move for nothing.
    CFsmSemaphore semaphore_;  // counts signals put into the external queue
    ACE_Mutex externalLock_;
    CFsmSignalList front_;     // put at the front since the last take-in, newest first
    CFsmSignalList external_;  // appended at the back since the last take-in
    LogTrace* trace_;          // for the external-queue warning; may be empty
    // QueuedBytes of the signals in front_, taken_ and external_; both sides, every signal.
    alignas(kCacheLine) std::atomic<uint64_t> externalBytes_{0};
    // front_ is not empty; read for every signal, set (under the lock) by front insertions.
    alignas(kCacheLine) std::atomic<bool> frontWaiting_{false};
    alignas(kCacheLine) CFsmSignalList taken_;  // taken in, not yet dispatched; no lock
    std::atomic<std::size_t> takenLeft_{0};     // taken_.Size(), for the warning
    std::atomic<uint64_t> jobsBegun_{0};        // written by the dispatch thread only
    int64_t lastWakeNs_ = 0;                    // dispatch thread only
    std::atomic<uint64_t> jobsEnded_{0};
    ACE_Mutex internalLock_;
    ACE_Mutex savedLock_;
    CFsmSignalList internal_;
    CFsmSignalList saved_;
    CFsm<App, Signal>* owner_;
    ACE_thread_t dispatchThreadId_{};
};

// NOTE: the dispatch thread takes the external queue in whole, under one lock and after one
// acquire of the semaphore, then dispatches the signals one by one from its own list: in a
// burst, a producer and the dispatch thread meet on the lock and the semaphore once per burst
// instead of once per signal. The list it took in stays part of the queue: signals put at
// the front afterwards (wake-ups) still go ahead of it, the internal queue is still drained
// before each of its signals, the queue length in the warning still counts it, Stop is still
// seen between two of its signals, and what is left of it at Stop is freed with the queue.
// The units of signals taken in ahead of their release cost at most one empty turn of the
// loop: the next acquire takes them all at once and finds nothing, or later signals, queued.
