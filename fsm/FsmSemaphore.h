// CFsmSemaphore: the counting semaphore of a machine's external queue, for one waiting thread
// (the dispatch thread) and any number of releasing threads.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

// Counts units as a counting semaphore, but a release makes a wake-up system call only when
// the waiter has said that it goes to sleep (count kSleeping), and the waiter takes every unit
// there is at once. A general semaphore (sem_post) makes one call for every release while the
// woken thread has not yet run, and its waiter takes one unit per call: in a burst of
// datagrams that is a futex call and a trip through the waiter's loop per datagram for
// nothing. A waiter busy with the units it took costs a release no system call either.
// Threads: Release from any thread; AcquireAll from one thread at a time only (the dispatch
// thread), as there is one sleeping mark for one waiter.
// Overflow: the count is 32-bit; the queue it counts never holds 2^31 signals.
class CFsmSemaphore {
  public:
    CFsmSemaphore() = default;
    CFsmSemaphore(const CFsmSemaphore&) = delete;
    CFsmSemaphore& operator=(const CFsmSemaphore&) = delete;

    // Adds `units` (a batch of signals) and wakes the waiter if it sleeps; 0 adds nothing.
    void Release(int32_t units = 1) {
        if (units <= 0) {
            return;
        }
        int32_t count = count_.load(std::memory_order_relaxed);
        while (!count_.compare_exchange_weak(count, (count == kSleeping ? 0 : count) + units,
                                             std::memory_order_release,
                                             std::memory_order_relaxed)) {
        }
        if (count == kSleeping) {
            Futex(FUTEX_WAKE_PRIVATE, 1);
        }
    }

    // Blocks until the count is above 0, then takes all of it; returns the units taken.
    int32_t AcquireAll() {
        for (;;) {
            int32_t count = count_.load(std::memory_order_relaxed);
            if (count > 0) {
                // The only taker: the count can only have grown since the load.
                return count_.exchange(0, std::memory_order_acquire);
            }
            // Marks the sleep first: a release after the mark wakes the wait, one before it
            // makes the mark fail (or the wait return at once).
            if (count == 0 &&
                !count_.compare_exchange_strong(count, kSleeping, std::memory_order_relaxed)) {
                continue;
            }
            Futex(FUTEX_WAIT_PRIVATE, kSleeping);
        }
    }

  private:
    static constexpr int32_t kSleeping = -1;  // no unit, and the waiter sleeps or is about to

    void Futex(int operation, int32_t value) {
        static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "futex word");
        ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&count_), operation, value, nullptr,
                  nullptr, 0);
    }

    std::atomic<int32_t> count_{0};
};
