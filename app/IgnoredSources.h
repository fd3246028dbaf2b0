// CIgnoredSources: what a source filter kept out, per sender, told so that a misconfigured
// instrument on the vessel's network is seen at once.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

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
    using Clock = std::chrono::steady_clock;

    void ReportPending();

    std::string what_;
    Reporter reporter_;
    boost::asio::steady_timer timer_;
    bool timerArmed_ = false;
    Clock::time_point lastReport_{};
    std::map<std::pair<uint32_t, uint16_t>, Tally> sources_;
};
