// A trace sink for tests whose oracle is the trace: it keeps the lines the code under test hands
// to LogTrace instead of passing them to log4cplus.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "LogTrace/LogTrace.h"

namespace testsupport {

// Keeps every appended line, formatted and cut as LogTrace cuts it. Any thread may append.
class TraceCapture : public LogTrace {
  public:
    TraceCapture();
    void Append(const char* format, ...) override __attribute__((format(printf, 2, 3)));

    std::vector<std::string> Lines() const;
    // The lines that begin with `prefix`, in order.
    std::vector<std::string> LinesStartingWith(const std::string& prefix) const;
    // Every line followed by a line end, as the console echo shows them.
    std::string Text() const;
    // Occurrences of `needle` in Text().
    std::size_t Count(const std::string& needle) const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace testsupport
