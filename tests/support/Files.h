// Whole-file reads and writes, directory listings and counting in texts, for tests that check
// what a program wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The whole content; empty when the file cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file's content; false when it could not be written whole.
bool WriteFile(const std::string& path, const std::string& content);
bool Exists(const std::string& path);
// Names (not paths) of the entries of a directory, sorted; empty when it cannot be read.
std::vector<std::string> ListDirectory(const std::string& dir);
// The log files of a directory (names ending in ".imu", or ".IMU" when moved aside), sorted:
// not their sidecars (".idx", ".json").
std::vector<std::string> ListLogFiles(const std::string& dir);
// Total size of the log files in a directory (not below it).
uint64_t LogFileBytes(const std::string& dir);
// Number of non-overlapping occurrences of `needle` in `text`.
std::size_t CountOccurrences(const std::string& text, const std::string& needle);

}  // namespace testsupport
