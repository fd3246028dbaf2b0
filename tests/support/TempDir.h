// A temporary directory of one test: made fresh, removed with everything in it when the test is
// done with it.
#pragma once

#include <string>

namespace testsupport {

// A fresh directory $TMPDIR/PREFIX-XXXXXX (or under /tmp), removed with its content at
// destruction, unless DEDU_TEST_KEEP_DIRS is set (to look at what a failed test left).
// path() is empty when the directory could not be made.
class TempDir {
  public:
    explicit TempDir(const std::string& prefix = "dedu");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // PATH/name.
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

}  // namespace testsupport
