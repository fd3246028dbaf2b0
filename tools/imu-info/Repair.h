// imu-info --repair: rebuilds what a crash left beside a log file, so that it reads like a file
// closed in order, without hiding what was lost: a torn index record is cut, a tail without index
// records is indexed only where the datagram length is beyond doubt, and the manifest says
// closed_by "repair".
#pragma once

#include <string>
#include <vector>

namespace imuinfo {

// Repairs the sidecars of `logPath` unless it has a manifest. Gives what it did, or why it did
// nothing, one sentence each. Not for a file that is still being recorded.
std::vector<std::string> RepairFile(const std::string& logPath);

}  // namespace imuinfo
