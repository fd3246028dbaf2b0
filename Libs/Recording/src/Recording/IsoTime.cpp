// ISO 8601 UTC times with microseconds, as the manifest and the tools write them.
#include "Recording/Manifest.h"

#include <cstdio>
#include <ctime>

namespace recording {

std::string IsoUtcMicros(int64_t ns) {
    // Floor division, so that times before 1970 still read as a date and a positive fraction.
    int64_t seconds = ns / 1000000000;
    int64_t rest = ns % 1000000000;
    if (rest < 0)
        rest += 1000000000, --seconds;
    const time_t whole = static_cast<time_t>(seconds);
    tm parts{};
    gmtime_r(&whole, &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(rest / 1000));
    return text;
}

bool ParseIsoUtcMicros(const std::string& text, int64_t& ns) {
    // Shape check first: sscanf alone would take signs, spaces and short fields.
    static const char kShape[] = "dddd-dd-ddTdd:dd:dd.ddddddZ";
    if (text.size() != sizeof kShape - 1)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i])
            return false;
    }
    tm parts{};
    int micros = 0;
    std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%6dZ", &parts.tm_year, &parts.tm_mon,
                &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &micros);
    if (parts.tm_mon < 1 || parts.tm_mon > 12 || parts.tm_mday < 1 || parts.tm_mday > 31 ||
        parts.tm_hour > 23 || parts.tm_min > 59 || parts.tm_sec > 60)
        return false;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    ns = static_cast<int64_t>(timegm(&parts)) * 1000000000 + int64_t{micros} * 1000;
    return true;
}

}  // namespace recording
