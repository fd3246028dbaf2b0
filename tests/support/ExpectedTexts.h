// The process shell's fixed texts as operators see them, written out literally so that tests
// compare the program's output byte for byte against them.
#pragma once

#include <string>

namespace expected {

// Compared byte for byte, so this text must stay different from kUsage as it is: its -debug line
// reads "Arg sum of selected elem" where kUsage reads "Arg is sum of selected choices", and it has
// no final newline.
inline const std::string kDebugUsage =
    "\nUsage for debug:"
    "\n\t[-name \"DEDUzodad process name\" Name of the DEDUzodad process]"
    "\n\t[-debug arg               Arg sum of selected elem:"
    "\n\t                          1=Trans, 2=Sig, 4=Job, 8=Data, 16=Timers, 31=All]"
    "\n\t[-logfile \"file name\"     Use to log to file]"
    "\n\t[-noconsole               Use to turn off logging to console]";

// Unlike kDebugUsage, this text ends with a newline.
inline const std::string kUsage =
    "\nUsage:"
    "\n\t[-name \"DEDUzodad process name\" Name of the DEDUzodad process]"
    "\n\t[-debug arg               Arg is sum of selected choices:"
    "\n\t                          1=Trans, 2=Sig, 4=Job, 8=Data, 16=Timers, 31=All]"
    "\n\t[-logfile \"file name\"     Use to log to file]"
    "\n\t[-noconsole               Use to turn off logging to console]\n";

inline const std::string kPressKey = "\n\nPlease press a key to close down program.\n";

// Each argument is inserted verbatim after a label padded so that all colons line up. For example,
// mask "31" gives the line "- Debug                     : 31". The block starts with an empty
// line, and the dash rule appears three times: above the header, below it, and after the four
// value lines.
inline std::string OptionSummary(const std::string& name, const std::string& mask,
                                 const std::string& logFile, const std::string& noConsole) {
    const std::string dashes = "------------------------------------------------------------\n";
    return "\n" + dashes + "- Command Line Options (default values if not set)\n" + dashes +
           "- Process Name              : " + name + "\n" +
           "- Debug                     : " + mask + "\n" +
           "- Log file                  : " + logFile + "\n" +
           "- noconsole                 : " + noConsole + "\n" + dashes;
}

}  // namespace expected
