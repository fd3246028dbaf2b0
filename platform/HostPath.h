// Maps the suite's drive-letter paths onto the host's file system.
// Every file operation of the process goes through HostPath, so operators and the suite keep
// writing paths the way they always have ("c:\\temp\\token.lck", "D:\\imu").
#pragma once

#include <string>

namespace platform {

// Directory under which drive letters live; $SKARVIK_DRIVES, else /var/lib/skarvik/drives.
std::string DrivesDirectory();

// "\\" becomes "/"; "X:rest" becomes <drives>/x/rest; any other path is kept as it is.
std::string HostPath(const std::string& suitePath);

// The suite's data folder in suite form: "<ProgramData>\\Skarvik\\nivo\\", where ProgramData
// falls back to "C:\\ProgramData" when the variable is unset (it always is on Linux).
std::string DataDirectory();

}  // namespace platform
