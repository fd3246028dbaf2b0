// imu-info --plot: the datagram rate and the gaps between datagrams over time, drops marked,
// drawn by imu-plot.py (matplotlib) from imu-info's CSV rows.
#pragma once

#include <string>

namespace imuinfo {

// Runs imu-plot.py on `csvPath` to write `pngPath`; false with the reason. The script is looked
// for beside this program (the build tree) and in ../share/dedu-zodad/ from it (an installation).
bool DrawPlot(const std::string& csvPath, const std::string& pngPath, double gapThresholdS,
              std::string& why);

}  // namespace imuinfo
