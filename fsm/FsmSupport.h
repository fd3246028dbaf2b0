// Small helpers shared by the framework templates: the contract check for programming
// errors and the handling of memory exhaustion for the framework's own allocations.
#pragma once

#include <new>
#include <utility>

// Reports on standard error and aborts. Used for allocations the framework makes on its
// own threads (wake-ups, timer records, timer expiries), where no caller could handle it.
[[noreturn]] void FsmOutOfMemory(const char* what);
// Reports a violated precondition (a broken table, a misuse of the API) and aborts.
[[noreturn]] void FsmContractFailure(const char* expression, const char* file, int line);

#define FSM_REQUIRE(expression) \
    ((expression) ? static_cast<void>(0) : FsmContractFailure(#expression, __FILE__, __LINE__))

template <class T, class... Args>
T* FsmNew(const char* what, Args&&... args) {
    try {
        return new T(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        FsmOutOfMemory(what);
    }
}
