// CDiskForecast: sequences of disk samples and the forecast and warnings each one gives; the
// threshold read from the environment; the texts of the warnings.
#include "app/DiskForecast.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Alert = CDiskForecast::Alert;

constexpr int64_t kMB = 1000 * 1000;

struct Step {
    int64_t seconds;
    int64_t freeBytes;
    uint64_t bytesWritten;
    int64_t fullSeconds;  // expected; -1 none
    Alert alert;          // expected
};

struct ForecastCase {
    const char* what;
    int64_t warnMinutes;
    std::vector<Step> steps;
};

void PrintTo(const ForecastCase& testCase, std::ostream* out) {
    *out << testCase.what;
}

class DiskForecastTest : public ::testing::TestWithParam<ForecastCase> {};

TEST_P(DiskForecastTest, EachSampleGivesTheForecastAndTheWarningDue) {
    CDiskForecast forecast(GetParam().warnMinutes);
    for (const Step& step : GetParam().steps) {
        const CDiskForecast::Outcome outcome =
            forecast.Add({step.seconds * 1000, step.freeBytes, step.bytesWritten});
        EXPECT_EQ(outcome.fullSeconds, step.fullSeconds) << "at " << step.seconds << " s";
        EXPECT_EQ(outcome.alert, step.alert) << "at " << step.seconds << " s";
    }
}

