// imu-info --json: the same facts as the text, every gap and drop listed, times in ISO 8601 UTC
// (null when unknown), so that scripts need not parse the text.
#include "tools/imu-info/Report.h"

#include "Recording/Manifest.h"

namespace imuinfo {
namespace {

using recording::JsonWriter;

// A time of 0 means unknown and becomes JSON null; any other value becomes an ISO 8601 UTC string
// with microseconds.
void Time(JsonWriter& json, const char* key, int64_t ns) {
    json.Key(key);
    if (ns == 0)
        json.Null();
    else
        json.String(recording::IsoUtcMicros(ns));
}

// `locate`: with the number of the record the gap ends before (not in the totals).
void GapObject(JsonWriter& json, const recording::Gap& gap, bool locate) {
    json.BeginObject();
    // The record number is written only for a single file, where record numbers mean something.
    if (locate)
        json.Key("record").Unsigned(gap.record);
    Time(json, "from", gap.fromNs);
    Time(json, "to", gap.toNs);
    // Key, Real and the other writer calls return the writer, so calls chain; EndObject closes the
    // object begun above.
    json.Key("seconds").Real(gap.Seconds()).EndObject();
}

// The members both a file and the totals have.
void Statistics(JsonWriter& json, const recording::RecordStats& s, bool locate) {
    json.Key("records").Unsigned(s.records);
    json.Key("inferred_records").Unsigned(s.inferredRecords);
    Time(json, "first_receive", s.firstReceiveNs);
    Time(json, "last_receive", s.lastReceiveNs);
    // With no timed records the duration is written as 0 instead of calling DurationS.
    json.Key("duration_s").Real(s.timedRecords > 0 ? s.DurationS() : 0);
    json.Key("rate_hz").Real(s.RateHz());
    json.Key("largest_gap");
    // largest_gap is null when the statistics found no gap at all.
    if (s.haveGap)
        GapObject(json, s.largestGap, locate);
    else
        json.Null();
    json.Key("kernel_drops").Unsigned(s.kernelDrops);
    json.Key("queue_drops").Unsigned(s.queueDrops);
    // The senders object maps each sender's text to its record count.
    json.Key("senders").BeginObject();
    for (const auto& sender : s.senders)
        json.Key(sender.first).Unsigned(sender.second);
    json.EndObject();
}

void Strings(JsonWriter& json, const char* key, const std::vector<std::string>& lines) {
    json.Key(key).BeginArray();
    for (const std::string& line : lines)
        json.String(line);
    json.EndArray();
}

}  // namespace

// Writes one object per file. The layout and header members are written even without an index,
// taking whatever values the report holds then.
void JsonFile(JsonWriter& json, const FileReport& report, const ReportOptions& options) {
    const recording::RecordStats& s = report.stats;
    json.BeginObject();
    json.Key("path").String(report.path);
    json.Key("index").String(recording::IndexPath(report.path));
    json.Key("have_index").Bool(report.haveIndex);
    json.Key("bytes").Unsigned(report.size);
    json.Key("indexed_bytes").Unsigned(report.layout.indexedBytes);
    json.Key("unindexed_bytes").Unsigned(report.layout.unindexedBytes);
    json.Key("missing_bytes").Unsigned(report.layout.missingBytes);
    json.Key("torn_index_bytes").Unsigned(report.tornIndexBytes);
    json.Key("contiguous").Bool(report.layout.contiguous);
    json.Key("data_port").Unsigned(report.header.dataPort);
    Statistics(json, s, true);
    json.Key("gap_threshold_s").Real(options.gapThresholdS);
    // Unlike the text, which stops at maxListed, every long gap and every drop is listed here.
    json.Key("gaps").BeginArray();
    for (const recording::Gap& gap : s.longGaps)
        GapObject(json, gap, true);
    json.EndArray();
    json.Key("drops").BeginArray();
    for (const recording::Drop& drop : s.drops) {
        json.BeginObject().Key("record").Unsigned(drop.record);
        Time(json, "time", drop.receiveNs);
        json.Key("kernel").Unsigned(drop.kernel).Key("queue").Unsigned(drop.queue).EndObject();
    }
    json.EndArray();
    json.Key("closed_in_order").Bool(report.haveManifest);
    json.Key("closed_by");
    if (report.haveManifest)
        json.String(report.manifest.closedBy);
    else
        json.Null();
    json.Key("sha256").String(report.sha256);
    json.Key("sha256_verified");
    // true or false only when both a manifest and a current hash exist, otherwise null, so false
    // always means a real mismatch.
    if (report.haveManifest && !report.sha256.empty())
        json.Bool(report.sha256 == report.manifest.sha256);
    else
        json.Null();
    Strings(json, "repair", report.repair);
    Strings(json, "problems", report.problems);
    json.Key("ok").Bool(report.ok());
    json.EndObject();
}

// Writes members into an object the caller has opened and will close. locate is false because the
// totals' records run over several files. long_gaps is a count only, not a list.
void JsonTotals(JsonWriter& json, const Totals& totals) {
    json.Key("files").Unsigned(totals.files);
    json.Key("failed_files").Unsigned(totals.failedFiles);
    json.Key("bytes").Unsigned(totals.bytes);
    Statistics(json, totals.stats.Stats(), false);
    json.Key("long_gaps").Unsigned(totals.stats.Stats().longGaps.size());
}

}  // namespace imuinfo
