// The capturing trace sink of the tests (see TraceCapture.h).
#include "TraceCapture.h"

#include <cstdarg>
#include <cstdio>

#include "Files.h"

namespace testsupport {

TraceCapture::TraceCapture() : LogTrace("capture", 0) {}

void TraceCapture::Append(const char* format, ...) {
    // vsnprintf truncates output longer than kBufferSize and always NUL-terminates. Formatting
    // happens before the lock, so appending threads contend only for the push.
    char line[kBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(line);
}

std::vector<std::string> TraceCapture::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so callers iterate without holding the lock while other threads append.
    return lines_;
}

std::vector<std::string> TraceCapture::LinesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : Lines()) {
        // A prefix longer than the line never matches; an empty prefix matches every line.
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line);
    }
    return found;
}

std::string TraceCapture::Text() const {
    std::string text;
    for (const std::string& line : Lines())
        text += line + "\n";
    return text;
}

std::size_t TraceCapture::Count(const std::string& needle) const {
    // Counts in the joined text, so a needle may span a line end, such as "a\nb".
    return CountOccurrences(Text(), needle);
}

}  // namespace testsupport
