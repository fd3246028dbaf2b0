// The repair of a log file's index and manifest after a crash.
#include "tools/imu-info/Repair.h"

#include <sys/stat.h>

#include <cstring>
#include <limits>

#include "Recording/AtomicFile.h"
#include "Recording/Manifest.h"
#include "Recording/RecordStats.h"
#include "Recording/RecordedFile.h"
#include "Recording/Sha256.h"

namespace imuinfo {
namespace {

std::string Number(uint64_t value) {
    return std::to_string(value);
}

// Returns the part after the last slash, or the whole path when there is none.
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Appends records for the `tail` bytes after the last record when every record has one length
// and the tail is a whole number of such datagrams; says what it did either way.
void IndexTail(std::vector<recording::IndexRecord>& records, uint64_t tail,
               std::vector<std::string>& said) {
    const std::string unindexed =
        Number(tail) + " bytes at the end of the file have no index record";
    if (records.empty()) {
        said.push_back(unindexed + ": not indexed (no indexed datagram to take a length from)");
        return;
    }
    // Example: three 24-byte records, the last at offset 48 with sequence 7, and a 72-byte tail
    // give count 3 and new records at 72, 96 and 120 with sequences 8, 9 and 10. A 70-byte tail is
    // left unindexed.
    const recording::IndexRecord last = records.back();
    for (const recording::IndexRecord& record : records) {
        if (record.length != last.length) {
            said.push_back(unindexed + ": not indexed (the indexed datagrams differ in length)");
            return;
        }
    }
    // The zero-length test also keeps the modulo and the division below from dividing by zero.
    if (last.length == 0 || tail % last.length != 0) {
        said.push_back(unindexed + ": not indexed (not a multiple of the datagram length " +
                       Number(last.length) + ")");
        return;
    }
    const uint64_t count = tail / last.length;
    for (uint64_t i = 1; i <= count; ++i) {
        recording::IndexRecord record;
        record.offset = last.offset + i * last.length;
        record.length = last.length;
        // kInferred marks these records so the statistics count them as inferred and the CSV
        // writes 1 in the inferred column.
        record.flags = recording::kInferred;
        std::memcpy(record.senderAddress, last.senderAddress, sizeof record.senderAddress);
        record.senderPort = last.senderPort;
        // No loss is known, so the numbers are taken to go on from the last recorded one.
        record.sequence = last.sequence + i;
        records.push_back(record);
    }
    said.push_back(unindexed + ": indexed as " + Number(count) + " inferred records of " +
                   Number(last.length) + " bytes");
}

}  // namespace

// Every refusal (an existing manifest, a failed open, a non-contiguous index, missing data)
// returns before anything is written. After that the index is rewritten if needed, then the
// manifest.
std::vector<std::string> RepairFile(const std::string& logPath) {
    struct stat info {};
    if (stat(recording::ManifestPath(logPath).c_str(), &info) == 0)
        return {"has a manifest: not repaired"};
    recording::RecordedFile file;
    std::string why;
    if (!file.Open(logPath, why))
        return {"not repaired: " + why};
    const recording::IndexLayout& layout = file.layout();
    if (!layout.contiguous)
        return {"not repaired: index offsets not contiguous from record " +
                Number(layout.firstBreak)};
    if (layout.missingBytes > 0)
        return {"not repaired: the index reaches " + Number(layout.missingBytes) +
                " bytes beyond the end of the file"};

    std::vector<std::string> said;
    const recording::IndexFile& index = file.index();
    // Working on a copy lets the size comparison below tell whether tail records were added.
    std::vector<recording::IndexRecord> records = index.records;
    if (index.tornBytes > 0)
        said.push_back("cut a torn index record (" + Number(index.tornBytes) + " bytes)");
    if (layout.unindexedBytes > 0)
        IndexTail(records, layout.unindexedBytes, said);
    // The index is rewritten only to drop torn bytes or add records. Encoding the header and
    // records alone leaves the torn bytes out, and the write replaces the old index atomically.
    if (index.tornBytes > 0 || records.size() != index.records.size()) {
        const int error = recording::WriteFileAtomically(
            recording::IndexPath(logPath), recording::EncodeIndex(index.header, records),
            recording::Existing::kReplace);
        if (error != 0) {
            said.push_back("cannot rewrite the index: " + std::string(std::strerror(error)));
            // If the index cannot be rewritten, no manifest is written, so the file still counts
            // as not closed and a later repair can try again.
            return said;
        }
    }

    recording::Manifest manifest;
    manifest.file = index.header.logFileName;
    manifest.index = BaseName(recording::IndexPath(logPath));
    manifest.process = index.header.processName;
    manifest.dataPort = index.header.dataPort;
    manifest.createdNs = index.header.createdNs;
    manifest.bytes = file.size();
    manifest.closedBy = "repair";
    recording::FillManifest(
        recording::ComputeStats(records, std::numeric_limits<double>::infinity()), manifest);
    // The hash is of the log file as it stands at repair time. The manifest is written only when
    // hashing succeeded.
    int error = recording::Sha256OfFile(logPath, manifest.sha256);
    if (error == 0)
        error = recording::WriteManifestFile(recording::ManifestPath(logPath), manifest);
    if (error != 0) {
        said.push_back("cannot write the manifest: " + std::string(std::strerror(error)));
        return said;
    }
    said.push_back("wrote the manifest: " + Number(manifest.records) + " records, " +
                   Number(manifest.inferredRecords) + " of them inferred");
    return said;
}

}  // namespace imuinfo
