// Console interrupt and termination, delivered on a thread of their own.
// A POSIX signal handler may not allocate, lock or print without risking a deadlock in the thread
// it interrupts; so SIGINT and SIGTERM are blocked in every thread and one thread waits for them
// and runs ordinary code, as console handlers do on the suite's original platform.
#pragma once

#include <functional>

namespace platform {

// Blocks SIGINT and SIGTERM in the calling thread; threads created later inherit the mask.
// Call it first thing in main, before any thread exists.
void BlockConsoleSignals();

// Ignores SIGPIPE and SIGXFSZ for the whole process, so that a write to a pipe whose reader is
// gone, or past the file-size limit, fails with EPIPE or EFBIG and is handled like any other
// failed write instead of ending the process. Call it first thing in main, before any thread.
void IgnoreWriteSignals();

// Starts a detached thread that waits for SIGINT and SIGTERM and calls handler(signal number)
// for each one, for the rest of the process's life. False when the thread cannot be started.
bool StartConsoleSignalThread(std::function<void(int signalNumber)> handler);

}  // namespace platform
