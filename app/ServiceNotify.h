// CServiceNotify: the process's word to the service manager through libsystemd's sd_notify:
// readiness, the status line, stopping and the watchdog's pings. Outside a service (no
// NOTIFY_SOCKET) every call does nothing and succeeds.
#pragma once

#include <chrono>
#include <string>
#include <system_error>

// Threads: any; sd_notify opens a socket per call and keeps no state.
class CServiceNotify {
  public:
    // Sends newline-separated assignments ("READY=1\nSTATUS=Starting"). The error of a send
    // that failed (the manager's socket gone, or refusing); none when there is no manager.
    static std::error_code Send(const std::string& assignments);
    // `text` as an assignment's value: the manager reads values with C escapes (systemd 252
    // drops a lone backslash, and the suite's paths are full of them), so a backslash is sent
    // doubled, and a line break, which would end the assignment, as a blank.
    static std::string Value(const std::string& text);
    // The watchdog interval the manager set for this process (WATCHDOG_USEC, with WATCHDOG_PID
    // unset or naming this process); zero when there is no watchdog.
    static std::chrono::microseconds WatchdogInterval();
};
