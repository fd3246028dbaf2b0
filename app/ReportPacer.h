// CReportPacer: the pace of the reports of something that may happen at any rate (losses,
// datagrams from senders kept out): the first after a quiet interval at once, the later ones
// gathered, so that a flood gives one report an interval, not one per datagram.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <functional>

// Threads: Noted and the timer run on the thread of the io_context (the network I/O thread).
// Shutdown: a report the timer still holds is dropped with the io_context; the owner tells
// what is pending itself once that thread has ended.
class CReportPacer {
  public:
    using Clock = std::chrono::steady_clock;
    // Tells what is pending; true when it told anything.
    using Report = std::function<bool()>;

    CReportPacer(boost::asio::io_context& ioContext, Clock::duration interval, Report report);
    CReportPacer(const CReportPacer&) = delete;
    CReportPacer& operator=(const CReportPacer&) = delete;

    // Something new to tell: reported now when the last report is an interval old, else when
    // it will be.
    void Noted();

  private:
    void ReportNow();

    Clock::duration interval_;
    Report report_;
    boost::asio::steady_timer timer_;
    bool timerArmed_ = false;
    Clock::time_point lastReport_{};
};
