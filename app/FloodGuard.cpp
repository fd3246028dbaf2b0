// CFloodGuard: the queue limit from the environment, the loss counters and their reports.
#include "app/FloodGuard.h"

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace {

// The limit is kept in bytes but counted and reported in binary mebibytes.
constexpr uint64_t kMiB = 1024 * 1024;
constexpr auto kReportInterval = std::chrono::seconds(1);

}  // namespace

uint64_t CFloodGuard::LimitFromEnvironment(std::string& problem) {
    const char* text = std::getenv(kLimitVariable);
    if (text == nullptr || *text == '\0')
        return kDefaultLimitMiB * kMiB;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    const bool digitsOnly = *text >= '0' && *text <= '9' && *end == '\0';
    // The same digits-only rule as the disk threshold. Values above UINT64_MAX / kMiB are refused
    // so that value * kMiB cannot overflow: "512" gives 536870912 bytes.
    if (!digitsOnly || errno == ERANGE || value == 0 || value > UINT64_MAX / kMiB) {
        problem = std::string("WARNING: ") + kLimitVariable + "=\"" + text +
                  "\" is not a whole number of MiB from 1 up; the input queue limit is " +
                  std::to_string(kDefaultLimitMiB) + " MiB";
        return kDefaultLimitMiB * kMiB;
    }
    return value * kMiB;
}

// The pacer is handed ReportPending, which returns whether a warning went out.
CFloodGuard::CFloodGuard(boost::asio::io_context& ioContext, uint64_t limitBytes, Reporter reporter)
    : limitBytes_(limitBytes),
      reporter_(std::move(reporter)),
      pacer_(ioContext, kReportInterval, [this] { return ReportPending(); }) {}

void CFloodGuard::CountOverLimit() {
    ++total_.overLimit;
    pacer_.Noted();
}

void CFloodGuard::CountNoMemory() {
    ++total_.noMemory;
    pacer_.Noted();
}

void CFloodGuard::SetKernelDrops(uint64_t total) {
    // The kernel's count is cumulative, so a reading not above the stored one adds no loss and
    // wakes no report.
    if (total <= total_.kernel)
        return;
    total_.kernel = total;
    pacer_.Noted();
}

bool CFloodGuard::ReportPending() {
    Counts pending;
    // What is pending is the total less what was reported, per cause. A total of 7 over the limit
    // with 4 reported gives 3. reported_ then takes total_, so each loss is reported once.
    pending.overLimit = total_.overLimit - reported_.overLimit;
    pending.kernel = total_.kernel - reported_.kernel;
    pending.noMemory = total_.noMemory - reported_.noMemory;
    if (pending.Sum() == 0)
        return false;
    reported_ = total_;
    reporter_("WARNING: " + std::to_string(pending.Sum()) +
              " IMU datagrams lost: " + Breakdown(pending) + ".");
    return true;
}

void CFloodGuard::ReportTotals(uint64_t kernelDropsTotal) {
    // A report the timer still held goes out first, so that the reports add up to the total.
    ReportPending();
    // Kernel drops first seen here come after the pending report, so they appear only in the
    // totals line.
    if (kernelDropsTotal > total_.kernel)
        total_.kernel = kernelDropsTotal;
    if (total_.Sum() == 0)
        return;
    reporter_("WARNING: IMU datagrams lost since start: " + std::to_string(total_.Sum()) + " (" +
              Breakdown(total_) + ").");
}

std::string CFloodGuard::Breakdown(const Counts& counts) const {
    return std::to_string(counts.overLimit) + " over the input queue limit of " +
           std::to_string(limitBytes_ / kMiB) + " MiB, " + std::to_string(counts.kernel) +
           " dropped by the kernel (UDP receive buffer full), " + std::to_string(counts.noMemory) +
           " without memory";
}
