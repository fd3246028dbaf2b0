// End-to-end: what reaches the ".imu" files: random datagrams back to back, files moved aside,
// rotation without loss, automatic start and settings re-read, input supervision, and log
// directories that cannot be made.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "DeduFixture.h"
#include "Files.h"
#include "ImuCheck.h"
#include "ImuRecords.h"
#include "Polling.h"

using testsupport::ListLogFiles;
using testsupport::LogFileBytes;
using testsupport::ReadFile;
using testsupport::WaitFor;

// Sends 150 datagrams of random size and content, then checks that a single file holds all of them
// concatenated in sending order, under a name the template gives for some second of the sending
// window.
TEST_F(DeduTest, RandomDatagramsAreRecordedBackToBackInAFileNamedFromUtcTime) {
    MakeSuite();
    LaunchReady();
    const std::string dir = Path("imu/random");
    const std::string fileTemplate = "R_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.dat";
    StartLogging(dir, fileTemplate, "10");

    // The seed comes from the clock, so each run sends different data; SCOPED_TRACE prints it with
    // any failure so that a failing run can be repeated with the same seed.
    const unsigned seed = static_cast<unsigned>(time(nullptr));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // 65507 is the largest UDP payload over IPv4, so the sizes reach the limit of one datagram.
    std::uniform_int_distribution<int> size(1, 65507);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string expected;
    // before and after bracket the whole sending, so the second at which the file was opened lies
    // between them.
    const time_t before = time(nullptr);
    for (int i = 0; i < 150; ++i) {
        std::string datagram(static_cast<std::size_t>(size(random)), '\0');
        for (char& c : datagram)
            c = static_cast<char>(byte(random));
        // The same bytes are appended to expected, which therefore holds the exact file content to
        // compare against.
        ASSERT_TRUE(SendData(datagram));
        expected += datagram;
        // Keep well inside the socket's receive buffer.
        if (i % 40 == 39)
            WaitFor([&] { return LogFileBytes(dir) == expected.size(); }, kTimeout);
    }
    // Only this wait is asserted; the pauses every 40 datagrams just let the writer catch up, and
    // if one of them timed out the shortfall in bytes shows up here.
    ASSERT_TRUE(WaitFor([&] { return LogFileBytes(dir) == expected.size(); }, kTimeout))
        << LogFileBytes(dir) << " of " << expected.size();
    const time_t after = time(nullptr);

    const std::vector<std::string> files = ListLogFiles(dir);
    ASSERT_EQ(files.size(), 1u);
    // ExpandedNames gives the template's expansion for each second from before to after; the real
    // name must be one of them because the exact second of opening is not known.
    const std::vector<std::string> names = ExpandedNames(fileTemplate, before, after);
    EXPECT_NE(std::find(names.begin(), names.end(), files[0]), names.end()) << files[0];
    // The comparison uses EXPECT_TRUE rather than EXPECT_EQ so that a mismatch does not print up
    // to several megabytes of random bytes.
    EXPECT_TRUE(ReadFile(dir + "/" + files[0]) == expected) << "content differs";
    // Messages name the file in the suite's form: the directory as given, a backslash, the name.
    EXPECT_NE(Trace().find("\n\tOpened datagram log file:\n\t" + dir + "\\" + files[0]),
              std::string::npos);
    Terminate();
}

TEST_F(DeduTest, FileOfTheSameNameIsMovedAsideWithLocalTimeStamp) {
    MakeSuite();
    // Local time three hours ahead of UTC, so the stamp shows which clock it used.
    LaunchReady({{"TZ", "ZZZ-3"}});
    const std::string dir = Path("imu");
    StartLogging(dir, "fixed.imu", "10");
    ASSERT_TRUE(SendData("first datagram"));
    // 14 is the length of "first datagram".
    ASSERT_TRUE(WaitFor([&] { return LogFileBytes(dir) == 14; }, kTimeout));
    // Stopping closes fixed.imu, so the next start finds a file of that name already on disk.
    StopLogging();

    StartLogging(dir, "fixed.imu", "10");
    const time_t before = time(nullptr);
    ASSERT_TRUE(SendData("second"));
    // LogFileBytes sums all files in dir: 14 bytes in the moved-aside file plus 6 for "second"
    // gives 20.
    ASSERT_TRUE(
        WaitFor([&] { return ListLogFiles(dir).size() == 2 && LogFileBytes(dir) == 20; }, kTimeout))
        << Trace();
    const time_t after = time(nullptr);

    EXPECT_EQ(ReadFile(dir + "/fixed.imu"), "second");
    std::string aside;
    for (const std::string& name : ListLogFiles(dir)) {
        if (name != "fixed.imu")
            aside = name;
    }
    std::set<std::string> stamps;
    // For each candidate second, the local time is UTC plus three hours; gmtime_r on the shifted
    // value formats it without depending on the test process's own TZ. For example, 10:00:05 UTC
    // gives the stamp part 130005.
    for (time_t t = before; t <= after; ++t) {
        const time_t local = t + 3 * 3600;
        std::tm fields{};
        gmtime_r(&local, &fields);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "fixed_%y%m%d%H%M%S.IMU", &fields);
        stamps.insert(stamp);
    }
    // An empty aside, when no second file appeared, is never a candidate and fails here.
    EXPECT_EQ(stamps.count(aside), 1u) << aside;
    EXPECT_EQ(ReadFile(dir + "/" + aside), "first datagram");
    EXPECT_NE(Trace().find("\n\tError: File exists:\n\t       '" + dir + "\\fixed.imu'"),
              std::string::npos);
    EXPECT_NE(Trace().find("\n\tRenamed existing datagram log file:\n\t       " + dir +
                           "\\fixed.imu to\n\t       " + dir + "\\" + aside + "."),
              std::string::npos);
    Terminate();
}

