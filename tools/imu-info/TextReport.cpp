// imu-info's text for the operator: one block per file, then the totals, aligned labels.
#include "tools/imu-info/Report.h"

#include <string>

#include "Recording/Manifest.h"

namespace imuinfo {
namespace {

using ull = unsigned long long;

// A time of 0 means unknown.
std::string Time(int64_t ns) {
    return ns == 0 ? "unknown" : recording::IsoUtcMicros(ns);
}

// `locate`: say before which record of the file the largest gap ends (not in the totals, whose
// records run over several files).
void PrintTiming(FILE* out, const recording::RecordStats& s, bool locate) {
    // Without receive times, this one line replaces duration, rate and largest gap.
    if (s.timedRecords == 0) {
        std::fprintf(out, "  received:     no receive times\n");
        return;
    }
    std::fprintf(out, "  received:     %s .. %s\n", Time(s.firstReceiveNs).c_str(),
                 Time(s.lastReceiveNs).c_str());
    std::fprintf(out, "  duration:     %.6f s\n", s.DurationS());
    std::fprintf(out, "  rate:         %.3f Hz\n", s.RateHz());
    // For one file the gap is placed by record number; for the totals only its end time is given.
    if (s.haveGap && locate)
        std::fprintf(out, "  largest gap:  %.6f s before record %llu at %s\n",
                     s.largestGap.Seconds(), static_cast<ull>(s.largestGap.record),
                     Time(s.largestGap.toNs).c_str());
    else if (s.haveGap)
        std::fprintf(out, "  largest gap:  %.6f s ending at %s\n", s.largestGap.Seconds(),
                     Time(s.largestGap.toNs).c_str());
}

void PrintSenders(FILE* out, const recording::RecordStats& s) {
    // Each sender is printed as " NAME (COUNT)" after the label; with no senders the line ends in
    // " none".
    std::fprintf(out, "  senders:     ");
    for (const auto& sender : s.senders)
        std::fprintf(out, " %s (%llu)", sender.first.c_str(), static_cast<ull>(sender.second));
    std::fprintf(out, "%s\n", s.senders.empty() ? " none" : "");
}

// At most maxListed gaps and maxListed drops are listed, and the rest only counted. For example,
// with maxListed 20 and 25 long gaps, 20 lines then "... 5 more"; with maxListed 0, only the
// counts and the "more" lines.
void PrintEvents(FILE* out, const recording::RecordStats& s, const ReportOptions& options) {
    std::fprintf(out, "  long gaps:    %zu (over %g s)\n", s.longGaps.size(),
                 options.gapThresholdS);
    for (std::size_t i = 0; i < s.longGaps.size() && i < options.maxListed; ++i) {
        const recording::Gap& g = s.longGaps[i];
        std::fprintf(out, "    %.6f s before record %llu: %s .. %s\n", g.Seconds(),
                     static_cast<ull>(g.record), Time(g.fromNs).c_str(), Time(g.toNs).c_str());
    }
    if (s.longGaps.size() > options.maxListed)
        std::fprintf(out, "    ... %zu more\n", s.longGaps.size() - options.maxListed);
    // Queue drops are shown to the operator as "process" drops.
    std::fprintf(out, "  drops:        kernel %llu, process %llu\n",
                 static_cast<ull>(s.kernelDrops), static_cast<ull>(s.queueDrops));
    for (std::size_t i = 0; i < s.drops.size() && i < options.maxListed; ++i) {
        const recording::Drop& d = s.drops[i];
        std::fprintf(out, "    before record %llu at %s: kernel %u, process %u\n",
                     static_cast<ull>(d.record), Time(d.receiveNs).c_str(), d.kernel, d.queue);
    }
    if (s.drops.size() > options.maxListed)
        std::fprintf(out, "    ... %zu more\n", s.drops.size() - options.maxListed);
}

}  // namespace

// The block runs: path, repair lines, records and bytes, then timing, events and senders only with
// an index, then closing state, hash, problems and result.
void PrintFile(FILE* out, const FileReport& report, const ReportOptions& options) {
    const recording::RecordStats& s = report.stats;
    std::fprintf(out, "%s\n", report.path.c_str());
    for (const std::string& line : report.repair)
        std::fprintf(out, "  repair:       %s\n", line.c_str());
    if (report.haveIndex) {
        std::fprintf(out, "  records:      %llu", static_cast<ull>(s.records));
        if (s.inferredRecords > 0)
            std::fprintf(out, " (%llu inferred)", static_cast<ull>(s.inferredRecords));
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "  bytes:        %llu\n", static_cast<ull>(report.size));
    if (report.haveIndex) {
        PrintTiming(out, s, true);
        PrintEvents(out, s, options);
        PrintSenders(out, s);
    }
    if (report.haveManifest)
        std::fprintf(out, "  closed:       in order (%s)\n", report.manifest.closedBy.c_str());
    else
        std::fprintf(out, "  closed:       not in order (no manifest)\n");
    // Four hash cases: unreadable, nothing to verify against, verified, or a mismatch that shows
    // both values.
    if (report.sha256.empty())
        std::fprintf(out, "  sha256:       unknown\n");
    else if (!report.haveManifest)
        std::fprintf(out, "  sha256:       %s (no manifest to verify against)\n",
                     report.sha256.c_str());
    else if (report.sha256 == report.manifest.sha256)
        std::fprintf(out, "  sha256:       %s verified\n", report.sha256.c_str());
    else
        std::fprintf(out, "  sha256:       %s MISMATCH (manifest: %s)\n", report.sha256.c_str(),
                     report.manifest.sha256.c_str());
    // The result is OK exactly when no problem was recorded; repair lines do not count as
    // problems.
    if (report.ok()) {
        std::fprintf(out, "  result:       OK\n");
        return;
    }
    for (const std::string& problem : report.problems)
        std::fprintf(out, "  problem:      %s\n", problem.c_str());
    std::fprintf(out, "  result:       FAILED\n");
}

// Unlike a file block, the totals list no individual gaps or drops, only counts. The result counts
// files that failed.
void PrintTotals(FILE* out, const Totals& totals, const ReportOptions& options) {
    const recording::RecordStats& s = totals.stats.Stats();
    std::fprintf(out, "total: %llu files\n", static_cast<ull>(totals.files));
    std::fprintf(out, "  records:      %llu", static_cast<ull>(s.records));
    if (s.inferredRecords > 0)
        std::fprintf(out, " (%llu inferred)", static_cast<ull>(s.inferredRecords));
    std::fprintf(out, "\n  bytes:        %llu\n", static_cast<ull>(totals.bytes));
    // false because the records run over several files, so record numbers would be ambiguous.
    PrintTiming(out, s, false);
    std::fprintf(out, "  long gaps:    %zu (over %g s)\n", s.longGaps.size(),
                 options.gapThresholdS);
    std::fprintf(out, "  drops:        kernel %llu, process %llu\n",
                 static_cast<ull>(s.kernelDrops), static_cast<ull>(s.queueDrops));
    PrintSenders(out, s);
    if (totals.failedFiles == 0)
        std::fprintf(out, "  result:       OK\n");
    else
        std::fprintf(out, "  result:       FAILED (%llu of %llu files)\n",
                     static_cast<ull>(totals.failedFiles), static_cast<ull>(totals.files));
}

}  // namespace imuinfo
