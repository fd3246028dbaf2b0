// CServiceNotify: sd_notify and sd_watchdog_enabled, their negative errno results made typed.
#include "app/ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

std::error_code CServiceNotify::Send(const std::string& assignments) {
    // The 0 keeps NOTIFY_SOCKET in the environment for later calls; a failure comes back as a
    // negative errno, turned into a positive error value here.
    const int result = sd_notify(0, assignments.c_str());
    return result < 0 ? std::error_code(-result, std::system_category()) : std::error_code();
}

std::string CServiceNotify::Value(const std::string& text) {
    std::string value;
    // Room for a few doubled backslashes; more just grow the string.
    value.reserve(text.size() + 8);
    for (const char c : text) {
        if (c == '\\')
            value += "\\\\";
        else
            value += c == '\n' || c == '\r' ? ' ' : c;
    }
    return value;
}

std::chrono::microseconds CServiceNotify::WatchdogInterval() {
    uint64_t usec = 0;
    // A negative result and zero (no watchdog, or one meant for another process) both give zero.
    if (sd_watchdog_enabled(0, &usec) <= 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(usec);
}
