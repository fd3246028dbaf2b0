// The sending loop of imu-sim: paces numbered IMU records onto one UDP socket, in sendmmsg batches,
// at a given rate or as fast as the kernel takes them.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace imusim {

struct SimOptions {
    sockaddr_in destination{};
    double rate = 100.0;         // datagrams per second; 0 = unlimited
    uint64_t count = 0;          // 0 = no count limit
    double duration = 0.0;       // seconds; 0 = no time limit
    std::size_t size = 0;        // record size in bytes
    uint64_t firstSequence = 0;  // sequence number of the first datagram
    unsigned batch = 64;         // datagrams per sendmmsg call, 1..1024
    bool progress = true;        // a progress line on stderr every 2 s
};

struct SimResult {
    uint64_t sent = 0;
    uint64_t refused = 0;  // sends answered with ECONNREFUSED (nobody listening); retried
    double seconds = 0.0;
    bool ok = true;
    std::string error;
};

// Runs on the calling thread until the count or duration is reached, or until *stop becomes true
// (set by a signal handler). A send error other than "refused" or "no buffer space" ends the run.
SimResult RunSimulator(const SimOptions& options, const std::atomic<bool>& stop);

}  // namespace imusim
