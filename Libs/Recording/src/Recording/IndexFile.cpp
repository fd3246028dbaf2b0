// Reading, writing and checking whole index files.
#include "Recording/IndexFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace recording {

// Appends ".idx" to the whole path, extension included: "/data/run.imu" gives "/data/run.imu.idx".
std::string IndexPath(const std::string& logPath) {
    return logPath + ".idx";
}

bool ReadIndexFile(const std::string& path, IndexFile& index, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    // Only a read error counts here. An empty file yields zero bytes, and DecodeHeader then
    // refuses it as shorter than the fixed header.
    if (in.bad()) {
        why = path + ": read error";
        return false;
    }
    const std::string bytes = content.str();
    std::size_t recordSize = 0;
    // Reset first, so that a refused header leaves a default index and not records from an earlier
    // call.
    index = IndexFile();
    if (!DecodeHeader(bytes, index.header, index.headerSize, recordSize)) {
        why = path + ": not an index of version " + std::to_string(kIndexVersion);
        return false;
    }
    // DecodeHeader has checked that the bytes hold the whole header and that recordSize equals
    // kRecordSize, so this subtraction cannot wrap and the division below cannot be by zero.
    const std::size_t body = bytes.size() - index.headerSize;
    // Example: a 64-byte header in a 200-byte file leaves a body of 136 bytes, which is 2 records
    // of 48 bytes with 40 torn bytes.
    const std::size_t count = body / recordSize;
    index.records.reserve(count);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data()) + index.headerSize;
    for (std::size_t i = 0; i < count; ++i)
        index.records.push_back(DecodeRecord(data + i * recordSize));
    index.tornBytes = body % recordSize;
    return true;
}

std::string EncodeIndex(const IndexHeader& header, const std::vector<IndexRecord>& records) {
    std::string bytes = EncodeHeader(header);
    unsigned char out[kRecordSize];
    for (const IndexRecord& record : records) {
        EncodeRecord(record, out);
        bytes.append(reinterpret_cast<const char*>(out), kRecordSize);
    }
    return bytes;
}

IndexLayout CheckLayout(const std::vector<IndexRecord>& records, uint64_t logFileSize) {
    IndexLayout layout;
    uint64_t end = 0;  // where the next record should begin
    for (std::size_t i = 0; i < records.size(); ++i) {
        const IndexRecord& record = records[i];
        // end starts at 0, so a first record not at offset 0 already breaks contiguity. Only the
        // first break is kept.
        if (layout.contiguous && record.offset != end) {
            layout.contiguous = false;
            layout.firstBreak = i;
        }
        layout.indexedBytes += record.length;
        // Taking the maximum means an overlapping record never pulls the end back.
        end = std::max(end, record.offset + record.length);
    }
    // Example: records (0,100) and (100,50) give end 150. A 160-byte log leaves 10 unindexed
    // bytes; a 140-byte log gives 10 missing bytes.
    if (end <= logFileSize)
        layout.unindexedBytes = logFileSize - end;
    else
        layout.missingBytes = end - logFileSize;
    return layout;
}

}  // namespace recording
