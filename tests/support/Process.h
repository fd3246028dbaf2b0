// A child program that runs beside the test (the process under test, a database shell that
// holds a lock): started with fork/exec, fed through standard input, signalled, waited for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Standard output and standard error go to OUTPUTDIR/stdout.txt and stderr.txt, which a test
// may read at any time; standard input is a pipe. The destructor kills (SIGKILL) and reaps a
// child that is still running, so no test leaves a process behind.
class Process {
  public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // env: variables set on top of the test's own environment. False when it cannot start.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& outputDir,
               const std::string& workingDir = "");
    void WriteStdin(const std::string& text);
    void CloseStdin();
    void Signal(int signalNumber);
    // The wait status when the child ended within the timeout.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    bool running() const { return pid_ > 0; }

    std::string Stdout() const;
    std::string Stderr() const;

  private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    std::string stdoutPath_;
    std::string stderrPath_;
};

}  // namespace testsupport
