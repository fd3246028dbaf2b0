// Option reading and the option texts of the process shell.
#include "app/CommandLine.h"

#include <cstdio>
#include <cstdlib>

#include "app/ReadArg.h"

namespace {

// Both usage texts share these lines, and each starts with "\n\t" so every option lands on its own
// indented line.
constexpr const char* kNameLine =
    "\n\t[-name \"DEDUzodad process name\" Name of the DEDUzodad process]";
constexpr const char* kMaskLine =
    "\n\t                          1=Trans, 2=Sig, 4=Job, 8=Data, 16=Timers, 31=All]";
constexpr const char* kLogfileLine = "\n\t[-logfile \"file name\"     Use to log to file]";
constexpr const char* kNoConsoleLine =
    "\n\t[-noconsole               Use to turn off logging to console]";

// Each failure is counted in argumentErrors and its line is written with its own line end.
void ArgumentError(CommandLineOptions& options, const char* line) {
    ++options.argumentErrors;
    std::fputs(line, stderr);
    std::fputs("\n", stderr);
}

}  // namespace

CommandLineOptions ReadOptions(int argc, char* argv[]) {
    CommandLineOptions options;

    char* name = nullptr;
    // Here a result of 2 takes the value, 0 counts an error, and any other result keeps the
    // default silently.
    const int nameResult = ReadArg(argc, argv, "-name %s", &name);
    if (nameResult == 2)
        options.name = name;
    else if (nameResult == 0)
        ArgumentError(options, "         Error in argument: -name failed.  ");

    // The byte ReadArg reads for %c is stored as the mask unchanged.
    unsigned char mask = 0;
    const int debugResult = ReadArg(argc, argv, "-debug %c", &mask);
    if (debugResult == 2)
        options.debugMask = mask;
    else if (debugResult == 0)
        ArgumentError(options, "         Error in argument: -debug option failed.  ");

    char* logFile = nullptr;
    const int logResult = ReadArg(argc, argv, "-logfile %s", &logFile);
    if (logResult == 2) {
        options.logFile = logFile;
    } else {
        // Any result but 2, failure included, falls back to $IMU_LOGNAME and then to the fixed
        // path; a set but empty IMU_LOGNAME gives an empty name.
        const char* fromEnvironment = std::getenv("IMU_LOGNAME");
        options.logFile = fromEnvironment != nullptr ? fromEnvironment : "C:/temp/DEDUzodad.dat";
        if (logResult == 0)
            ArgumentError(options, "         Error in argument: -logfile option failed.  ");
    }

    const int noConsoleResult = ReadArg(argc, argv, "-noconsole");
    if (noConsoleResult == 2) {
        options.noConsole = true;
    } else if (noConsoleResult == 0) {
        // Unlike the other options, a failed -noconsole still turns console logging off.
        options.noConsole = true;
        ArgumentError(options, "         Error in argument: -noconsole option failed.");
    }

    const int helpResult = ReadArg(argc, argv, "-help");
    if (helpResult == 2)
        options.help = true;
    else if (helpResult == 0)
        ArgumentError(options, "         Error in argument: -help option failed.");

    return options;
}

std::string DebugUsageText() {
    std::string text = "\nUsage for debug:";
    text += kNameLine;
    // This differs from the UsageText line only in wording, and this text gets no final line end.
    text += "\n\t[-debug arg               Arg sum of selected elem:";
    text += kMaskLine;
    text += kLogfileLine;
    text += kNoConsoleLine;
    return text;
}

std::string UsageText() {
    std::string text = "\nUsage:";
    text += kNameLine;
    text += "\n\t[-debug arg               Arg is sum of selected choices:";
    text += kMaskLine;
    text += kLogfileLine;
    text += kNoConsoleLine;
    text += "\n";
    return text;
}

std::string OptionSummaryText(const CommandLineOptions& options) {
    const std::string dashes(60, '-');
    char mask[8];
    // The mask prints in hex, so 31 gives "0x1f"; the largest value, "0xff", fits in 8 bytes with
    // its NUL.
    std::snprintf(mask, sizeof mask, "0x%x", static_cast<unsigned>(options.debugMask));
    std::string text = "\n";
    text += dashes + "\n";
    text += "- Command Line Options (default values if not set)\n";
    text += dashes + "\n";
    text += "- Process Name              : " + options.name + "\n";
    text += "- Debug                     : " + std::string(mask) + "\n";
    text += "- Log file                  : " + options.logFile + "\n";
    text += "- noconsole                 : " + std::string(options.noConsole ? "1" : "0") + "\n";
    text += dashes + "\n";
    return text;
}
