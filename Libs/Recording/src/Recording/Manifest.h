// The manifest that lies beside a log file closed in order (NAME.json): what the file holds, its
// SHA-256, when its datagrams arrived, who sent them, what was lost, and how it was closed. Its
// presence means "closed in order" (or rebuilt by a repair, closed_by "repair").
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace recording {

struct Manifest {
    std::string file;     // the log file's name in the suite's form
    std::string index;    // the index's file name (NAME.idx), no directory
    std::string process;  // the recording process's name
    std::string version;  // its version
    uint16_t dataPort = 0;
    uint64_t records = 0;          // datagrams in the file
    uint64_t inferredRecords = 0;  // of them, indexed by a repair (kInferred)
    uint64_t bytes = 0;            // the file's size
    std::string sha256;            // of the file's bytes, 64 lower-case hex digits
    int64_t createdNs = 0;
    int64_t firstReceiveNs = 0;  // 0 when there is no record with a receive time
    int64_t lastReceiveNs = 0;
    // (records - 1) / (last - first), 0 below two records; records without a receive time
    // (inferred) are not counted, and the gap runs over them.
    double rateHz = 0;
    double largestGapS = 0;    // the longest time between two records in a row
    uint64_t kernelDrops = 0;  // sums of the index's columns
    uint64_t queueDrops = 0;
    uint64_t writeFailures = 0;  // datagrams whose write to this file failed
    std::string closedBy;        // "rotation", "stop", "reread", "terminate" or "repair"
    std::map<std::string, uint64_t> senders;  // "a.b.c.d:port" -> records
};

// The manifest as JSON: an object with the keys "file", "index", "records", "inferred_records",
// "bytes", "sha256", "created", "first_receive", "last_receive" (ISO 8601 UTC with microseconds,
// e.g. "2026-12-12T14:33:48.123456Z"; null when unknown), "rate_hz", "largest_gap_s",
// "kernel_drops", "queue_drops", "write_failures", "closed_by", "senders" (an object
// "a.b.c.d:port": records), "data_port", "process", "version".
std::string ManifestJson(const Manifest& manifest);
// Reads what ManifestJson wrote; false (with the reason) when the text is not such a manifest.
bool ParseManifest(const std::string& json, Manifest& manifest, std::string& why);

// Writes the manifest to `hostPath` so that it appears whole or not at all: a temporary file in
// the same directory, fsync, rename over nothing (an existing manifest is never replaced: then
// false with EEXIST), fsync of the directory. 0 on success, else the errno.
int WriteManifestFile(const std::string& hostPath, const Manifest& manifest);

// NAME.json for the log file NAME (a path stays a path).
std::string ManifestPath(const std::string& logPath);
// Reads and parses a manifest file; false with the reason (errno text or parse failure).
bool ReadManifestFile(const std::string& hostPath, Manifest& manifest, std::string& why);

// "2026-12-12T14:33:48.123456Z" for ns since 1970 UTC.
std::string IsoUtcMicros(int64_t ns);
// The reverse, for exactly that form; false for any other text.
bool ParseIsoUtcMicros(const std::string& text, int64_t& ns);

}  // namespace recording
