// The service status line: one case per state and per condition of the logging state.
#include "app/SupervisorStatus.h"

#include <gtest/gtest.h>

#include "app/IMUControl.h"
#include "app/ServiceNotify.h"

namespace {

// what names the case; the suite also uses it as the test name.
struct StatusCase {
    const char* what;
    ServiceStatus status;
    const char* text;
};

// Makes gtest print the case's name on a failure instead of the struct's raw bytes.
void PrintTo(const StatusCase& testCase, std::ostream* out) {
    *out << testCase.what;
}

// Logging into the example file at 200 datagrams/s, none lost, the last datagram just now.
ServiceStatus Logging() {
    // quietSeconds, lost and diskFullSeconds keep their defaults. The base text has "0 lost" and
    // no disk part, so the default forecast must show nothing.
    ServiceStatus status;
    status.state = ACTIVE_LOGGING;
    status.filePath = "C:\\imu\\IMU20261212_143348.imu";
    status.datagramsPerSecond = 200.0;
    return status;
}

template <class Change>
ServiceStatus Logging(Change change) {
    ServiceStatus status = Logging();
    change(status);
    return status;
}

// quietSeconds defaults to 0, so only the quiet cases pass a value.
ServiceStatus InState(int32_t state, int64_t quietSeconds = 0) {
    return Logging([&](ServiceStatus& s) {
        s.state = state;
        s.quietSeconds = quietSeconds;
    });
}

class SupervisorStatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(SupervisorStatusTest, TheTextTellsWhatTheProcessDoes) {
    EXPECT_EQ(ServiceStatusText(GetParam().status), GetParam().text);
}

// Both IDLE and DBINIT read "Starting". PREP_LOGGING reads as waiting at 3 s quiet but as no data
// at 25 s. ACTIVE_LOGGING still reads as logging at 19 s and as no data at 20 s. Forecasts are cut
// down, not rounded: 812.5 h gives 812 h, and 52.5 min gives 52 min.
INSTANTIATE_TEST_SUITE_P(
    Texts, SupervisorStatusTest,
    ::testing::Values(
        StatusCase{"idle", InState(IDLE, 100), "Starting"},
        StatusCase{"readingSettings", InState(DBINIT, 100), "Starting"},
        StatusCase{"waiting", InState(WAIT_LOGGING, 100), "Waiting for a start command"},
        StatusCase{"databaseError", InState(DBERROR, 100), "Database error: waiting for terminate"},
        StatusCase{"startedNoFileYet", InState(PREP_LOGGING, 3), "Waiting for a start command"},
        StatusCase{"startedNoDataComes", InState(PREP_LOGGING, 25), "No IMU data for 25 s"},
        StatusCase{"logging", Logging(),
                   "Logging C:\\imu\\IMU20261212_143348.imu, 200.0 datagrams/s, 0 lost"},
        StatusCase{"loggingWithForecastInHours",
                   Logging([](ServiceStatus& s) { s.diskFullSeconds = 812 * 3600 + 1800; }),
                   "Logging C:\\imu\\IMU20261212_143348.imu, 200.0 datagrams/s, 0 lost, disk "
                   "full in 812 h"},
        StatusCase{"loggingWithForecastInMinutes",
                   Logging([](ServiceStatus& s) { s.diskFullSeconds = 52 * 60 + 30; }),
                   "Logging C:\\imu\\IMU20261212_143348.imu, 200.0 datagrams/s, 0 lost, disk "
                   "full in 52 min"},
        StatusCase{"loggingWithTheDiskFullNow",
                   Logging([](ServiceStatus& s) { s.diskFullSeconds = 0; }),
                   "Logging C:\\imu\\IMU20261212_143348.imu, 200.0 datagrams/s, 0 lost, disk "
                   "full in 0 min"},
        StatusCase{"rateRoundedToOneDecimal", Logging([](ServiceStatus& s) {
                       // 199.96 rounds to 200.0 at one decimal, and 0.04 below gives 0.0. The lost
                       // count is printed as it is.
                       s.datagramsPerSecond = 199.96;
                       s.lost = 17;
                   }),
                   "Logging C:\\imu\\IMU20261212_143348.imu, 200.0 datagrams/s, 17 lost"},
        StatusCase{"slowRate", Logging([](ServiceStatus& s) { s.datagramsPerSecond = 0.04; }),
                   "Logging C:\\imu\\IMU20261212_143348.imu, 0.0 datagrams/s, 0 lost"},
        StatusCase{"quietJustBelowTheWait", InState(ACTIVE_LOGGING, 19),
                   "Logging C:\\imu\\IMU20261212_143348.imu, 200.0 datagrams/s, 0 lost"},
        StatusCase{"quietForTheWait", InState(ACTIVE_LOGGING, 20), "No IMU data for 20 s"},
        StatusCase{"quietForTheMachinesOwnWait", Logging([](ServiceStatus& s) {
                       // With the machine's own wait of 5 s, 7 s quiet already means no data, and
                       // the no-data text carries no forecast even though one is set.
                       s.maxWaitSeconds = 5;
                       s.quietSeconds = 7;
                       s.diskFullSeconds = 600;
                   }),
                   "No IMU data for 7 s"}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

}  // namespace

// systemd reads a value with C escapes: a suite path's lone backslashes would vanish from
// `systemctl status`, and a line break would end the assignment.
TEST(ServiceNotifyValue, BackslashesDoubledAndLineBreaksBlanked) {
    // Each backslash is doubled; an empty value stays empty.
    EXPECT_EQ(CServiceNotify::Value("Logging C:\\imu\\A.imu, 1.0 datagrams/s"),
              "Logging C:\\\\imu\\\\A.imu, 1.0 datagrams/s");
    // Both \n and \r become a blank, so the text cannot start a READY=1 assignment of its own.
    EXPECT_EQ(CServiceNotify::Value("a\nREADY=1\rb"), "a READY=1 b");
    EXPECT_EQ(CServiceNotify::Value(""), "");
}
