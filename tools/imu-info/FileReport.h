// What imu-info finds out about one log file: its index and how it cuts the file, the statistics
// of its records, its manifest and whether the file still matches it, and every problem found.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Recording/Manifest.h"
#include "Recording/RecordStats.h"
#include "Recording/RecordedFile.h"

namespace imuinfo {

struct FileReport {
    std::string path;
    uint64_t size = 0;
    bool haveIndex = false;
    recording::IndexHeader header;
    uint64_t tornIndexBytes = 0;
    recording::IndexLayout layout;
    recording::RecordStats stats;
    bool haveManifest = false;  // present and readable: the file was closed in order
    recording::Manifest manifest;
    std::string sha256;  // of the file as it is now; empty when it cannot be read
    // Each a short sentence; none when all is well.
    std::vector<std::string> problems;
    // What a repair did or why it did nothing (only with --repair).
    std::vector<std::string> repair;
    bool ok() const { return problems.empty(); }
};

// Examines an opened file (`openProblem`: why RecordedFile::Open failed, empty when it did not).
FileReport ExamineFile(const recording::RecordedFile& file, const std::string& openProblem,
                       double gapThresholdS);

}  // namespace imuinfo
