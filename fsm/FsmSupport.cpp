// Reports of the framework: its runtime errors, and its unrecoverable conditions (memory
// exhaustion in its own allocations and violated preconditions).
#include "fsm/FsmSupport.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "LogTrace/LogTrace.h"

void FsmReportError(LogTrace* trace, const char* machine, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // A message longer than 1023 characters is cut off here, because vsnprintf always writes a
    // terminator within the 1024 bytes.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Skipping stderr when the trace already echoes to the console keeps the message from
    // appearing there twice.
    if (trace == nullptr || !trace->EchoesToConsole()) {
        std::fprintf(stderr, "*F: %s ERROR: %s\n", machine, text);
    }
    if (trace != nullptr) {
        // "%-12.12s" pads or cuts the machine name to exactly 12 columns, so trace lines stay
        // aligned.
        trace->Append("\n*F: %-12.12s ERROR: %s\n", machine, text);
    }
}

void FsmOutOfMemory(const char* what) {
    std::fprintf(stderr, "fsm: ERROR: out of memory allocating a %s; the process cannot go on\n",
                 what);
    // The flush comes before abort so the message still reaches stderr.
    std::fflush(stderr);
    std::abort();
}

void FsmContractFailure(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "fsm: ERROR: precondition failed at %s:%d: %s\n", file, line, expression);
    std::fflush(stderr);
    std::abort();
}
