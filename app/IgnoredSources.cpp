// CIgnoredSources: counts and reports.
#include "app/IgnoredSources.h"

#include <arpa/inet.h>

#include <ctime>
#include <utility>

namespace {

// Each sender's pending count is reported at most once per this interval while it keeps arriving.
constexpr auto kReportInterval = std::chrono::minutes(1);

std::string SourceText(uint32_t address, uint16_t port) {
    // If inet_ntop fails, the "?" stays, so the report reads "?:port".
    char text[INET_ADDRSTRLEN] = "?";
    in_addr in{};
    in.s_addr = address;
    inet_ntop(AF_INET, &in, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32] = "";
    // If gmtime_r fails, the buffer stays empty and the report's "since" part is blank.
    if (gmtime_r(&now, &utc) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

CIgnoredSources::CIgnoredSources(boost::asio::io_context& ioContext, std::string what,
                                 Reporter reporter)
    : what_(std::move(what)),
      reporter_(std::move(reporter)),
      pacer_(ioContext, kReportInterval, [this] { return ReportPending(); }) {}

void CIgnoredSources::Count(uint32_t address, uint16_t port) {
    Tally& tally = sources_[{address, port}];
    ++tally.total;
    // Only the first datagram after a report stamps `since`: three datagrams after a report keep
    // the first one's time and leave pending at 3.
    if (tally.pending++ == 0)
        tally.since = UtcNow();
    pacer_.Noted();
}

bool CIgnoredSources::ReportPending() {
    bool reported = false;
    for (auto& [source, tally] : sources_) {
        if (tally.pending == 0)
            continue;
        reporter_("WARNING: " + what_ + " from " + SourceText(source.first, source.second) +
                  " ignored: " + std::to_string(tally.pending) + " since " + tally.since);
        // Only pending is cleared, so the next Count starts a new run with a new time while total
        // keeps growing.
        tally.pending = 0;
        reported = true;
    }
    return reported;
}

void CIgnoredSources::ReportTotals() {
    // Entries are never erased, so every sender counted since construction gets a line, including
    // those whose pending was already reported.
    for (const auto& [source, tally] : sources_) {
        reporter_("WARNING: " + what_ + " from " + SourceText(source.first, source.second) +
                  " ignored since start: " + std::to_string(tally.total));
    }
}
