// Reports of the framework's unrecoverable conditions: memory exhaustion in its own
// allocations and violated preconditions.
#include "fsm/FsmSupport.h"

#include <cstdio>
#include <cstdlib>

void FsmOutOfMemory(const char* what) {
    std::fprintf(stderr, "fsm: ERROR: out of memory allocating a %s; the process cannot go on\n",
                 what);
    std::fflush(stderr);
    std::abort();
}

void FsmContractFailure(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "fsm: ERROR: precondition failed at %s:%d: %s\n", file, line, expression);
    std::fflush(stderr);
    std::abort();
}
