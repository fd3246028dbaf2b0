// What the index says about a recording: how many datagrams and bytes, when they arrived and how
// regularly, where the longest silences were, where datagrams were lost and who sent them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Recording/IndexFormat.h"
#include "Recording/Manifest.h"

namespace recording {

// The silence before record `record` (numbered from 0 in the order added).
struct Gap {
    uint64_t record = 0;
    int64_t fromNs = 0;  // receive time of the record before it
    int64_t toNs = 0;    // its own receive time
    double Seconds() const { return (toNs - fromNs) / 1e9; }
};

// Datagrams lost just before record `record`.
struct Drop {
    uint64_t record = 0;
    int64_t receiveNs = 0;  // of that record; 0 when unknown
    uint32_t kernel = 0;
    uint32_t queue = 0;
};

struct RecordStats {
    uint64_t records = 0;
    uint64_t inferredRecords = 0;  // kInferred: indexed by a repair
    uint64_t timedRecords = 0;     // with a receive time
    uint64_t bytes = 0;
    int64_t firstReceiveNs = 0;  // of the first and last timed record; 0 without one
    int64_t lastReceiveNs = 0;
    double DurationS() const { return (lastReceiveNs - firstReceiveNs) / 1e9; }
    // (timed records - 1) / duration; 0 below two timed records or without a duration.
    double RateHz() const;
    bool haveGap = false;       // two timed records in a row were seen
    Gap largestGap;             // between two timed records in a row (untimed ones are skipped)
    std::vector<Gap> longGaps;  // longer than the threshold, in order
    std::vector<Drop> drops;    // every record with a loss before it, in order
    uint64_t kernelDrops = 0;
    uint64_t queueDrops = 0;
    std::map<std::string, uint64_t> senders;  // "a.b.c.d:port" -> records
};

// Gathers RecordStats from records fed one at a time in file order, so that a writer can keep
// them as it goes and a reader can run over several files as one stream. One thread at a time.
// The gap and drop lists grow with each event: a writer that only needs the sums passes a
// threshold no gap reaches and ignores `drops`.
class RecordStatistics {
  public:
    explicit RecordStatistics(double gapThresholdS) : thresholdNs_(gapThresholdS * 1e9) {}

    void Add(const IndexRecord& record);
    const RecordStats& Stats() const { return stats_; }

  private:
    double thresholdNs_;
    RecordStats stats_;
};

RecordStats ComputeStats(const std::vector<IndexRecord>& records, double gapThresholdS);

// Copies what the statistics know into the manifest: records, inferred records, first and last
// receive, rate, largest gap, drop sums and senders (not bytes: that is the log file's size).
void FillManifest(const RecordStats& stats, Manifest& manifest);

}  // namespace recording
