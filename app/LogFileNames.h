// Names of the ".imu" log files: template expansion, the composed path, the directory head,
// the directory creation and the name a file gets when it is moved aside.
// Pure text work apart from CreateDirectoryLevels, MoveAsideNoReplace and SyncDirectoryOf, which
// touch the disk.
#pragma once

#include <ctime>
#include <string>
#include <vector>

// Replaces "_TOKY_", "_TOKM_", "_TOKD_", "_TOKH_", "_TOKN_", "_TOKS_" (in that order, every
// occurrence, from the start of the text) by the fields of `utc`.
std::string ExpandFileTemplate(std::string text, const std::tm& utc);

// Everything from the last "." of `path` replaced by ".imu" (".imu" appended when there is no
// "."), so the extension is always ".imu" in small letters.
std::string WithImuExtension(std::string path);

// The suite form of a log file path: WithImuExtension of dir + "\\" + template, expanded.
// The backslash is inserted also when dir is empty or ends in a separator.
std::string ComposeSuiteLogPath(const std::string& dir, const std::string& fileTemplate,
                                const std::tm& utc);

// The head of `path` up to and including its last ":", "\\" or "/"; empty when none.
std::string DirectoryOf(const std::string& path);

// Directory texts this long or longer are not created.
constexpr std::size_t kMaxDirectoryText = 500;

// Creates the missing levels of `directory` one by one (failures of single levels are ignored:
// the level exists, or the open that follows fails and is reported). False without trying when
// the text has kMaxDirectoryText characters or more.
bool CreateDirectoryLevels(const std::string& directory);

// "_%y%m%d%H%M%S" of `local`, or "0000000000" when there is no time.
std::string MoveAsideStamp(const std::tm* local);

// The name a file moved aside gets: in the file-name part of `path`, the first ".imu" (any
// case) and the character after it are replaced by the stamp; then "_<counter>" when counter is
// not 0, and ".IMU".
std::string MoveAsideName(const std::string& path, const std::string& stamp, unsigned counter);

// Renames the file `suitePath` names to MoveAsideName(suitePath, stamp, n) for the first
// n = 0, 1, 2, ... whose names are all free, never replacing an existing file (both names mapped
// to host paths), and with it each companion file (suitePath + suffix, when it exists) to the new
// name + the same suffix. Without the file itself only the companions move. Returns 0 and the
// suite form of the name used, or the errno of the file's failure (the name of the last attempt
// in *usedName); a companion that cannot move stays where it is.
int MoveAsideNoReplace(const std::string& suitePath, const std::string& stamp,
                       std::string* usedName, const std::vector<std::string>& companions = {});

// Flushes the directory entry of `hostPath` (fsync of its directory), so that a file created or
// renamed there is found after a power cut. Failures are ignored: the data are synced apart.
void SyncDirectoryOf(const std::string& hostPath);

// `text` with every run of "/" reduced to one "/" and every run of "\\" to one "\\".
std::string CollapseSeparatorRuns(const std::string& text);
