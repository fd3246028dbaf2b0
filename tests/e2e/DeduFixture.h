// Fixture of the end-to-end tests: a suite in a temporary directory, the real DEDUzodad started
// on it, commands and datagrams over UDP on 127.0.0.1, and the console trace (stderr) to read.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Loopback.h"
#include "Process.h"
#include "Suite.h"
#include "TempDir.h"

class DeduTest : public ::testing::Test {
  public:
    // The command port the registry gives "DEDUZODAD_CMD".
    static constexpr uint16_t kCommandPort = 5083;
    // How long any one wait of the tests may last.
    static constexpr auto kTimeout = std::chrono::seconds(15);

  protected:
    // Makes the suite with a free data port (token IMU_DATAPORT), unless the options give one,
    // and the extra options.
    void MakeSuite(std::vector<std::string> options = {});
    // Starts DEDUzodad (in the temporary directory as working directory), under `wrapper` (a
    // program and its arguments, e.g. strace or prlimit) when one is given.
    void Launch(const std::vector<std::string>& args = {"-debug", "31"},
                const std::map<std::string, std::string>& extraEnv = {},
                const std::vector<std::string>& wrapper = {});
    // Launch with -debug 31 and wait until the settings are read (WAIT_LOGGING).
    void LaunchReady(const std::map<std::string, std::string>& extraEnv = {},
                     const std::vector<std::string>& wrapper = {});

    std::string Trace() const { return process_.Stderr(); }
    // The last `bytes` of the console trace, for failure messages of long runs.
    std::string TraceTail(std::size_t bytes = 8000) const;
    std::size_t TraceCount(const std::string& text) const;
    // Waits until `text` occurs at least `count` times in the console trace.
    bool WaitTrace(const std::string& text, std::size_t count = 1,
                   std::chrono::milliseconds timeout = kTimeout);

    void Command(const std::string& sentence);
    // Sends "$QORVA,176,<dir>,<template>,<minutes>,\n\r" and waits until it has been served.
    void StartLogging(const std::string& dir, const std::string& fileTemplate,
                      const std::string& minutes);
    // Sends "$QORVA,177,\n\r" and waits until the file is closed.
    void StopLogging();
    bool SendData(const std::string& bytes);
    bool SendData(const void* data, std::size_t size);
    // Sends "$QORVA,24,\n\r" and expects exit status 0.
    void Terminate();
    void ExpectCleanExit(std::chrono::milliseconds timeout = kTimeout);
    // Without a trace nothing shows when the command port is bound: sends "$QORVA,24,\n\r"
    // every half second until the process ends; its wait status, none after 15 s.
    std::optional<int> TerminateWithoutTrace();

    // The texts of the event rows in the suite database (arrivedMessagesString).
    std::vector<std::string> EventTexts() const;
    // Waits until an event row's text holds `text`.
    bool WaitEventText(const std::string& text);

    std::string Path(const std::string& name) const { return tmp_.path() + "/" + name; }

    testsupport::TempDir tmp_{"dedu-e2e"};
    std::unique_ptr<testsupport::Suite> suite_;
    testsupport::Process process_;
    testsupport::LoopbackSocket sender_;
    uint16_t dataPort_ = 0;
};

// The names a template gives at each second of [from, to] (UTC), as DEDUzodad composes them.
std::vector<std::string> ExpandedNames(const std::string& fileTemplate, time_t from, time_t to);
