// LogTrace: the process's printf-like trace sink. Every trace line of the process goes
// through Append, which hands it to the log4cplus logger "LogTrace" at debug level and, when
// console echo is on, copies it to standard error.
#pragma once

#include <log4cplus/logger.h>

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
    virtual void Append(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Size of the formatting buffer; a line holds at most kBufferSize - 1 characters.
    static constexpr int kBufferSize = 30000;

  private:
    bool console_ = false;
    ACE_Token* lock_;
    log4cplus::Logger logger_;
};
