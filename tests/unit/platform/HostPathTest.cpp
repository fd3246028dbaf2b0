// Drive-letter mapping and the data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/HostPath.h"

namespace {

// Sets an environment variable, or removes it when value is null, for one scope. On destruction it
// puts back the earlier value, or removes the variable if it had none, so a test cannot leak its
// setting into later tests.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old, hadOld_ = true;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (hadOld_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    // Holds the caller's pointer, not a copy; the string literals passed here outlive the object.
    const char* name_;
    std::string old_;
    bool hadOld_ = false;
};

// Drive paths land under the drives directory, with the drive letter lowered and backslashes
// turned into slashes. Each ".." removes one step but stops at the drive root:
// "c:\imu\..\..\..\tmp" climbs out of imu, then stays at c, giving /srv/sk/c/tmp. Paths without a
// drive letter only have backslashes turned into slashes.
TEST(HostPath, MapsSuitePathsOntoTheDrivesDirectory) {
    ScopedEnv drives("SKARVIK_DRIVES", "/srv/sk");
    struct Case {
        const char* suitePath;
        const char* hostPath;
    } cases[] = {
        {"c:\\temp\\token.lck", "/srv/sk/c/temp/token.lck"},
        {"D:\\imu\\x.imu", "/srv/sk/d/imu/x.imu"},
        {"C:\\ProgramData\\Skarvik\\nivo\\nivo.db", "/srv/sk/c/ProgramData/Skarvik/nivo/nivo.db"},
        {"c:/temp/missingtokens.txt", "/srv/sk/c/temp/missingtokens.txt"},
        {"C:", "/srv/sk/c"},
        {"c:temp", "/srv/sk/c/temp"},
        {"/data/imu", "/data/imu"},
        // One leading backslash: the root of the current drive, C:.
        {"\\imu\\a.imu", "/srv/sk/c/imu/a.imu"},
        {"\\X.imu", "/srv/sk/c/X.imu"},
        {"\\", "/srv/sk/c"},
        // ".." stops at the drive's root; "." is no step.
        {"C:\\..\\..\\etc\\x.imu", "/srv/sk/c/etc/x.imu"},
        {"c:\\imu\\..\\..\\..\\tmp", "/srv/sk/c/tmp"},
        {"D:..\\x", "/srv/sk/d/x"},
        {"C:\\a\\.\\b\\..\\c\\", "/srv/sk/c/a/c/"},
        {"C:\\imu\\a..b.imu", "/srv/sk/c/imu/a..b.imu"},
        // Paths without a drive letter are the host's own, as they are.
        {"/data/../imu", "/data/../imu"},
        {"relative\\dir\\f.imu", "relative/dir/f.imu"},
        {"1:\\x", "1:/x"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::HostPath(c.suitePath), c.hostPath) << c.suitePath;
    }
}

// With SKARVIK_DRIVES removed, the mapping falls back to a fixed drives directory.
TEST(HostPath, DefaultDrivesDirectoryWhenUnset) {
    ScopedEnv drives("SKARVIK_DRIVES", nullptr);
    EXPECT_EQ(platform::HostPath("c:\\temp"), "/var/lib/skarvik/drives/c/temp");
}

TEST(DataDirectory, FollowsProgramDataOrFallsBack) {
    {
        ScopedEnv programData("ProgramData", nullptr);
        EXPECT_EQ(platform::DataDirectory(), "C:\\ProgramData\\Skarvik\\nivo\\");
    }
    ScopedEnv programData("ProgramData", "E:\\PD");
    EXPECT_EQ(platform::DataDirectory(), "E:\\PD\\Skarvik\\nivo\\");
}

}  // namespace
