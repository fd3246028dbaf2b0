// CIgnoredSources: what a source filter kept out, per sender, told so that a misconfigured
// instrument on the vessel's network is seen at once.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "app/ReportPacer.h"

// Counts per sender (address and port) and reports: the first ignored datagram of a quiet
// minute at once, then at most once a minute while they go on, and the totals at the end.
// Threads: Count and the timer run on the network I/O thread; ReportTotals once it has ended.
class CIgnoredSources {
  public:
    using Reporter = std::function<void(const std::string& warning)>;

    // `what` names the datagrams in the reports ("datagrams", "command sentences").
    CIgnoredSources(boost::asio::io_context& ioContext, std::string what, Reporter reporter);
    CIgnoredSources(const CIgnoredSources&) = delete;
    CIgnoredSources& operator=(const CIgnoredSources&) = delete;

    // `address` in network order, `port` in host order.
    void Count(uint32_t address, uint16_t port);
    void ReportTotals();

  private:
    struct Tally {
        uint64_t total = 0;
        uint64_t pending = 0;  // not yet reported
        std::string since;     // when the first pending one came (UTC)
    };
    // True when there was something to report.
    bool ReportPending();

    std::string what_;
    Reporter reporter_;
    CReportPacer pacer_;
    std::map<std::pair<uint32_t, uint16_t>, Tally> sources_;
};
