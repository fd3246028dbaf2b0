// The service status line from the machine's state, its counters and the disk forecast.
#include "app/SupervisorStatus.h"

#include <cstdio>

#include "app/DiskForecast.h"
#include "app/IMUControl.h"

std::string ServiceStatusText(const ServiceStatus& status) {
    switch (status.state) {
        case WAIT_LOGGING:
            return "Waiting for a start command";
        case DBERROR:
            return "Database error: waiting for terminate";
        case PREP_LOGGING:
        case ACTIVE_LOGGING:
            break;
        default:
            return "Starting";
    }
    if (status.quietSeconds >= status.maxWaitSeconds)
        return "No IMU data for " + std::to_string(status.quietSeconds) + " s";
    // No file before the first datagram: shown as the wait before logging.
    if (status.state == PREP_LOGGING)
        return "Waiting for a start command";
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, ", %.1f datagrams/s, %llu lost",
                  status.datagramsPerSecond, static_cast<unsigned long long>(status.lost));
    std::string text = "Logging " + status.filePath + numbers;
    if (status.diskFullSeconds >= 0)
        text += ", disk full in " + CDiskForecast::TimeText(status.diskFullSeconds);
    return text;
}
