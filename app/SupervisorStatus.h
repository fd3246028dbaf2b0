// The service status line: what the process does now, in one short text for the service
// manager ("systemctl status"), composed from what the supervisor reads of the machine.
#pragma once

#include <cstdint>
#include <string>

// What the status line is made of, read on the supervisor's thread.
struct ServiceStatus {
    int32_t state = 0;              // the machine's ImuState
    std::string filePath;           // the file being written, suite form ("" with none)
    double datagramsPerSecond = 0;  // written, over the last interval
    uint64_t lost = 0;              // before the file (queue limit, kernel, memory) or at its write
    int64_t diskFullSeconds = -1;   // the disk forecast; -1: none
    int64_t quietSeconds = 0;       // since the last datagram, or since logging began
    int64_t maxWaitSeconds = 20;    // the machine's wait for data before it says none comes
};

// "Logging C:\imu\IMU20261212_143348.imu, 200.0 datagrams/s, 0 lost, disk full in 812 h",
// "No IMU data for 20 s", "Waiting for a start command", "Database error: waiting for
// terminate", or "Starting".
std::string ServiceStatusText(const ServiceStatus& status);
