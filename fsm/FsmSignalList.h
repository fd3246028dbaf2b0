// CFsmSignalList: the framework's queue type, an intrusive singly linked FIFO of signals.
// Every signal carries one link, so queueing never allocates and cannot fail.
#pragma once

#include <cstddef>

#include "fsm/FsmSignal.h"

// Not thread-safe: each list is guarded by the lock of its owner (queue or timer object).
// A signal is in at most one list at a time. The list does not own the signals' storage
// policy: whoever takes a signal out decides its fate; destroying the list forgets them.
class CFsmSignalList {
  public:
    CFsmSignalList() = default;
    CFsmSignalList(const CFsmSignalList&) = delete;
    CFsmSignalList& operator=(const CFsmSignalList&) = delete;

    bool Empty() const { return head_ == nullptr; }
    std::size_t Size() const { return size_; }

    void PushBack(CFsmSignal* signal) {
        signal->listNext_ = nullptr;
        if (tail_ != nullptr) {
            tail_->listNext_ = signal;
        } else {
            head_ = signal;
        }
        tail_ = signal;
        ++size_;
    }

    void PushFront(CFsmSignal* signal) {
        signal->listNext_ = head_;
        head_ = signal;
        if (tail_ == nullptr) {
            tail_ = signal;
        }
        ++size_;
    }

    // nullptr when empty.
    CFsmSignal* PopFront() {
        CFsmSignal* signal = head_;
        if (signal != nullptr) {
            head_ = signal->listNext_;
            if (head_ == nullptr) {
                tail_ = nullptr;
            }
            signal->listNext_ = nullptr;
            --size_;
        }
        return signal;
    }

    // Moves every signal of `other`, in its order, ahead of this list's first signal.
    void SpliceFront(CFsmSignalList& other) {
        if (other.head_ == nullptr) {
            return;
        }
        other.tail_->listNext_ = head_;
        if (tail_ == nullptr) {
            tail_ = other.tail_;
        }
        head_ = other.head_;
        size_ += other.size_;
        other.head_ = other.tail_ = nullptr;
        other.size_ = 0;
    }

    // Visits the signals in order. `take(signal)` returns true when it has taken the signal
    // out of the list's keeping (deleted or moved it); the list then unlinks it without
    // touching it again.
    template <class Take>
    void RemoveIf(Take take) {
        CFsmSignal* previous = nullptr;
        CFsmSignal* signal = head_;
        while (signal != nullptr) {
            CFsmSignal* next = signal->listNext_;
            if (take(signal)) {
                if (previous != nullptr) {
                    previous->listNext_ = next;
                } else {
                    head_ = next;
                }
                if (tail_ == signal) {
                    tail_ = previous;
                }
                --size_;
            } else {
                previous = signal;
            }
            signal = next;
        }
    }

  private:
    CFsmSignal* head_ = nullptr;
    CFsmSignal* tail_ = nullptr;
    std::size_t size_ = 0;
};
