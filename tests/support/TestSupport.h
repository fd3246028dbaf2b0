// Helpers shared by the tests that run the real DEDUzodad: temporary directories, a suite made
// by scripts/make-suite, a child process launcher, a UDP sender on 127.0.0.1 and polling waits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under $TMPDIR (or /tmp), removed with its content at destruction.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "dedu");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A suite installation made by scripts/make-suite in a directory of its own.
class Suite {
  public:
    // Runs make-suite with the options (e.g. {"--data-port", "4000"}); check ok() afterwards.
    Suite(const std::string& dir, const std::vector<std::string>& options);
    bool ok() const { return ok_; }
    const std::string& dir() const { return dir_; }
    // The variables of DIR/env (SKARVIK_DRIVES, ODBCSYSINI, ODBCINI).
    const std::map<std::string, std::string>& env() const { return env_; }
    // Host path of the suite database file behind the data source "VUZIVU".
    std::string databaseFile() const { return dir_ + "/VUZIVU.db"; }
    const std::string& output() const { return output_; }

  private:
    std::string dir_;
    std::map<std::string, std::string> env_;
    std::string output_;
    bool ok_ = false;
};

// A child process started with fork/exec; stdout and stderr go to files, stdin is a pipe.
// The destructor kills (SIGKILL) and reaps a child that is still running.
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

// Sends datagrams from an ephemeral port on 127.0.0.1.
class UdpSender {
  public:
    UdpSender();
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;
    bool Send(uint16_t port, const void* data, std::size_t size);
    bool Send(uint16_t port, const std::string& text) {
        return Send(port, text.data(), text.size());
    }

  private:
    int fd_ = -1;
};

// A UDP port on 127.0.0.1 that was free a moment ago (bound to 0 and read back).
uint16_t FreeUdpPort();

// Polls `condition` every 20 ms until it holds or the timeout passes; returns its last value.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

std::string ReadFile(const std::string& path);
// Names (not paths) of the entries of a directory, sorted; empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& dir);
// Number of non-overlapping occurrences of `needle` in `text`.
std::size_t CountOccurrences(const std::string& text, const std::string& needle);

// Moves the calling process into a network namespace of its own with "lo" up, so that fixed
// ports (the command port 5083) do not collide with other tests. Call first thing in main,
// before any thread. False (and nothing changed) without the privilege.
bool EnterPrivateNetwork();

// Runs SQL on the suite database through scripts/suite-sql, on SQLite or PostgreSQL, whichever
// backend the suite's data source uses. `databaseFile` is the suite's DIR/VUZIVU.db (it names the
// suite also when the database is elsewhere). One text per row, columns joined by "|"; empty
// when the SQL fails.
std::vector<std::string> QueryColumn(const std::string& databaseFile, const std::string& sql);

}  // namespace testsupport