// Free space in MB, written bytes in MB, 5 s apart unless said otherwise.
INSTANTIATE_TEST_SUITE_P(
    Sequences, DiskForecastTest,
    ::testing::Values(
        ForecastCase{"oneSampleIsNoForecast", 60, {{0, 5000 * kMB, 0, -1, Alert::kNone}}},
        ForecastCase{"nothingWrittenIsNoForecast",
                     60,
                     {{0, 5000 * kMB, 7 * kMB, -1, Alert::kNone},
                      {5, 5000 * kMB, 7 * kMB, -1, Alert::kNone},
                      {10, 5000 * kMB, 7 * kMB, -1, Alert::kNone}}},
        // The drop of free space sets the rate, from 1 MB/s up to 20 MB/s over the window.
        ForecastCase{"fallsBelowTheThresholdThenBelowTenMinutes",
                     60,
                     {{0, 10000 * kMB, 0, -1, Alert::kNone},
                      {10, 9990 * kMB, 0, 9990, Alert::kNone},
                      {20, 9940 * kMB, 0, 3313, Alert::kLow},
                      {30, 9700 * kMB, 0, 970, Alert::kNone},
                      {40, 9400 * kMB, 0, 626, Alert::kNone},
                      {50, 9000 * kMB, 0, 450, Alert::kCritical},
                      {60, 8800 * kMB, 0, 440, Alert::kNone}}},
        // Another process fills the disk: free space drops faster than the process writes.
        ForecastCase{
            "otherWritersCountAsTheRate",
            60,
            {{0, 4000 * kMB, 0, -1, Alert::kNone}, {5, 3980 * kMB, 5 * kMB, 995, Alert::kLow}}},
        // Space is freed while the process writes 1 MB/s: the forecast from the bytes written
        // comes back above the threshold by a quarter (75 min) before "back" is said once;
        // a later fall warns again.
        ForecastCase{"spaceFreedIsBackOnceAboveTheThresholdByAQuarter",
                     60,
                     {{0, 3000 * kMB, 0, -1, Alert::kNone},
                      {5, 2995 * kMB, 5 * kMB, 2995, Alert::kLow},
                      {10, 4200 * kMB, 10 * kMB, 4200, Alert::kNone},
                      {15, 9000 * kMB, 15 * kMB, 9000, Alert::kBack},
                      {20, 9995 * kMB, 20 * kMB, 9995, Alert::kNone},
                      {25, 3000 * kMB, 25 * kMB, 3000, Alert::kLow}}},
        // A forecast that swings around the threshold warns once.
        ForecastCase{"noiseAroundTheThresholdWarnsOnce",
                     60,
                     {{0, 3550 * kMB, 0, -1, Alert::kNone},
                      {5, 3650 * kMB, 5 * kMB, 3650, Alert::kNone},
                      {10, 3550 * kMB, 10 * kMB, 3550, Alert::kLow},
                      {15, 3650 * kMB, 15 * kMB, 3650, Alert::kNone},
                      {20, 3550 * kMB, 20 * kMB, 3550, Alert::kNone},
                      {25, 3650 * kMB, 25 * kMB, 3650, Alert::kNone}}},
        // Free space that jitters by a few blocks with nothing written: far or no forecast.
        ForecastCase{"jitterOfFreeSpaceWarnsNothing",
                     60,
                     {{0, 1000 * kMB, 0, -1, Alert::kNone},
                      {5, 1000 * kMB - 5000, 0, 999995, Alert::kNone},
                      {10, 1000 * kMB + 5000, 0, -1, Alert::kNone},
                      {15, 1000 * kMB, 0, -1, Alert::kNone}}},
        ForecastCase{"aFullDiskIsFullNow", 60, {{0, 0, 0, 0, Alert::kCritical}}},
        // At 10 minutes or less there is one level only: 495 s is no warning, 13 s one.
        ForecastCase{"aShortThresholdHasOneLevel",
                     5,
                     {{0, 500 * kMB, 0, -1, Alert::kNone},
                      {5, 495 * kMB, 5 * kMB, 495, Alert::kNone},
                      {10, 290 * kMB, 10 * kMB, 13, Alert::kLow},
                      {15, 285 * kMB, 15 * kMB, 19, Alert::kNone}}},
        // The rate is that of the last minute: older samples are forgotten.
        ForecastCase{"samplesOlderThanAMinuteAreForgotten",
                     60,
                     {{0, 5000 * kMB, 0, -1, Alert::kNone},
                      {5, 4000 * kMB, 0, 20, Alert::kCritical},
                      {100, 4000 * kMB, 0, -1, Alert::kNone},
                      {105, 3999 * kMB, 0, 19995, Alert::kBack}}}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

TEST(DiskForecastRestartTest, AnotherDiskStartsTheRateAnewAndKeepsTheWarning) {
    CDiskForecast forecast(60);
    forecast.Add({0, 3000 * kMB, 0});
    EXPECT_EQ(forecast.Add({5000, 2995 * kMB, 5 * kMB}).alert, Alert::kLow);
    forecast.Restart();
    // Without the restart the drop from 3000 MB to 1000 MB would mix two disks: 5 s to full.
    EXPECT_EQ(forecast.Add({10000, 1000 * kMB, 10 * kMB}).fullSeconds, -1);
    const CDiskForecast::Outcome outcome = forecast.Add({15000, 995 * kMB, 15 * kMB});
    EXPECT_EQ(outcome.fullSeconds, 995);
    EXPECT_EQ(outcome.alert, Alert::kNone) << "warned once already";
}

struct ThresholdCase {
    const char* what;
    const char* text;  // nullptr: unset
    int64_t minutes;
    bool problem;
};

void PrintTo(const ThresholdCase& testCase, std::ostream* out) {
    *out << testCase.what;
}

class DiskWarnThresholdTest : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(DiskWarnThresholdTest, WholeMinutesFromOneOrTheDefaultWithAWarning) {
    std::string problem;
    EXPECT_EQ(CDiskForecast::WarnMinutesFrom(GetParam().text, problem), GetParam().minutes);
    if (!GetParam().problem) {
        EXPECT_EQ(problem, "");
        return;
    }
    EXPECT_EQ(problem, std::string("WARNING: DEDUZODAD_DISK_WARN_MIN=\"") + GetParam().text +
                           "\" is not a whole number of minutes from 1 to 525600; the disk "
                           "warning comes 60 minutes before the disk is full");
}

INSTANTIATE_TEST_SUITE_P(Values, DiskWarnThresholdTest,
                         ::testing::Values(ThresholdCase{"unset", nullptr, 60, false},
                                           ThresholdCase{"empty", "", 60, false},
                                           ThresholdCase{"thirty", "30", 30, false},
                                           ThresholdCase{"oneYear", "525600", 525600, false},
                                           ThresholdCase{"zero", "0", 60, true},
                                           ThresholdCase{"overAYear", "525601", 60, true},
                                           ThresholdCase{"word", "soon", 60, true},
                                           ThresholdCase{"unit", "30m", 60, true},
                                           ThresholdCase{"blank", " 30", 60, true},
                                           ThresholdCase{"sign", "+30", 60, true},
                                           ThresholdCase{"negative", "-30", 60, true},
                                           ThresholdCase{"huge", "99999999999999999999", 60, true}),
                         [](const auto& testCase) { return std::string(testCase.param.what); });

TEST(DiskForecastTextTest, AlertsNameTheDiskTheTimeAndTheFreeSpace) {
    EXPECT_EQ(CDiskForecast::AlertText(Alert::kLow, "C:\\imu", 52 * 60 + 59, 1234 * kMB),
              "WARNING: disk of C:\\imu full in 52 min at the present rate (1.2 GB free)");
    EXPECT_EQ(CDiskForecast::AlertText(Alert::kCritical, "C:\\imu", 59, 999),
              "WARNING: disk of C:\\imu full in 0 min at the present rate (999 B free)");
    EXPECT_EQ(CDiskForecast::AlertText(Alert::kBack, "D:\\survey", 812 * 3600 + 3599, 52300 * kMB),
              "Disk space back: disk of D:\\survey full in 812 h at the present rate (52.3 GB "
              "free)");
    EXPECT_EQ(CDiskForecast::AlertText(Alert::kNone, "C:\\imu", 60, 1000), "");
}

TEST(DiskForecastTextTest, TimesInHoursFromOneHourAndSizesInDecimalUnits) {
    const std::pair<int64_t, const char*> times[] = {
        {0, "0 min"}, {119, "1 min"}, {3599, "59 min"}, {3600, "1 h"}, {2923200, "812 h"}};
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(CDiskForecast::TimeText(seconds), text) << seconds;
    const std::pair<int64_t, const char*> sizes[] = {
        {0, "0 B"},          {999, "999 B"},         {1000, "1.0 kB"},         {640000, "640.0 kB"},
        {1240000, "1.2 MB"}, {1200000000, "1.2 GB"}, {3 * kMB * kMB, "3.0 TB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(CDiskForecast::BytesText(bytes), text) << bytes;
}

}  // namespace
