// LogTrace: the process's printf-like trace sink. Every trace line of the process goes
// through Append, which hands it to the log4cplus logger "LogTrace" at debug level and, when
// console echo is on, copies it to standard error.
#pragma once

#include <log4cplus/logger.h>

#include <atomic>

class ACE_Token;

// Serialises whole lines: the lock is held while one line is formatted, logged and echoed,
// so lines from the main, dispatch, timer and network threads never interleave.
// Any thread may call Append. A line longer than 29,999 characters is cut at that length.
// The object opens no file of its own: where lines go is the log4cplus configuration's choice.
class LogTrace {
  public:
    // fileName and maxSize are accepted for the suite's calling convention and not used.
    LogTrace(const char* fileName, int maxSize);
    virtual ~LogTrace();
    LogTrace(const LogTrace&) = delete;
    LogTrace& operator=(const LogTrace&) = delete;

    // Nothing to do; kept because the process calls it right after construction.
    virtual void Initialise();
    // Non-zero low byte turns the standard-error echo on.
    virtual void SetConsole(int on);
    // Formats one line; the echo is one write(2) of the line and its line end.
    virtual void Append(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Whether lines are echoed to standard error, so that a caller reporting an error there
    // does not print it twice. Any thread.
    bool EchoesToConsole() const { return console_.load(std::memory_order_relaxed); }

    // After log4cplus is configured: for each file appender that lines of the logger "LogTrace"
    // reach and whose file log4cplus could not open, writes the path and the reason to standard
    // error once. Returns the number of files reported. Call before other threads log.
    static int ReportUnopenedFiles();

    // Size of the formatting buffer; a line holds at most kBufferSize - 1 characters.
    static constexpr int kBufferSize = 30000;

  private:
    std::atomic<bool> console_{false};
    ACE_Token* lock_;
    log4cplus::Logger logger_;
};
