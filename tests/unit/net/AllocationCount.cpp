// Replacement of the global operator new and delete that counts the allocations of opted-in
// threads. Kept in a file of its own so that no new-expression is compiled beside it.
#include "AllocationCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_counted{0};
thread_local bool t_counting = false;

void* Allocate(std::size_t size) noexcept {
    if (t_counting) {
        g_counted.fetch_add(1, std::memory_order_relaxed);
    }
    return std::malloc(size != 0 ? size : 1);
}

void* AllocateOrThrow(std::size_t size) {
    if (void* memory = Allocate(size)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

// Every unaligned form, so that each pair of new and delete meets in malloc and free.
void* operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

namespace nettest {

void CountAllocationsOnThisThread() {
    t_counting = true;
}
long CountedAllocations() {
    return g_counted.load();
}

}  // namespace nettest
