// The metrics page in the Prometheus text format (version 0.0.4): what the process has
// received, written and lost, its state and its version, made from one snapshot of the counters.
#pragma once

#include <cstdint>
#include <string>

#include "app/ImuCounters.h"

// The numbers of one page, each read once. Any thread.
struct MetricsSnapshot {
    uint64_t datagramsReceived = 0;
    uint64_t datagramsWritten = 0;
    uint64_t lostQueueLimit = 0;
    uint64_t lostKernel = 0;
    uint64_t lostNoMemory = 0;
    uint64_t ignoredDatagrams = 0;
    uint64_t writeFailures = 0;
    uint64_t commandsReceived = 0;
    uint64_t ignoredCommands = 0;
    uint64_t bytesWritten = 0;
    uint64_t filesOpened = 0;
    uint64_t fileBytes = 0;
    bool fileOpen = false;
    int64_t lastDatagramNs = 0;      // UTC ns; 0: none yet
    int64_t receiveBufferBytes = 0;  // 0: not known yet
    int64_t diskFreeBytes = -1;      // -1: not known
    int64_t diskFullSeconds = -1;    // -1: not known
    int32_t state = 0;               // ImuState
    std::string version;
    int64_t startNs = 0;  // when the process started, UTC ns
    int64_t nowNs = 0;    // when the snapshot was taken, UTC ns
};

// The counters and the state as they are now; the version is this build's.
MetricsSnapshot TakeMetricsSnapshot(const ImuCounters& counters, int32_t state, int64_t startNs);

// The page; samples whose value is not known are left out, never given as NaN.
std::string RenderMetricsPage(const MetricsSnapshot& snapshot);
