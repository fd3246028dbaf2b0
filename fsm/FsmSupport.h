// Small helpers shared by the framework templates: the contract check for programming
// errors, the handling of memory exhaustion for the framework's own allocations, and the
// report of the framework's runtime errors.
#pragma once

#include <new>
#include <utility>

class LogTrace;

// Reports a runtime error of machine `machine` ("*F: <name> ERROR: <text>") on the trace, if
// any, and on standard error, once: directly only when the trace does not echo there already.
void FsmReportError(LogTrace* trace, const char* machine, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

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
