// imu-check run on log files and its verdict read back, so that "nothing lost, nothing torn, no
// duplicate" is decided by the code an operator runs.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// What imu-check said: its exit status (0 all well, 1 something wrong, 2 bad arguments or
// unreadable files) and its summary.
struct ImuCheckReport {
    int exitCode = -1;
    std::string output;

    // The value after "name:" on a summary line, e.g. Field("lost") -> "3 in 1 gaps";
    // "<missing name>" when there is no such line.
    std::string Field(const std::string& name) const;
    // The leading number of that value; -1 when it has none.
    long long Count(const std::string& name) const;
    // The missing ranges it lists ("  missing A..B"), inclusive, in order.
    std::vector<std::pair<uint64_t, uint64_t>> Missing() const;
};

// Runs the built imu-check with `args`: options, then log files or directories.
ImuCheckReport ImuCheck(const std::vector<std::string>& args);

// Failure messages show the whole summary.
void PrintTo(const ImuCheckReport& report, std::ostream* out);

}  // namespace testsupport
