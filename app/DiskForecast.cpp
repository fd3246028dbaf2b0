// CDiskForecast: the threshold from the environment, the rate over the last minute, the forecast
// and its warnings, and their texts.
#include "app/DiskForecast.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int64_t kWindowMs = 60000;
constexpr int64_t kMinSpanMs = 4000;  // two samples 5 s apart, with some slack
constexpr double kMinRate = 1.0;      // bytes per second; below it nothing fills the disk
constexpr int64_t kMaxForecastSeconds = 100LL * 365 * 24 * 3600;
constexpr long long kMaxWarnMinutes = 365LL * 24 * 60;

}  // namespace

int64_t CDiskForecast::WarnMinutesFromEnvironment(std::string& problem) {
    return WarnMinutesFrom(std::getenv(kWarnVariable), problem);
}

int64_t CDiskForecast::WarnMinutesFrom(const char* text, std::string& problem) {
    if (text == nullptr || *text == '\0')
        return kDefaultWarnMinutes;
    // Cleared first so that ERANGE can only come from this strtoll.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // The first character must be a digit, so " 5", "+5" and "-1" are refused although strtoll
    // takes them; "5x" fails because end stops before the terminator.
    const bool digitsOnly = *text >= '0' && *text <= '9' && *end == '\0';
    if (!digitsOnly || errno == ERANGE || value < 1 || value > kMaxWarnMinutes) {
        problem = std::string("WARNING: ") + kWarnVariable + "=\"" + text +
                  "\" is not a whole number of minutes from 1 to " +
                  std::to_string(kMaxWarnMinutes) + "; the disk warning comes " +
                  std::to_string(kDefaultWarnMinutes) + " minutes before the disk is full";
        return kDefaultWarnMinutes;
    }
    return value;
}

// With a threshold of 10 minutes or less there is a single level: 5 minutes gives warnSeconds_ 300
// and no critical level.
CDiskForecast::CDiskForecast(int64_t warnMinutes)
    : warnSeconds_(warnMinutes * 60), critical_(warnMinutes > kCriticalMinutes) {}

CDiskForecast::Outcome CDiskForecast::Add(const Sample& sample) {
    samples_.push_back(sample);
    // Samples more than 60 s older than the new one are dropped, and the new sample itself is
    // never dropped, so samples_ is never empty when Forecast reads its ends.
    while (sample.timeMs - samples_.front().timeMs > kWindowMs)
        samples_.pop_front();

    Outcome outcome{Forecast(), Alert::kNone};
    if (outcome.fullSeconds < 0)
        return outcome;  // nothing said without a forecast: a pause in writing frees nothing
    // For a 60-minute threshold (3600 s): a forecast of 3000 s gives level 1 and kLow. A later
    // 3700 s says nothing, since it is under 3600 + 900. From 4500 s it gives kBack and resets
    // warned_. Falling from level 2 to 1 gives no alert.
    const int level = Level(outcome.fullSeconds);
    if (level > warned_) {
        outcome.alert = level == 2 ? Alert::kCritical : Alert::kLow;
        warned_ = level;
    } else if (warned_ > 0 && outcome.fullSeconds >= warnSeconds_ + warnSeconds_ / 4) {
        outcome.alert = Alert::kBack;
        warned_ = 0;
    }
    return outcome;
}

int64_t CDiskForecast::Forecast() const {
    const Sample& last = samples_.back();
    // No free space gives a forecast of 0 even from one sample, before any rate is needed.
    if (last.freeBytes <= 0)
        return 0;
    const Sample& first = samples_.front();
    const int64_t spanMs = last.timeMs - first.timeMs;
    if (spanMs < kMinSpanMs)
        return -1;
    const double seconds = static_cast<double>(spanMs) / 1000.0;
    const double dropped = static_cast<double>(first.freeBytes - last.freeBytes) / seconds;
    const double written =
        last.bytesWritten > first.bytesWritten
            ? static_cast<double>(last.bytesWritten - first.bytesWritten) / seconds
            : 0.0;
    // The drop in free space may be negative when space was freed, so the bytes written still
    // count. Example: 50 MB written in 50 s with no visible drop gives 1 MB/s, and 1.2 GB free
    // gives 1200 s.
    const double rate = std::max(dropped, written);
    if (rate < kMinRate)
        return -1;
    const double full = static_cast<double>(last.freeBytes) / rate;
    // The cap keeps the conversion from double within int64_t when a small rate meets a large free
    // space.
    return full >= static_cast<double>(kMaxForecastSeconds) ? kMaxForecastSeconds
                                                            : static_cast<int64_t>(full);
}

int CDiskForecast::Level(int64_t fullSeconds) const {
    // The critical check comes first, so a forecast under 10 minutes gives level 2 rather than 1.
    if (critical_ && fullSeconds < kCriticalMinutes * 60)
        return 2;
    return fullSeconds < warnSeconds_ ? 1 : 0;
}

std::string CDiskForecast::AlertText(Alert alert, const std::string& directory, int64_t fullSeconds,
                                     int64_t freeBytes) {
    const std::string forecast = "disk of " + directory + " full in " + TimeText(fullSeconds) +
                                 " at the present rate (" + BytesText(freeBytes) + " free)";
    switch (alert) {
        case Alert::kLow:
        case Alert::kCritical:
            return "WARNING: " + forecast;
        case Alert::kBack:
            return "Disk space back: " + forecast;
        case Alert::kNone:
            break;
    }
    // kNone has no text: an empty string.
    return "";
}

// Division truncates: 3599 s gives "59 min", 7199 s gives "1 h" and 59 s gives "0 min".
std::string CDiskForecast::TimeText(int64_t seconds) {
    if (seconds >= 3600)
        return std::to_string(seconds / 3600) + " h";
    return std::to_string(seconds / 60) + " min";
}

std::string CDiskForecast::BytesText(int64_t bytes) {
    if (bytes < 1000)
        return std::to_string(bytes) + " B";
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // 1234567 bytes gives 1234.567, then 1.234567 and "1.2 MB". The bound stops at "EB", which an
    // int64_t count never passes.
    while (value >= 1000.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}
