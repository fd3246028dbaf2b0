// CReportPacer: now, or by the timer.
#include "app/ReportPacer.h"

#include <utility>

CReportPacer::CReportPacer(boost::asio::io_context& ioContext, Clock::duration interval,
                           Report report)
    : interval_(interval), report_(std::move(report)), timer_(ioContext) {}

void CReportPacer::Noted() {
    // While the timer is armed, later notes add nothing: the one pending report will tell them
    // all.
    if (timerArmed_)
        return;
    // lastReport_ starts at the clock's epoch, so a first note normally reports at once.
    const Clock::time_point due = lastReport_ + interval_;
    if (Clock::now() >= due) {
        ReportNow();
        return;
    }
    timerArmed_ = true;
    timer_.expires_at(due);
    timer_.async_wait([this](const boost::system::error_code& error) {
        // Cleared also on cancellation, so a later note can arm the timer again.
        timerArmed_ = false;
        if (!error)
            ReportNow();
    });
}

void CReportPacer::ReportNow() {
    // Only a report that told something restarts the interval.
    if (report_())
        lastReport_ = Clock::now();
}
