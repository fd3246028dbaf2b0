// One run of an outside program the process starts (the closed-file program): started without a
// shell in a process group of its own, its standard error kept (bounded), ended by signals when
// it overstays, and waited for. Used by CCloseHook on its own thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// How long a run may take, and how much of what it says is kept.
struct ChildLimits {
    std::chrono::milliseconds timeout{300000};  // then SIGTERM to its process group
    std::chrono::milliseconds killGrace{5000};  // after SIGTERM, then SIGKILL
    // Kept of its standard error; the rest is read and dropped, so that the program never
    // blocks on a full pipe.
    std::size_t stderrBytes = 4096;
};

// How a run ended.
struct ChildOutcome {
    int startError = 0;      // errno of a failed start (no run); 0: it ran
    int waitStatus = 0;      // as waitpid gives it, once it ran
    bool timedOut = false;   // SIGTERM sent when the timeout passed
    bool stopped = false;    // SIGTERM sent because `stopping` was set
    bool killed = false;     // SIGKILL sent, the grace after SIGTERM having passed
    std::string stderrText;  // its first ChildLimits::stderrBytes of standard error
    bool stderrCut = false;  // it wrote more than that

    bool Succeeded() const;
};

// Runs argv[0] (looked up in PATH when it holds no "/") with argv, the process's environment,
// standard input and output on /dev/null, standard error on a pipe, no other descriptor of ours,
// no signal blocked or ignored. Returns when the program has ended: by itself, or after SIGTERM
// (on timeout, or once `stopping` is set; the caller writes to `wakeFd`, an eventfd, to make it
// look at once), then SIGKILL after the grace. A program that leaves children behind holding its
// standard error is not waited for beyond its own end.
ChildOutcome RunChildProgram(const std::vector<std::string>& argv, const ChildLimits& limits,
                             const std::atomic<bool>& stopping, int wakeFd);

// "exit status 3", "killed by signal 15 (Terminated)".
std::string DescribeWaitStatus(int waitStatus);
