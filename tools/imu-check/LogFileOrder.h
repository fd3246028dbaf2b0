// Which files of a directory imu-check reads, and in what order: the logger's ".imu" files and the
// ".IMU" files it moved aside, in name order, where a moved-aside file (NAME_<stamp>[_N].IMU, from
// NAME.imu) sorts just before NAME.imu, because it was written before the file that replaced it.
#pragma once

#include <string>
#include <vector>

namespace imucheck {

// Less-than on file names (not paths) by the rule above.
bool LogFileNameBefore(const std::string& a, const std::string& b);

// A file path is appended as it is; a directory adds its ".imu"/".IMU" files in order. False with
// a message when the path does not exist or a directory cannot be read.
bool CollectLogFiles(const std::string& path, std::vector<std::string>* files, std::string* error);

// The log files of every path, in order, for the tool named `tool`: true, or false after saying
// why on standard error (a path that cannot be read, or no log file at all).
bool CollectToolLogFiles(const char* tool, const std::vector<std::string>& paths,
                         std::vector<std::string>* files);

}  // namespace imucheck
