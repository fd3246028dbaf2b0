// CFsmTimer: the armed one-shot timers of a machine and the timer thread that counts them
// down in steps of 100 ms and turns each expiry into a signal in the internal queue.
#pragma once

#include <ace/Guard_T.h>
#include <ace/Mutex.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Thread.h>
#include <ace/Thread_Manager.h>
#include <ace/Time_Value.h>

#include <atomic>

#include "fsm/FsmBase.h"
#include "fsm/FsmInput.h"
#include "fsm/FsmSignal.h"
#include "fsm/FsmSignalList.h"
#include "fsm/FsmSupport.h"
#include "fsm/SignalNumbers.h"

// Owns the timer records (and their data). Threads: jobs on the dispatch thread and the main
// thread arm and cancel (Add, Cancel); the timer thread scans. The timer lock is held for a
// whole scan, including the append to the internal queue and the wake-up through Input:
// lock order timer before internal, timer before external. Destroying the object frees every
// record still armed together with its data.
template <class App, class Signal>
class CFsmTimer {
  public:
    static constexpr int32_t kTickMs = 100;  // countdown step per scan, whatever time passed

    CFsmTimer(CFsmBase* owner, CFsmInput<App, Signal>* queue)
        : lock_(USYNC_THREAD), owner_(owner), queue_(queue) {}

    virtual ~CFsmTimer() {
        ACE_Guard<ACE_Mutex> guard(lock_);
        while (CFsmSignal* record = timers_.PopFront()) {
            FreeRecord(record);
        }
    }
    CFsmTimer(const CFsmTimer&) = delete;
    CFsmTimer& operator=(const CFsmTimer&) = delete;

    void Add(CFsmTimeSignal* record) {
        ACE_Guard<ACE_Mutex> guard(lock_);
        timers_.PushBack(record);
    }

    // Removes every record for `signal` and every expiry of it waiting in the internal queue,
    // so no expiry produced before the call reaches a job afterwards.
    void Cancel(int32_t signal) {
        ACE_Guard<ACE_Mutex> guard(lock_);
        timers_.RemoveIf([signal](CFsmSignal* record) {
            if (static_cast<CFsmTimeSignal*>(record)->signalToPost != signal) {
                return false;
            }
            FreeRecord(record);
            return true;
        });
        queue_->PurgeInternal(signal);
    }

    // One pass over the records: each loses 100 ms; a record whose time went below 0 posts
    // its signal to the back of the internal queue and a wake-up to the front of the
    // external queue, and is removed: every timer is one-shot.
    void Scan() {
        ACE_Guard<ACE_Mutex> guard(lock_);
        timers_.RemoveIf([this](CFsmSignal* node) {
            auto* record = static_cast<CFsmTimeSignal*>(node);
            record->remaining -= kTickMs;
            if (record->remaining >= 0) {
                return false;
            }
            Signal* expiry = FsmNew<Signal>("timer expiry", *record);
            FreeRecord(record);
            queue_->PutInternal(expiry);
            owner_->Input(FsmNew<Signal>("wake-up signal", sig::WAKEUP, nullptr, 0), false);
            return true;
        });
    }

    std::size_t Count() const {
        ACE_Guard<ACE_Mutex> guard(lock_);
        return timers_.Size();
    }

    struct ThreadArg {
        ACE_Thread_Manager* manager;
        CFsmTimer* timer;
        const std::atomic<bool>* stopping;
    };

    static ACE_THR_FUNC_RETURN TimerThread(void* arg) {
        auto* pair = static_cast<ThreadArg*>(arg);
        pair->timer->Run(*pair->manager, *pair->stopping);
        return 0;
    }

  private:
    void Run(ACE_Thread_Manager& manager, const std::atomic<bool>& stopping) {
        timerThreadId_ = ACE_Thread::self();
        const ACE_Time_Value tick(0, kTickMs * 1000);
        while (!(stopping.load(std::memory_order_acquire) &&
                 manager.testcancel(timerThreadId_) != 0)) {
            Scan();
            ACE_OS::sleep(tick);
        }
    }

    static void FreeRecord(CFsmSignal* node) {
        auto* record = static_cast<CFsmTimeSignal*>(node);
        record->FreeData();
        delete record;
    }

    mutable ACE_Mutex lock_;
    CFsmBase* owner_;                // receives the wake-ups through Input
    CFsmInput<App, Signal>* queue_;  // receives the expiries
    CFsmSignalList timers_;          // armed records, in arming order
    ACE_thread_t timerThreadId_{};
};
