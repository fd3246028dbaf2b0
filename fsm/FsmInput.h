// CFsmInput: the three queues of a machine (external, internal, saved), the semaphore that
// counts external signals, and the loop of the dispatch thread.
#pragma once

#include <ace/Guard_T.h>
#include <ace/Mutex.h>
#include <ace/Thread.h>
#include <ace/Thread_Manager.h>

#include <atomic>
#include <exception>

#include "LogTrace/LogTrace.h"
#include "fsm/Fsm.h"
#include "fsm/FsmSemaphore.h"
#include "fsm/FsmSignalList.h"
#include "fsm/FsmSupport.h"
#include "fsm/SignalNumbers.h"

// Owns every queued signal. Threads: any thread puts external signals (PutExternal); the
// dispatch thread and, before it exists, InitJob put internal ones; the timer thread puts
// expiries. Destroying the object deletes every signal still queued together with its data.
// Locks: external, internal, saved; order saved before internal; the semaphore is released
// just after the external lock, once the signal is queued. No lock is held while a job runs.
// Every signal in the queues must be a Signal (the machine's signal class).
template <class App, class Signal>
class CFsmInput {
  public:
    CFsmInput(CFsm<App, Signal>* owner, LogTrace* trace)
        : externalLock_(USYNC_THREAD),
          internalLock_(USYNC_THREAD),
          savedLock_(USYNC_THREAD),
          owner_(owner),
          trace_(trace) {}

    virtual ~CFsmInput() {
        FreeAll(external_);
        FreeAll(internal_);
        FreeAll(saved_);
    }
    CFsmInput(const CFsmInput&) = delete;
    CFsmInput& operator=(const CFsmInput&) = delete;

    // Back (ordinary input) or front (wake-ups); one semaphore unit per signal. An append
    // that leaves more than 10 signals queued writes the external-queue warning.
    void PutExternal(CFsmSignal* signal, bool toBack) {
        externalBytes_.fetch_add(QueuedBytes(signal), std::memory_order_relaxed);
        {
            ACE_Guard<ACE_Mutex> guard(externalLock_);
            if (toBack) {
                external_.PushBack(signal);
                if (trace_ != nullptr && external_.Size() > 10) {
                    char decimal[16];
                    trace_->Append("\n*ExternalQ Input: %s. Queue size: %u\n",
                                   SignalNameText(signal->GetSignalNumber(), decimal),
                                   static_cast<unsigned>(external_.Size()));
                }
            } else {
                external_.PushFront(signal);
            }
        }
        // Released after the unlock: a dispatch thread woken by it would otherwise find the
        // lock still held (the wake-up is a system call) and sleep once more on the lock. The
        // unit still follows its signal into the queue, so a unit always finds a signal.
        semaphore_.Release();
    }

    // Memory held by the signals waiting in the external queue: each signal's object and data.
    // Any thread; a producer uses it to bound what a stalled dispatch thread lets pile up.
    uint64_t ExternalBytes() const { return externalBytes_.load(std::memory_order_relaxed); }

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

    // Body of the dispatch thread: internal signals first, then one external signal per
    // semaphore unit, until the thread manager reports this thread cancelled.
    void RunDispatch(ACE_Thread_Manager& manager, const std::atomic<bool>& stopping) {
        dispatchThreadId_ = ACE_Thread::self();
        // testcancel takes the manager's lock; only consult it once Stop has begun.
        while (!(stopping.load(std::memory_order_acquire) &&
                 manager.testcancel(dispatchThreadId_) != 0)) {
            DrainInternal();
            semaphore_.Acquire();
            CFsmSignal* signal;
            {
                ACE_Guard<ACE_Mutex> guard(externalLock_);
                signal = external_.PopFront();
            }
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

    CFsmSemaphore semaphore_;  // counts signals put into the external queue
    ACE_Mutex externalLock_;
    ACE_Mutex internalLock_;
    ACE_Mutex savedLock_;
    CFsm<App, Signal>* owner_;
    LogTrace* trace_;  // for the external-queue warning; may be empty
    CFsmSignalList external_;
    CFsmSignalList internal_;
    CFsmSignalList saved_;
    std::atomic<uint64_t> externalBytes_{0};  // QueuedBytes of the external queue's signals
    ACE_thread_t dispatchThreadId_{};
};
