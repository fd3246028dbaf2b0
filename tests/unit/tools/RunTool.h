// Runs one of the built tools as a child process and gives back its exit status and everything it
// printed (standard output and standard error together), for the tool tests.
#pragma once

#include <string>
#include <vector>

namespace tooltest {

struct ToolRun {
    int exitCode = -1;  // -1 when the child did not exit normally
    std::string output;
};

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args);

// The value after "name:" on a line of imu-check's summary, e.g. Field(out, "lost") -> "3 in 1
// gaps".
std::string Field(const std::string& output, const std::string& name);
// The leading number of that value.
long long Count(const std::string& output, const std::string& name);

// A fresh directory under the system temp dir, removed with its files on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace tooltest
