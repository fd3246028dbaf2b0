// CCloseHook: hands every log file closed in order to an outside program named by
// DEDUZODAD_ON_CLOSE (the one that ships data ashore), on a thread of its own, so that no such
// program ever delays recording.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ChildProgram.h"

// The program and its bounds, from the environment.
struct CloseHookSettings {
    static constexpr const char* kProgramVariable = "DEDUZODAD_ON_CLOSE";
    static constexpr const char* kTimeoutVariable = "DEDUZODAD_ON_CLOSE_TIMEOUT_S";
    static constexpr const char* kBacklogVariable = "DEDUZODAD_ON_CLOSE_BACKLOG";
    static constexpr unsigned kDefaultTimeoutSeconds = 300;
    static constexpr std::size_t kDefaultBacklog = 100;

    // The program and its leading arguments: DEDUZODAD_ON_CLOSE split at blanks (spaces, tabs),
    // nothing else (no quotes, no expansion). Empty: no program, nothing to do.
    std::vector<std::string> words;
    ChildLimits limits;
    std::size_t backlog = kDefaultBacklog;  // closed files waiting for their run at most

    // The words from DEDUZODAD_ON_CLOSE; the timeout (whole seconds from 1 up) and the backlog
    // (whole number of files from 1 up) from their variables, read only when there are words.
    // A value that is not such a number gives the default and a warning text in `problems`.
    static CloseHookSettings FromEnvironment(std::vector<std::string>& problems);
    static std::vector<std::string> SplitWords(const std::string& text);
};

// Responsibility: run the program once per closed log file, with the file's path and its
// manifest's path ("" is left out) after its own words, in the order the files were closed, one
// run at a time; report how each run ended.
// Threads: Enqueue runs on the machine's dispatch thread (or the shell's thread while it closes
// the last file at shutdown) and only queues; the runs happen on the hook's own thread; Stop
// runs on the shell's thread. `trace` and `report` are called from all three, one line a call.
// Reports (texts without "\n\t"): a run that fails (exit status, signal), overstays its timeout
// (SIGTERM to its process group, SIGKILL 5 s later) or cannot start goes to `report` with its
// standard error (the first 4 KiB, line by line); a run that ends well goes to `trace`, and what
// it said on standard error, if anything, to `report` as warnings.
// Overflow: with `backlog` files waiting, a newly closed file is not queued (the oldest are kept,
// as they are the longest unshipped) and `report` names it.
// Shutdown: Stop ends a run under way (SIGTERM, SIGKILL 5 s later) and names through `report`
// every file not handed over: the one whose run was cut, then the queued ones; files closed
// after Stop are named at once.
class CCloseHook {
  public:
    using Say = std::function<void(const std::string& text)>;

    CCloseHook(CloseHookSettings settings, Say trace, Say report);
    ~CCloseHook();
    CCloseHook(const CCloseHook&) = delete;
    CCloseHook& operator=(const CCloseHook&) = delete;

    void Enqueue(const std::string& logFile, const std::string& manifest);
    // Once; later calls do nothing.
    void Stop();

  private:
    struct ClosedFile {
        std::string logFile;
        std::string manifest;
    };

    void Run();
    void RunOne(const ClosedFile& file);
    void ReportOutcome(const ClosedFile& file, const ChildOutcome& outcome);
    void ReportNotHandedOver(const std::string& logFile);

    const CloseHookSettings settings_;
    const Say trace_;
    const Say report_;
    const int wakeFd_;  // eventfd: makes a run under way see Stop at once

    std::mutex lock_;  // queue_, stopped_
    std::condition_variable queued_;
    std::deque<ClosedFile> queue_;
    std::atomic<bool> stopping_{false};
    bool stopped_ = false;          // Stop is done: Enqueue names files at once
    std::vector<std::string> cut_;  // hook thread until joined: runs ended by Stop
    std::thread thread_;
};
