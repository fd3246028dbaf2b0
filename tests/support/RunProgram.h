// Runs a program, or a shell command line, to its end and gives back its exit status and output,
// for tests of programs and of the suite's scripts.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
    int exitCode = -1;  // -1 when it could not start or did not exit normally
    std::string output;
};

// Runs `program` with `args` (no shell); output is standard output and standard error together,
// in the order they were written.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args);

// Runs a command line through /bin/sh; output is its standard output alone (its standard error
// goes to the test's own, where ctest shows it).
ProgramRun RunShell(const std::string& command);

// `text` as one word of a shell command line.
std::string ShellQuote(const std::string& text);

}  // namespace testsupport
