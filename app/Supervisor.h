// CSupervisor: the process as a long-running service seen from outside: readiness, a status
// line and watchdog pings for the service manager (CServiceNotify), and the forecast of the
// time until the log file's disk is full (CDiskForecast), with its warnings.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "app/DiskForecast.h"
#include "app/ImuCounters.h"

// Responsibility: from what it reads of the machine (state, counters, the dispatch thread's
// progress) tell the manager READY=1 once the machine has left its start (the receivers are
// bound by then), STATUS= at most once a second and only when the text changes, WATCHDOG=1
// every half interval while the dispatch thread makes progress (a job ended since the last
// look, or none running), and STOPPING=1 at Stop. Samples the free space of the log file's
// directory every 5 s while a file is open, stores the forecast in the counters and warns
// through `warn`.
// Threads: its own thread does all of that; it only reads the machine and never posts to it,
// so the machine's trace is the same with it as without it. The shell's thread calls Start and
// Stop. Shutdown: Stop ends and joins the thread, then says STOPPING=1; the destructor only
// ends the thread.
class CSupervisor {
  public:
    struct DispatchCount {
        uint64_t begun;
        uint64_t ended;
    };
    struct Sources {
        ImuCounters* counters = nullptr;  // the supervisor writes the disk forecast
        std::function<int32_t()> state;   // the machine's ImuState
        std::function<DispatchCount()> progress;
        std::function<void(const std::string& line)> warn;  // a Data line, also on stderr
        int64_t maxWaitSeconds = 20;                        // the machine's wait for data
    };

    explicit CSupervisor(Sources sources);
    ~CSupervisor();
    CSupervisor(const CSupervisor&) = delete;
    CSupervisor& operator=(const CSupervisor&) = delete;

    // Starts the thread; a malformed DEDUZODAD_DISK_WARN_MIN is warned about here.
    void Start();
    // Ends the thread, then tells the manager that the process stops.
    void Stop();

  private:
    using Clock = std::chrono::steady_clock;

    void Run();
    void End();
    // One look at the machine; the time of the next.
    Clock::time_point Step(Clock::time_point now);
    void Status(Clock::time_point now, int32_t state, bool becomesReady);
    void Ping();
    void SampleDisk(Clock::time_point now);
    void Notify(const std::string& assignments);

    Sources sources_;
    std::string warnProblem_;
    CDiskForecast forecast_;
    std::chrono::microseconds watchdog_;

    std::thread thread_;
    std::mutex lock_;  // stopping_, for the wait
    std::condition_variable wake_;
    bool stopping_ = false;

    // The supervisor's thread only.
    bool ready_ = false;
    bool notifyFailed_ = false;  // told once
    std::string status_;
    Clock::time_point nextStatus_{};
    Clock::time_point lastStatus_{};
    uint64_t lastWritten_ = 0;
    bool logging_ = false;
    int64_t loggingSinceNs_ = 0;
    Clock::time_point nextPing_{};
    uint64_t lastEnded_ = 0;
    Clock::time_point nextSample_{};
    std::string sampledDirectory_;
};
