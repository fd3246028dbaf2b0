// imu-info's output: per file and in total, as text for the operator or as one JSON document.
#pragma once

#include <cstdint>
#include <cstdio>

#include "Recording/Json.h"
#include "Recording/RecordStats.h"
#include "tools/imu-info/FileReport.h"

namespace imuinfo {

// All files as one stream of records, in the order given.
struct Totals {
    explicit Totals(double gapThresholdS) : stats(gapThresholdS) {}
    uint64_t files = 0;
    uint64_t failedFiles = 0;
    uint64_t bytes = 0;
    recording::RecordStatistics stats;
};

struct ReportOptions {
    double gapThresholdS = 1.0;
    uint64_t maxListed = 20;  // gaps and drops listed per file in the text
};

void PrintFile(FILE* out, const FileReport& report, const ReportOptions& options);
void PrintTotals(FILE* out, const Totals& totals, const ReportOptions& options);

// Adds the file as an object to an open JSON array (every gap and drop listed).
void JsonFile(recording::JsonWriter& json, const FileReport& report, const ReportOptions& options);
// Adds the members of the totals to an open JSON object.
void JsonTotals(recording::JsonWriter& json, const Totals& totals);

}  // namespace imuinfo
