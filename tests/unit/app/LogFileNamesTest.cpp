// Log file names: template expansion, composed paths, directory heads and creation, the name
// of a file moved aside and the no-replace rename with counters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "Files.h"
#include "TempDir.h"
#include "app/LogFileNames.h"

namespace {

// 2022-11-11 12:34:56
std::tm SampleTime() {
    // tm_year counts from 1900 and tm_mon from 0, so 10 is November; the fields not set stay zero
    // from value-initialization.
    std::tm t{};
    t.tm_year = 2022 - 1900;
    t.tm_mon = 10;
    t.tm_mday = 11;
    t.tm_hour = 12;
    t.tm_min = 34;
    t.tm_sec = 56;
    return t;
}

// Succeeds for any kind of entry, so a directory counts as existing just as a file does.
bool Exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

void WriteText(const std::string& path, const std::string& text) {
    // Binary mode, and the default truncate, replace any earlier content exactly.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(LogFileNames, ExpandFileTemplate) {
    const struct {
        const char* in;
        // Each token needs an underscore on both sides. In "_TOKS__TOKS_x_TOKS_" the three tokens
        // are separate and give 56, 56 and 56. In "_TOKY_TOKM_", _TOKY_ uses the underscore
        // between them, which leaves TOKM_ as plain text.
        const char* out;
    } cases[] = {
        {"IMU_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu", "IMU20221111_123456.imu"},
        {"_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu", "20221111_123456.imu"},
        {"_TOKY_TOKM_", "2022TOKM_"},  // a token without its own underscores is no token
        {"_TOKS__TOKS_x_TOKS_", "5656x56"},
        {"plain.imu", "plain.imu"},
        {"D:\\_TOKY_\\a_TOKM_.imu", "D:\\2022\\a11.imu"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandFileTemplate(c.in, SampleTime()), c.out) << c.in;
}

TEST(LogFileNames, ComposeSuiteLogPath) {
    const struct {
        const char* dir;
        const char* fileTemplate;
        // The result is the directory, a backslash, and the expanded name. Everything from the
        // last "." in the whole text is replaced by ".imu", which is why "/da.ta" loses both "ta"
        // and the name. With no "." at all, ".imu" is appended.
        const char* path;
    } cases[] = {
        {"D:\\imu", "IMU_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu",
         "D:\\imu\\IMU20221111_123456.imu"},
        {"D:\\imu\\", "x.imu", "D:\\imu\\\\x.imu"},  // the backslash is always inserted
        {"", "x.imu", "\\x.imu"},
        {"/data", "name.dat", "/data\\name.imu"},
        {"/data", "name", "/data\\name.imu"},
        {"/da.ta", "name", "/da.imu"},  // the last "." may be in the directory
        {"/data", "A.IMU", "/data\\A.imu"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComposeSuiteLogPath(c.dir, c.fileTemplate, SampleTime()), c.path)
            << c.fileTemplate;
}

TEST(LogFileNames, DirectoryOfAndCollapsedSeparators) {
    // DirectoryOf keeps everything up to and including the last '/', '\\' or ':', or gives "" when
    // there is none. Collapsing shortens runs of one repeated separator to a single one, while a
    // mixed pair such as "/\\" is kept.
    EXPECT_EQ(DirectoryOf("/a/b/c.imu"), "/a/b/");
    EXPECT_EQ(DirectoryOf("D:x.imu"), "D:");
    EXPECT_EQ(DirectoryOf("D:\\x\\y.imu"), "D:\\x\\");
    EXPECT_EQ(DirectoryOf("y.imu"), "");
    EXPECT_EQ(CollapseSeparatorRuns("//a///b\\\\\\c/\\d"), "/a/b\\c/\\d");
}

TEST(LogFileNames, CreateDirectoryLevelsMakesEveryLevelButNotTooLongTexts) {
    testsupport::TempDir tmp("dedu-names");
    // The directory text mixes separators and doubles them, yet all three levels are created.
    const std::string dir = tmp.path() + "/one//two\\three/";
    EXPECT_TRUE(CreateDirectoryLevels(dir));
    EXPECT_TRUE(Exists(tmp.path() + "/one/two/three"));

    std::string tooLong = tmp.path() + "/long";
    // Grows the text until it is at least kMaxDirectoryText long; such a text is refused before
    // any level is made, so not even "/long" exists.
    while (tooLong.size() < kMaxDirectoryText)
        tooLong += "/level";
    EXPECT_FALSE(CreateDirectoryLevels(tooLong));
    EXPECT_FALSE(Exists(tmp.path() + "/long"));
}

TEST(LogFileNames, MoveAsideNameAndStamp) {
    const std::string stamp = "_221111133456";
    const struct {
        const char* path;
        unsigned counter;
        const char* name;
    } cases[] = {
        {"D:\\imu\\IMU20221111_123456.imu", 0, "D:\\imu\\IMU20221111_123456_221111133456.IMU"},
        {"/d/x.imu", 2, "/d/x_221111133456_2.IMU"},
        {"/d/x.IMUz", 0, "/d/x_221111133456.IMU"},  // ".imu" and one character after it
        {"/d/x.imuzz", 0, "/d/x_221111133456z.IMU"},
        {"/dir.imu/x.imu", 0, "/dir.imu/x_221111133456.IMU"},  // never in the directory part
    };
    for (const auto& c : cases)
        EXPECT_EQ(MoveAsideName(c.path, stamp, c.counter), c.name) << c.path;

    std::tm local = SampleTime();
    // The stamp is "_" followed by two digits each of year, month, day, hour, minute and second; a
    // null time gives ten zeros with no underscore.
    EXPECT_EQ(MoveAsideStamp(&local), "_221111123456");
    EXPECT_EQ(MoveAsideStamp(nullptr), "0000000000");
}

TEST(LogFileNames, MoveAsideNeverReplacesAFileMovedAsideBefore) {
    testsupport::TempDir tmp("dedu-aside");
    const std::string path = tmp.path() + "/x.imu";
    const std::string stamp = "_221111133456";
    std::string used;
    // Three moves of the same path with the same stamp take the counters none, 1 and 2 in turn,
    // and used holds the last name chosen.
    for (const char* content : {"first", "second", "third"}) {
        WriteText(path, content);
        ASSERT_EQ(MoveAsideNoReplace(path, stamp, &used), 0) << content;
    }
    EXPECT_EQ(used, tmp.path() + "/x_221111133456_2.IMU");
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(testsupport::ReadFile(tmp.path() + "/x_221111133456.IMU"), "first");
    EXPECT_EQ(testsupport::ReadFile(tmp.path() + "/x_221111133456_1.IMU"), "second");
    EXPECT_EQ(testsupport::ReadFile(tmp.path() + "/x_221111133456_2.IMU"), "third");

    // A missing source gives ENOENT instead of 0.
    EXPECT_EQ(MoveAsideNoReplace(tmp.path() + "/missing.imu", stamp, &used), ENOENT);
}
