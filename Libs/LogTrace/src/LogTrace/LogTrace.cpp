// LogTrace: formats one line under a lock and hands it to log4cplus and, when asked, to
// standard error in one write. The line's log4cplus location is Append itself.
#include "LogTrace/LogTrace.h"

#include <ace/Token.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/tstring.h>

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <locale>
#include <type_traits>

namespace {

// Widens byte by byte through the locale's ctype facet (an identity copy when log4cplus
// works with narrow characters).
log4cplus::tstring Widen(const char* text, std::size_t length) {
    if constexpr (std::is_same_v<log4cplus::tchar, char>) {
        return log4cplus::tstring(text, length);
    } else {
        const std::locale locale;
        const auto& facet = std::use_facet<std::ctype<log4cplus::tchar>>(locale);
        log4cplus::tstring wide(length, log4cplus::tchar());
        for (std::size_t i = 0; i < length; ++i) {
            wide[i] = facet.widen(text[i]);
        }
        return wide;
    }
}

// Writes the whole line with as few write(2) calls as the descriptor allows (one, unless it
// takes only part), so that other writers to standard error cannot split it. Anything stdio
// still holds for standard error goes first.
void EchoLine(const char* line, std::size_t size) {
    std::fflush(stderr);
    while (size != 0) {
        const ssize_t written = ::write(STDERR_FILENO, line, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // nowhere to report it: standard error itself fails
        }
        line += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Holds the token for one line and gives it back on every path out.
class TokenGuard {
  public:
    explicit TokenGuard(ACE_Token& token) : token_(token) { token_.acquire(); }
    ~TokenGuard() { token_.release(); }
    TokenGuard(const TokenGuard&) = delete;
    TokenGuard& operator=(const TokenGuard&) = delete;

  private:
    ACE_Token& token_;
};

}  // namespace

LogTrace::LogTrace(const char* /*fileName*/, int /*maxSize*/)
    : lock_(new ACE_Token()), logger_(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LogTrace"))) {}

LogTrace::~LogTrace() {
    delete lock_;
}

void LogTrace::Initialise() {}

void LogTrace::SetConsole(int on) {
    console_.store(static_cast<unsigned char>(on) != 0, std::memory_order_relaxed);
}

void LogTrace::Append(const char* format, ...) {
    TokenGuard guard(*lock_);
    char buffer[kBufferSize];
    va_list args;
    va_start(args, format);
    const int wanted = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (wanted < 0) {
        return;  // an encoding error in the arguments: nothing printable
    }
    // vsnprintf has cut a longer text at kBufferSize - 1 characters and terminated it.
    const std::size_t length = static_cast<std::size_t>(wanted) < sizeof buffer
                                   ? static_cast<std::size_t>(wanted)
                                   : sizeof buffer - 1;
    if (logger_.isEnabledFor(log4cplus::DEBUG_LOG_LEVEL)) {
        logger_.forcedLog(log4cplus::DEBUG_LOG_LEVEL, Widen(buffer, length), __FILE__, __LINE__,
                          __func__);
    }
    if (console_.load(std::memory_order_relaxed)) {
        buffer[length] = '\n';  // in place of the terminator: text and line end in one write
        EchoLine(buffer, length + 1);
    }
}
