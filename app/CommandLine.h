// The options of DEDUzodad and the texts the process shell prints about them: the usage, the
// usage for debugging and the option summary.
#pragma once

#include <cstdint>
#include <string>

// The command line as the process shell reads it (defaults when an option is absent).
struct CommandLineOptions {
    std::string name = "DEDUZODAD";  // process name; command port "<name>_CMD"
    uint8_t debugMask = 0;           // 1 Trans, 2 Sig, 4 Job, 8 Data, 16 Timers
    std::string logFile;             // -logfile, else $IMU_LOGNAME, else "C:/temp/DEDUzodad.dat"
    bool noConsole = false;
    bool help = false;
    int argumentErrors = 0;  // options whose reading failed
};

// Reads -name, -debug, -logfile, -noconsole and -help in that order; writes the
// "Error in argument" line of each option that fails to standard error.
CommandLineOptions ReadOptions(int argc, char* argv[]);

// "\nUsage for debug:" and the option lines (no final line end).
std::string DebugUsageText();
// "\nUsage:" and the option lines, ending in a line end.
std::string UsageText();
// The summary block written before the process starts.
std::string OptionSummaryText(const CommandLineOptions& options);

// The line the -help and error paths end with, before waiting for a key.
constexpr const char* kPressKeyText = "Please press a key to close down program.";
