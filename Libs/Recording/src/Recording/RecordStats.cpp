// Statistics over index records, fed one at a time.
#include "Recording/RecordStats.h"

namespace recording {

// 11 timed records from 0 s to 2 s give 10 / 2 = 5 Hz; when the first and last times are equal or
// reversed, it returns 0 instead of dividing.
double RecordStats::RateHz() const {
    if (timedRecords < 2 || lastReceiveNs <= firstReceiveNs)
        return 0;
    return (timedRecords - 1) / DurationS();
}

void RecordStatistics::Add(const IndexRecord& record) {
    // number is the record's 0-based position, used to place gaps and drops.
    const uint64_t number = stats_.records++;
    stats_.bytes += record.length;
    if (record.flags & kInferred)
        ++stats_.inferredRecords;
    ++stats_.senders[SenderText(record)];
    if (record.kernelDrops != 0 || record.queueDrops != 0) {
        stats_.drops.push_back({number, record.receiveNs, record.kernelDrops, record.queueDrops});
        stats_.kernelDrops += record.kernelDrops;
        stats_.queueDrops += record.queueDrops;
    }
    // Records without a receive time still count toward records, bytes, senders and drops, but the
    // next gap runs back to the last timed record.
    if (record.receiveNs == 0)
        return;
    // The first timed record sets both ends and has no gap before it.
    if (stats_.timedRecords++ == 0) {
        stats_.firstReceiveNs = stats_.lastReceiveNs = record.receiveNs;
        return;
    }
    const Gap gap{number, stats_.lastReceiveNs, record.receiveNs};
    stats_.lastReceiveNs = record.receiveNs;
    // Only a strictly longer gap replaces the current one, so among equal gaps the first is kept.
    if (!stats_.haveGap ||
        gap.toNs - gap.fromNs > stats_.largestGap.toNs - stats_.largestGap.fromNs)
        stats_.largestGap = gap;
    stats_.haveGap = true;
    if (gap.toNs - gap.fromNs > thresholdNs_)
        stats_.longGaps.push_back(gap);
}

RecordStats ComputeStats(const std::vector<IndexRecord>& records, double gapThresholdS) {
    RecordStatistics statistics(gapThresholdS);
    for (const IndexRecord& record : records)
        statistics.Add(record);
    return statistics.Stats();
}

void FillManifest(const RecordStats& stats, Manifest& manifest) {
    manifest.records = stats.records;
    manifest.inferredRecords = stats.inferredRecords;
    manifest.firstReceiveNs = stats.firstReceiveNs;
    manifest.lastReceiveNs = stats.lastReceiveNs;
    manifest.rateHz = stats.RateHz();
    manifest.largestGapS = stats.haveGap ? stats.largestGap.Seconds() : 0;
    manifest.kernelDrops = stats.kernelDrops;
    manifest.queueDrops = stats.queueDrops;
    manifest.senders = stats.senders;
}

}  // namespace recording
