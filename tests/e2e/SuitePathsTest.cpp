// End-to-end: the suite's paths. Messages and event rows name files the way the suite's operators
// and processes write them (C:\imu\...), while the files land under the drives directory; a path
// without a directory goes to the root of drive C:, and ".." never climbs out of a drive.
#include <sys/stat.h>

#include "DeduFixture.h"
#include "Files.h"
#include "Polling.h"

using testsupport::ReadFile;
using testsupport::WaitFor;

namespace {

std::string Drive(const testsupport::Suite& suite, const std::string& rest) {
    return suite.dir() + "/drives/c/" + rest;
}

TEST_F(DeduTest, MessagesAndEventsNameFilesInTheSuitesForm) {
    MakeSuite();
    LaunchReady();
    StartLogging("C:\\imu\\survey", "line7.imu", "10");
    ASSERT_TRUE(SendData("on drive C"));
    ASSERT_TRUE(WaitFor(
        [&] { return ReadFile(Drive(*suite_, "imu/survey/line7.imu")) == "on drive C"; }, kTimeout))
        << Trace();
    EXPECT_NE(Trace().find("\n\tOpened datagram log file:\n\tC:\\imu\\survey\\line7.imu"),
              std::string::npos)
        << Trace();
    StopLogging();
    EXPECT_TRUE(WaitTrace("\n\t Closed datagram log file:\n\t C:\\imu\\survey\\line7.imu."))
        << Trace();
    EXPECT_EQ(Trace().find(suite_->dir() + "/drives"), std::string::npos)
        << "a host path in a message\n"
        << Trace();

    // A file cannot be opened: the message and the event row give the suite's path.
    ASSERT_TRUE(testsupport::WriteFile(Drive(*suite_, "blocker"), "a file, not a directory"));
    StartLogging("C:\\blocker\\sub", "x.imu", "10");
    ASSERT_TRUE(SendData("lost"));
    // The job's line comes before its message: wait for the message itself.
    ASSERT_TRUE(WaitTrace("\n\tERROR: Not able to open .imu log file: C:\\blocker\\sub\\x.imu"))
        << Trace();
    ASSERT_TRUE(WaitEventText("C:\\blocker\\sub\\x.imu")) << ::testing::PrintToString(EventTexts());
    EXPECT_EQ(EventTexts().size(), 1u);
    Terminate();
}

// Where a start command's directory lands on this host.
struct DirectoryCase {
    const char* what;
    std::vector<std::string> suiteOptions;
    std::string sentence;     // the start command
    std::string driveFile;    // where the file lands, under drives/c/
    std::string outsideFile;  // where it would land outside the drive (absolute, or in the suite)
};

void PrintTo(const DirectoryCase& testCase, std::ostream* out) {
    *out << testCase.what;
}

class DeduDriveRootTest : public DeduTest, public ::testing::WithParamInterface<DirectoryCase> {};

TEST_P(DeduDriveRootTest, FileLandsUnderTheDrive) {
    MakeSuite(GetParam().suiteOptions);
    LaunchReady();
    Command(GetParam().sentence);
    ASSERT_TRUE(WaitTrace("Job: JobPrepLogging")) << Trace();
    ASSERT_TRUE(SendData("kept"));
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(Drive(*suite_, GetParam().driveFile)) == "kept"; }, kTimeout))
        << Trace();
    const std::string& outside = GetParam().outsideFile;
    struct stat status;
    EXPECT_NE(stat((outside[0] == '/' ? outside : suite_->dir() + "/" + outside).c_str(), &status),
              0);
    Terminate();
}

INSTANTIATE_TEST_SUITE_P(Directories, DeduDriveRootTest,
                         ::testing::Values(
                             // No directory token: "\rootfile.imu", the root of the current drive.
                             DirectoryCase{
                                 "emptyDirectoryToken",
                                 {"--token", "RTCM_CORR_DIR=", "--token", "IMU_FILE=rootfile.imu"},
                                 "$QORVA,176,\n\r",
                                 "rootfile.imu",
                                 "/rootfile.imu"},
                             DirectoryCase{"dotDotStopsAtTheDriveRoot",
                                           {},
                                           "$QORVA,176,C:\\..\\..\\..\\escape,e.imu,10,\n\r",
                                           "escape/e.imu",
                                           "../escape/e.imu"},
                             DirectoryCase{"dotDotInsideTheDrive",
                                           {},
                                           "$QORVA,176,C:\\imu\\a\\..\\..\\..\\b,b.imu,10,\n\r",
                                           "b/b.imu",
                                           "drives/b/b.imu"}),
                         [](const auto& testCase) { return std::string(testCase.param.what); });

}  // namespace