TEST_F(DeduTest, RotationEveryTickLosesNoDatagramAndOverwritesNoFile) {
    constexpr std::size_t kRecord = 64;
    MakeSuite();
    LaunchReady();
    const std::string dir = Path("imu/rotate");
    // Date and time in the name: name order is the order of writing, as imu-check reads them.
    StartLogging(dir, "rot_TOKY__TOKM__TOKD__TOKH__TOKN__TOKS_.imu", "0");
    constexpr uint64_t kCount = 1200;
    for (uint64_t seq = 0; seq < kCount; ++seq) {
        ASSERT_TRUE(SendData(testsupport::ImuDatagram(seq, kRecord)));
        // At 2.5 ms apart, the 1200 datagrams take about three seconds to send, during which at
        // least ten files are expected.
        std::this_thread::sleep_for(std::chrono::microseconds(2500));
    }
    ASSERT_TRUE(WaitFor([&] { return LogFileBytes(dir) == kCount * kRecord; }, kTimeout))
        << LogFileBytes(dir) << " of " << kCount * kRecord;
    StopLogging();

    const std::vector<std::string> files = ListLogFiles(dir);
    EXPECT_GE(files.size(), 10u);
    // Uppercase .IMU with twelve digits is the moved-aside stamp form; a further _number after it
    // appears only when that stamped name was also taken, which needs three files of one name
    // within one second.
    const bool counterUsed = std::any_of(files.begin(), files.end(), [](const std::string& name) {
        return std::regex_match(name, std::regex(R"(.*_\d{12}_\d+\.IMU)"));
    });
    EXPECT_TRUE(counterUsed) << "three files of one name within a second expected";
    // Every record once, whole, in order over the files as they were written.
    const testsupport::ImuCheckReport report = testsupport::ImuCheck({"--expect", "1200", dir});
    EXPECT_EQ(report.exitCode, 0) << report.output;
    Terminate();
}

TEST_F(DeduTest, AutomaticStartAndSettingsReReadWhileLogging) {
    // Logging is selected in the settings, so the process starts logging without a StartLogging
    // call; the test waits for JobPrepLogging instead.
    MakeSuite({"--logging-selected", "1", "--interval", "30"});
    Launch({"-debug", "31"});
    ASSERT_TRUE(WaitTrace("Job: JobPrepLogging")) << Trace();
    // The automatic start writes under the suite's SKARVIK_DRIVES tree, so the directory is built
    // from that variable and not from Path.
    const std::string dir = suite_->env().at("SKARVIK_DRIVES") + "/c/imu";
    ASSERT_TRUE(SendData("auto one"));
    // 8 is the length of "auto one".
    ASSERT_TRUE(WaitFor([&] { return LogFileBytes(dir) == 8; }, kTimeout)) << Trace();

    // After this command the trace must show JobRestartLog, and the following datagram goes to a
    // new file.
    Command("$QORVA,6,\n\r");
    ASSERT_TRUE(WaitTrace("Job: JobRestartLog")) << Trace();
    ASSERT_TRUE(SendData("auto two!"));
    // 17 is 8 bytes in the first file plus 9 for "auto two!" in the second.
    ASSERT_TRUE(WaitFor([&] { return LogFileBytes(dir) == 17; }, kTimeout)) << Trace();

    const std::vector<std::string> files = ListLogFiles(dir);
    ASSERT_EQ(files.size(), 2u);
    // Sorted: digits before "IMU".
    EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(\d{8}_\d{6}\.imu)"))) << files[0];
    EXPECT_TRUE(std::regex_match(files[1], std::regex(R"(IMU\d{8}_\d{6}\.imu)"))) << files[1];
    EXPECT_EQ(ReadFile(dir + "/" + files[0]), "auto two!");
    EXPECT_EQ(ReadFile(dir + "/" + files[1]), "auto one");
    Terminate();
}

