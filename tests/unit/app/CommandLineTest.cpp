// The options of the process shell and its texts, compared byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ExpectedTexts.h"
#include "app/CommandLine.h"

namespace {

// Builds a main-style argument list from the words. The pointers point into the strings of
// `words`, which is taken by value, so they stay valid until `ReadOptions` returns. The count
// passed excludes the null added after them.
CommandLineOptions Read(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // A null entry after the last word matches `argv[argc]` in a real `main`.
    argv.push_back(nullptr);
    return ReadOptions(static_cast<int>(words.size()), argv.data());
}

}  // namespace

// Both usage texts must match the expected suite texts byte for byte.
TEST(CommandLine, UsageTextsAreTheSuiteTexts) {
    EXPECT_EQ(DebugUsageText(), expected::kDebugUsage);
    EXPECT_EQ(UsageText(), expected::kUsage);
}

TEST(CommandLine, OptionsAndSummary) {
    // Clears the variable so the run's own environment cannot leak into the first case.
    unsetenv("IMU_LOGNAME");
    struct Case {
        std::vector<std::string> words;
        const char* logName;  // IMU_LOGNAME, or null for unset
        std::string summary;
        int errors;
    };
    // The cases show four things. IMU_LOGNAME replaces the default log file, and `-logfile`
    // replaces IMU_LOGNAME. `-noconsole` sets the last field to 1. `-debug 287` (0x11f) is
    // summarised as 0x1f. A `-debug` with no value counts one error and keeps every default.
    const Case cases[] = {
        {{"prog"},
         nullptr,
         expected::OptionSummary("DEDUZODAD", "0x0", "C:/temp/DEDUzodad.dat", "0"),
         0},
        {{"prog", "-debug", "31"},
         "env.dat",
         expected::OptionSummary("DEDUZODAD", "0x1f", "env.dat", "0"),
         0},
        {{"prog", "-debug", "31", "-noconsole", "-logfile", "opt.dat"},
         "env.dat",
         expected::OptionSummary("DEDUZODAD", "0x1f", "opt.dat", "1"),
         0},
        {{"prog", "-name", "ZOREVAVEVA", "-debug", "287"},
         nullptr,
         expected::OptionSummary("ZOREVAVEVA", "0x1f", "C:/temp/DEDUzodad.dat", "0"),
         0},
        {{"prog", "-debug"},
         nullptr,
         expected::OptionSummary("DEDUZODAD", "0x0", "C:/temp/DEDUzodad.dat", "0"),
         1},
    };
    for (const Case& c : cases) {
        if (c.logName != nullptr)
            setenv("IMU_LOGNAME", c.logName, 1);
        else
            unsetenv("IMU_LOGNAME");
        // Stderr is captured around the parse so the printed error text can be checked against the
        // error count.
        testing::internal::CaptureStderr();
        const CommandLineOptions options = Read(c.words);
        const std::string errors = testing::internal::GetCapturedStderr();
        // The word count is printed to tell which case failed.
        EXPECT_EQ(OptionSummaryText(options), c.summary) << c.words.size();
        EXPECT_EQ(options.argumentErrors, c.errors);
        // Stderr is empty exactly when no argument error was counted.
        EXPECT_EQ(errors.empty(), c.errors == 0) << errors;
    }
}

TEST(CommandLine, ArgumentErrorLines) {
    struct Case {
        std::vector<std::string> words;
        std::string line;
    };
    const Case cases[] = {
        {{"prog", "-name"}, "         Error in argument: -name failed.  \n"},
        {{"prog", "-debug"}, "         Error in argument: -debug option failed.  \n"},
        {{"prog", "-logfile"}, "         Error in argument: -logfile option failed.  \n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const CommandLineOptions options = Read(c.words);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(options.argumentErrors, 1);
        // Guards the `substr` below, which would throw if the captured text were shorter than the
        // expected line.
        ASSERT_GE(errors.size(), c.line.size());
        // Only the tail is compared: the error line must end the captured output, but other text
        // may come before it.
        EXPECT_EQ(errors.substr(errors.size() - c.line.size()), c.line);
    }
}

TEST(CommandLine, HelpFlag) {
    EXPECT_TRUE(Read({"prog", "-help"}).help);
    EXPECT_FALSE(Read({"prog"}).help);
}
