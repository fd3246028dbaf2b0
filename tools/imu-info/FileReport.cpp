// The checks imu-info makes on one log file and its sidecars.
#include "tools/imu-info/FileReport.h"

#include <sys/stat.h>

#include <cstring>

#include "Recording/Sha256.h"

namespace imuinfo {
namespace {

std::string Number(uint64_t value) {
    return std::to_string(value);
}

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Adds one problem per flaw in how the index cuts the file. Missing bytes and unindexed bytes
// exclude each other through the else, so a file reports at most one of the two tail conditions.
void CheckIndex(FileReport& report) {
    const recording::IndexLayout& layout = report.layout;
    if (report.tornIndexBytes > 0)
        report.problems.push_back("torn index record (" + Number(report.tornIndexBytes) +
                                  " bytes at the end of the index)");
    if (!layout.contiguous)
        report.problems.push_back("index offsets not contiguous from record " +
                                  Number(layout.firstBreak));
    if (layout.missingBytes > 0)
        report.problems.push_back("missing data: the index reaches " + Number(layout.missingBytes) +
                                  " bytes beyond the end of the file");
    else if (layout.unindexedBytes > 0)
        report.problems.push_back(Number(layout.unindexedBytes) +
                                  " bytes at the end of the file have no index record");
    // The length sum is compared only for a non-contiguous index; a contiguous one has its
    // difference from the file size described by the tail messages above.
    if (!layout.contiguous && layout.indexedBytes != report.size)
        report.problems.push_back("index lengths sum to " + Number(layout.indexedBytes) +
                                  " bytes, the file has " + Number(report.size));
}

// A missing manifest or an unreadable one each ends the check with a single problem. Otherwise the
// manifest is compared on hash, record count and byte size.
void CheckManifest(const recording::RecordedFile& file, FileReport& report) {
    std::string why;
    const std::string path = recording::ManifestPath(file.path());
    if (!Exists(path)) {
        report.problems.push_back("no manifest: not closed in order");
        return;
    }
    report.haveManifest = recording::ReadManifestFile(path, report.manifest, why);
    if (!report.haveManifest) {
        report.problems.push_back("manifest unreadable: " + why);
        return;
    }
    const recording::Manifest& m = report.manifest;
    // Needs report.sha256 filled in first, which ExamineFile does before calling here; an empty
    // hash (file unreadable) skips the comparison rather than reporting a mismatch.
    if (!report.sha256.empty() && m.sha256 != report.sha256)
        report.problems.push_back("sha256 does not match the manifest");
    // Without an index the statistics were never computed, so comparing record counts would only
    // repeat the missing-index problem.
    if (report.haveIndex && m.records != report.stats.records)
        report.problems.push_back("records: manifest " + Number(m.records) + ", index " +
                                  Number(report.stats.records));
    if (m.bytes != report.size)
        report.problems.push_back("bytes: manifest " + Number(m.bytes) + ", file " +
                                  Number(report.size));
}

}  // namespace

// The order matters: the index statistics must exist before CheckManifest compares record counts,
// and the hash must exist before it compares sha256.
FileReport ExamineFile(const recording::RecordedFile& file, const std::string& openProblem,
                       double gapThresholdS) {
    FileReport report;
    report.path = file.path();
    report.size = file.size();
    report.haveIndex = file.haveIndex();
    const std::string indexPath = recording::IndexPath(file.path());
    // An index file that exists but did not open gets the caller's reason; an absent one is named
    // by its path.
    if (!report.haveIndex)
        report.problems.push_back(Exists(indexPath) ? openProblem : "no index (" + indexPath + ")");
    if (report.haveIndex) {
        report.header = file.index().header;
        report.tornIndexBytes = file.index().tornBytes;
        report.layout = file.layout();
        report.stats = recording::ComputeStats(file.index().records, gapThresholdS);
        CheckIndex(report);
    }
    // Sha256OfFile returns an errno-style code, 0 on success, which strerror turns into the
    // reason.
    const int error = recording::Sha256OfFile(file.path(), report.sha256);
    if (error != 0)
        report.problems.push_back("cannot read the file: " + std::string(std::strerror(error)));
    CheckManifest(file, report);
    return report;
}

}  // namespace imuinfo