TEST_F(DeduTest, SupervisionReportsEachPeriodWithoutDataAndRecordsOneEventInTenSeconds) {
    MakeSuite({"--max-wait", "1"});
    LaunchReady();
    const std::string error =
        "\n\tERROR: No IMU data is received.\n\tTurn RTCM logging off and on.";
    StartLogging(Path("imu"), "sup.imu", "10");
    // With --max-wait 1 and no data, the error must be reported repeatedly (3 is passed along with
    // a ten-second limit), yet the database must hold a single event row with number 1454.
    ASSERT_TRUE(WaitTrace(error, 3, std::chrono::seconds(10))) << Trace();
    const auto rows = testsupport::QueryColumn(
        suite_->databaseFile(), "SELECT count(*) FROM arrivedMessages WHERE number = 1454");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "1");

    // Datagrams within each period silence the checks.
    const std::size_t errorsBefore = TraceCount(error);
    // For 2.5 s a datagram is sent every 50 ms, which is far more often than the one-second wait,
    // so no period passes without data.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(SendData("imu"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One extra report is allowed for a check that was already due when sending began.
    EXPECT_LE(TraceCount(error), errorsBefore + 1);
    // At least five checks ran during the sending, so the absence of reports comes from the data
    // and not from checks that stopped.
    EXPECT_GE(TraceCount("Job: JobCheckInput"), 5u);
    Terminate();
}

// Each case pairs a label with a function that builds the unusable directory from the temporary
// base.
struct BadDirectoryCase {
    const char* what;
    std::string (*directory)(const std::string& base);
};

// Without PrintTo, gtest would print the case's raw bytes, including the function pointer; with
// it, the label is shown.
void PrintTo(const BadDirectoryCase& testCase, std::ostream* out) {
    *out << testCase.what;
}

class DeduBadDirectoryTest : public DeduTest,
                             public ::testing::WithParamInterface<BadDirectoryCase> {};

TEST_P(DeduBadDirectoryTest, OpenFailsIsReportedOnceAndLoggingWorksAgainAfterNewStart) {
    MakeSuite();
    LaunchReady();
    // blocker is a regular file, so the first case's directory below it can never be created.
    ASSERT_TRUE(testsupport::WriteFile(Path("blocker"), "a file, not a directory"));
    const std::string dir = GetParam().directory(tmp_.path());
    // The messages write the directory as given, then a backslash, then the file name.
    const std::string path = dir + "\\bad.imu";  // the suite's form
    StartLogging(dir, "bad.imu", "10");
    ASSERT_TRUE(SendData("lost"));
    ASSERT_TRUE(WaitTrace("\n\tERROR: Not able to open .imu log file: " + path)) << Trace();
    EXPECT_NE(Trace().find("\n\tError: Not able to open file:\n\t       '" + path + "'"),
              std::string::npos);
    // A failed open sends the machine from ACTIVE_LOGGING back to WAIT_LOGGING.
    ASSERT_TRUE(WaitTrace("St:  ACTIVE_LOGGING  --> WAIT_LOGGING")) << Trace();
    // Datagrams in WAIT_LOGGING are disregarded: no further open, no further report.
    ASSERT_TRUE(SendData("also lost"));
    ASSERT_TRUE(WaitTrace("ASt: WAIT_LOGGING    --> WAIT_LOGGING")) << Trace();
    // Exactly one report, although two datagrams were sent.
    EXPECT_EQ(TraceCount("ERROR: Not able to open .imu log file"), 1u);

    // The failure is recorded once as event 1450.
    const auto numbers = testsupport::QueryColumn(
        suite_->databaseFile(), "SELECT count(*) FROM arrivedMessages WHERE number = 1450");
    ASSERT_EQ(numbers.size(), 1u);
    EXPECT_EQ(numbers[0], "1");
    const std::vector<std::string> texts = EventTexts();
    ASSERT_EQ(texts.size(), 1u);
    // The catalogue keeps at most 398 characters of the formatted text.
    EXPECT_NE(texts[0].find(path.substr(0, 300)), std::string::npos) << texts[0];
    struct stat status;
    // The failed start must leave nothing on disk: not the directory, and, for the long case, not
    // even its first level "long".
    EXPECT_NE(stat(dir.c_str(), &status), 0) << "directory made after all";
    EXPECT_NE(stat(Path("long").c_str(), &status), 0) << "a level of a too long path was made";

    // A later start with a usable directory records again, so the failure does not leave the
    // process stuck.
    const std::string good = Path("good");
    StartLogging(good, "good.imu", "10");
    ASSERT_TRUE(SendData("kept"));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(good + "/good.imu") == "kept"; }, kTimeout))
        << Trace();
    Terminate();
}

INSTANTIATE_TEST_SUITE_P(Directories, DeduBadDirectoryTest,
                         ::testing::Values(BadDirectoryCase{"underRegularFile",
                                                            [](const std::string& base) {
                                                                return base + "/blocker/sub";
                                                            }},
                                           BadDirectoryCase{"fiveHundredCharacters",
                                                            [](const std::string& base) {
                                                                // "/level" is added until the path reaches 520
                                                                // characters, whatever the length of the base.
                                                                std::string dir = base + "/long";
                                                                while (dir.size() < 520)
                                                                    dir += "/level";
                                                                return dir;
                                                            }}),
                         [](const auto& testCase) { return std::string(testCase.param.what); });
