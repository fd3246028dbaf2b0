// CDiskForecast: how long until the disk of the log file is full at the present rate, from
// samples of its free space and of the bytes written, and when to warn about it. Pure logic:
// the service supervisor samples the disk and says what this class decides.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

// Responsibility: keep the samples of the last minute, derive the rate the disk fills at (the
// drop of its free space or the bytes the process wrote, whichever is larger: other writers
// fill the disk too, and a block-rounded free space says little over a few seconds), the
// forecast of the time to full, and the warnings: once when the forecast falls below the
// threshold, once more below 10 minutes, and once when it is back above the threshold by a
// quarter (so that a forecast near the threshold does not warn again and again).
// Threads: one caller at a time (the supervisor's thread). No lock. Overflow: samples older
// than the window are dropped; a forecast beyond a century is held there.
class CDiskForecast {
  public:
    static constexpr int64_t kDefaultWarnMinutes = 60;
    static constexpr int64_t kCriticalMinutes = 10;
    static constexpr const char* kWarnVariable = "DEDUZODAD_DISK_WARN_MIN";

    struct Sample {
        int64_t timeMs;         // steady clock
        int64_t freeBytes;      // available to the process
        uint64_t bytesWritten;  // by the process since start
    };

    enum class Alert { kNone, kLow, kCritical, kBack };

    struct Outcome {
        int64_t fullSeconds;  // -1: no forecast (no rate yet, or nothing fills the disk)
        Alert alert;
    };

    // The threshold from DEDUZODAD_DISK_WARN_MIN (whole minutes, at least 1); unset gives the
    // default; a value that is not such a number gives the default and sets `problem` to a
    // warning text.
    static int64_t WarnMinutesFromEnvironment(std::string& problem);
    static int64_t WarnMinutesFrom(const char* text, std::string& problem);

    explicit CDiskForecast(int64_t warnMinutes);

    // Takes the next sample (times never go back) and gives the forecast with it.
    Outcome Add(const Sample& sample);
    // Samples of another disk follow: the rate starts anew; a warning given stays given.
    void Restart() { samples_.clear(); }

    // The text of an alert for the disk holding `directory` (suite form), without the leading
    // "\n\t": "WARNING: disk of C:\imu full in 52 min at the present rate (1.2 GB free)".
    static std::string AlertText(Alert alert, const std::string& directory, int64_t fullSeconds,
                                 int64_t freeBytes);
    // "812 h" from one hour up, "52 min" below.
    static std::string TimeText(int64_t seconds);
    // "1.2 GB", "640.0 kB", "512 B" (decimal units).
    static std::string BytesText(int64_t bytes);

  private:
    int64_t Forecast() const;
    int Level(int64_t fullSeconds) const;

    int64_t warnSeconds_;
    bool critical_;   // a second level below 10 minutes (when the threshold is above it)
    int warned_ = 0;  // 0 none, 1 below the threshold, 2 below 10 minutes
    std::deque<Sample> samples_;
};
