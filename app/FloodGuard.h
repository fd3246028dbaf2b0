// CFloodGuard: the bound on IMU datagrams waiting for the dispatch thread, and the count of
// datagrams lost before they reach the machine (over that bound, dropped by the kernel, no
// memory), reported so that no loss goes unseen.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <string>

#include "app/ReportPacer.h"

// Responsibility: decide whether one more datagram may join the external queue (the bytes its
// signals hold stay within the limit), count each loss by cause, and report the losses as a
// warning at once, then at most once a second while they go on, and in total at the end.
// Threads: everything but ReportTotals runs on the network I/O thread (the datagram handler
// and a timer of the io_context); ReportTotals runs once that thread has ended. No lock.
// Overflow: past the limit datagrams are dropped (counted); the limit is never raised.
// Shutdown: ReportTotals tells a report still pending (its timer is dropped with the
// io_context), then the totals.
class CFloodGuard {
  public:
    static constexpr uint64_t kDefaultLimitMiB = 256;
    static constexpr const char* kLimitVariable = "DEDUZODAD_QUEUE_LIMIT_MB";

    // Gets a warning text without its leading "\n\t" and without a line end.
    using Reporter = std::function<void(const std::string& warning)>;

    // The limit in bytes from DEDUZODAD_QUEUE_LIMIT_MB (a whole number of MiB, at least 1);
    // unset gives the default; a value that is not such a number gives the default and sets
    // `problem` to a warning text.
    static uint64_t LimitFromEnvironment(std::string& problem);

    CFloodGuard(boost::asio::io_context& ioContext, uint64_t limitBytes, Reporter reporter);
    CFloodGuard(const CFloodGuard&) = delete;
    CFloodGuard& operator=(const CFloodGuard&) = delete;

    uint64_t LimitBytes() const { return limitBytes_; }

    // True when `bytes` more keep the queue within the limit.
    bool Admit(uint64_t queuedBytes, uint64_t bytes) const {
        return queuedBytes + bytes <= limitBytes_;
    }
    void CountOverLimit();
    void CountNoMemory();
    // The kernel's drop count of the data socket(s) so far.
    void SetKernelDrops(uint64_t total);

    // After the network I/O thread has ended: the losses not yet reported, then the totals
    // since start, when anything was lost.
    void ReportTotals(uint64_t kernelDropsTotal);

  private:
    struct Counts {
        uint64_t overLimit = 0;
        uint64_t kernel = 0;
        uint64_t noMemory = 0;
        uint64_t Sum() const { return overLimit + kernel + noMemory; }
    };
    // True when there was something to report.
    bool ReportPending();
    std::string Breakdown(const Counts& counts) const;

    uint64_t limitBytes_;
    Reporter reporter_;
    CReportPacer pacer_;
    Counts total_;
    Counts reported_;  // the part of total_ already reported
};
