// Statistics over index records: times, rate, gaps with their place, drops located, senders,
// and records without a receive time (made by a repair) left out of the timing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Recording/RecordStats.h"

namespace {

using recording::IndexRecord;

constexpr int64_t kStart = 1797086028000000000;  // 2026-12-12T14:33:48Z
constexpr int64_t kMs = 1000000;

IndexRecord At(int64_t ms, uint16_t port = 5000, uint32_t kernel = 0, uint32_t queue = 0) {
    IndexRecord record;
    record.length = 100;
    record.receiveNs = ms < 0 ? 0 : kStart + ms * kMs;
    record.senderAddress[0] = 127;
    record.senderAddress[3] = 1;
    record.senderPort = port;
    record.kernelDrops = kernel;
    record.queueDrops = queue;
    if (ms < 0)
        record.flags = recording::kInferred;
    return record;
}

TEST(RecordStats, TimesGapsDropsAndSenders) {
    // 0, 10, 20 ms, then a 1.5 s silence, 2 kernel drops, 30 ms later 1 process drop, then
    // a 2 s silence; the last record from another port.
    const std::vector<IndexRecord> records = {
        At(0), At(10), At(20), At(1520, 5000, 2, 0), At(1550, 5000, 0, 1), At(3550, 6000)};
    // With a threshold of 1.0 s, the 1.5 s and 2 s silences count as long gaps and the 10 ms steps
    // do not.
    const auto stats = recording::ComputeStats(records, 1.0);
    EXPECT_EQ(stats.records, 6u);
    EXPECT_EQ(stats.timedRecords, 6u);
    EXPECT_EQ(stats.bytes, 600u);
    EXPECT_EQ(stats.firstReceiveNs, kStart);
    EXPECT_EQ(stats.lastReceiveNs, kStart + 3550 * kMs);
    // The duration runs from the first receive time to the last: 3.55 s.
    EXPECT_DOUBLE_EQ(stats.DurationS(), 3.55);
    // The rate counts intervals, not records: 6 records give 5 intervals over 3.55 s.
    EXPECT_DOUBLE_EQ(stats.RateHz(), 5 / 3.55);
    ASSERT_TRUE(stats.haveGap);
    // A gap is reported at the record that ends it, so the 2 s silence belongs to record 5.
    EXPECT_EQ(stats.largestGap.record, 5u);
    EXPECT_DOUBLE_EQ(stats.largestGap.Seconds(), 2.0);
    ASSERT_EQ(stats.longGaps.size(), 2u);
    EXPECT_EQ(stats.longGaps[0].record, 3u);
    EXPECT_EQ(stats.longGaps[0].fromNs, kStart + 20 * kMs);
    EXPECT_EQ(stats.longGaps[0].toNs, kStart + 1520 * kMs);
    EXPECT_EQ(stats.longGaps[1].record, 5u);
    ASSERT_EQ(stats.drops.size(), 2u);
    // A drop is reported at the record that carries it, along with that record's receive time.
    EXPECT_EQ(stats.drops[0].record, 3u);
    EXPECT_EQ(stats.drops[0].receiveNs, kStart + 1520 * kMs);
    EXPECT_EQ(stats.drops[0].kernel, 2u);
    EXPECT_EQ(stats.drops[1].record, 4u);
    EXPECT_EQ(stats.drops[1].queue, 1u);
    EXPECT_EQ(stats.kernelDrops, 2u);
    EXPECT_EQ(stats.queueDrops, 1u);
    const std::map<std::string, uint64_t> senders = {{"127.0.0.1:5000", 5}, {"127.0.0.1:6000", 1}};
    EXPECT_EQ(stats.senders, senders);

    recording::Manifest manifest;
    manifest.bytes = 12345;  // the file's size: not the statistics' business
    recording::FillManifest(stats, manifest);
    EXPECT_EQ(manifest.records, 6u);
    EXPECT_EQ(manifest.bytes, 12345u);
    EXPECT_EQ(manifest.firstReceiveNs, kStart);
    EXPECT_DOUBLE_EQ(manifest.rateHz, 5 / 3.55);
    EXPECT_DOUBLE_EQ(manifest.largestGapS, 2.0);
    EXPECT_EQ(manifest.kernelDrops, 2u);
    EXPECT_EQ(manifest.queueDrops, 1u);
    EXPECT_EQ(manifest.senders, senders);
}

TEST(RecordStats, FewRecordsAndUntimedOnes) {
    struct Case {
        const char* what;
        std::vector<IndexRecord> records;
        uint64_t timed, inferred;
        double rate, largestGap;
    };
    // With one record there is no interval, and two records at the same instant span zero seconds;
    // both give a rate of 0. In "inferred between" the two timed records are 100 ms apart: one
    // interval, so 10 Hz and a 0.1 s gap. In "inferred tail" they are 50 ms apart: 20 Hz.
    const Case cases[] = {
        {"none", {}, 0, 0, 0, 0},
        {"one", {At(5)}, 1, 0, 0, 0},
        {"same instant", {At(5), At(5)}, 2, 0, 0, 0},
        // Repaired records have no time: the gap runs from the last timed one to the next.
        {"inferred between", {At(0), At(-1), At(-1), At(100)}, 2, 2, 10, 0.1},
        {"inferred tail", {At(0), At(50), At(-1)}, 2, 1, 20, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto stats = recording::ComputeStats(c.records, 1.0);
        EXPECT_EQ(stats.records, c.records.size());
        EXPECT_EQ(stats.timedRecords, c.timed);
        EXPECT_EQ(stats.inferredRecords, c.inferred);
        EXPECT_DOUBLE_EQ(stats.RateHz(), c.rate);
        EXPECT_DOUBLE_EQ(stats.haveGap ? stats.largestGap.Seconds() : 0, c.largestGap);
        // None of these gaps exceeds the 1.0 s threshold.
        EXPECT_TRUE(stats.longGaps.empty());
    }
}

TEST(RecordStats, ThresholdIsExclusive) {
    const std::vector<IndexRecord> records = {At(0), At(1000), At(2001)};
    // The gaps are 1.0 s and 1.001 s. A gap must exceed the threshold, so at 1.0 only the longer
    // one counts, at 0.5 both count, and at infinity none does.
    EXPECT_EQ(recording::ComputeStats(records, 1.0).longGaps.size(), 1u);
    EXPECT_EQ(recording::ComputeStats(records, 0.5).longGaps.size(), 2u);
    EXPECT_TRUE(
        recording::ComputeStats(records, std::numeric_limits<double>::infinity()).longGaps.empty());
}

}  // namespace
