// CFsmSemaphore: the counting semaphore of a machine's external queue, for one waiting thread
// (the dispatch thread) and any number of releasing threads.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

// One unit per release, one taken per acquire, as a counting semaphore; but a release makes a
// wake-up system call only when it raises the count from 0 (the waiter may then sleep). A
// general semaphore (sem_post) makes one for every release while the woken thread has not yet
// run, which in a burst of datagrams is a futex call per datagram for nothing.
// Threads: Release from any thread; Acquire from one thread at a time only (the dispatch
// thread): with two waiters a release from 1 to 2 would leave the second asleep.
// Overflow: the count is 32-bit; the queue it counts never holds 2^31 signals.
class CFsmSemaphore {
  public:
    CFsmSemaphore() = default;
    CFsmSemaphore(const CFsmSemaphore&) = delete;
    CFsmSemaphore& operator=(const CFsmSemaphore&) = delete;

    void Release() {
        if (count_.fetch_add(1, std::memory_order_release) == 0) {
            Futex(FUTEX_WAKE_PRIVATE, 1);
        }
    }

    void Acquire() {
        for (;;) {
            int32_t count = count_.load(std::memory_order_acquire);
            while (count > 0) {
                if (count_.compare_exchange_weak(count, count - 1, std::memory_order_acquire)) {
                    return;
                }
            }
            // Sleeps only while the count is still 0; a release from 0 wakes it.
            Futex(FUTEX_WAIT_PRIVATE, 0);
        }
    }

  private:
    void Futex(int operation, int32_t value) {
        static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "futex word");
        ::syscall(SYS_futex, reinterpret_cast<int32_t*>(&count_), operation, value, nullptr,
                  nullptr, 0);
    }

    std::atomic<int32_t> count_{0};
};
