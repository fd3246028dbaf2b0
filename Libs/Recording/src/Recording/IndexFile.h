// A whole index file (NAME.idx) in memory: reading it as a crash may have left it (a torn last
// record), writing it whole, and checking that its records cut the log file without gap or overlap.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Recording/IndexFormat.h"

namespace recording {

// NAME.idx for the log file NAME (a path stays a path).
std::string IndexPath(const std::string& logPath);

struct IndexFile {
    IndexHeader header;
    std::size_t headerSize = 0;
    std::vector<IndexRecord> records;
    // Bytes of a partial record at the end: the recorder stopped in the middle of a write.
    uint64_t tornBytes = 0;
};

// Reads the header and every whole record. False, with the reason, when the file cannot be read
// or does not begin with an index header of this version; a torn tail is not a failure.
bool ReadIndexFile(const std::string& path, IndexFile& index, std::string& why);

// The header and records as the file holds them.
std::string EncodeIndex(const IndexHeader& header, const std::vector<IndexRecord>& records);

// How the records lie over a log file of `logFileSize` bytes.
struct IndexLayout {
    uint64_t indexedBytes = 0;  // sum of the records' lengths
    // Every record begins where the one before it ended, the first at offset 0.
    bool contiguous = true;
    uint64_t firstBreak = 0;      // number (from 0) of the first record that does not
    uint64_t unindexedBytes = 0;  // bytes after the end of the last record
    uint64_t missingBytes = 0;    // bytes the records claim beyond the end of the log file
};
IndexLayout CheckLayout(const std::vector<IndexRecord>& records, uint64_t logFileSize);

}  // namespace recording
