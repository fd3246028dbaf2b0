// imu-check: reads ".imu" log files that hold imu-sim records back to back and tells whether every
// record sent arrived once, whole and in order. Exit status 0 when all is well, 1 when anything was
// lost, doubled, reordered, corrupt or torn, 2 for bad arguments or unreadable files.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tools/imu-check/LogFileOrder.h"
#include "tools/imu-check/SequenceTally.h"
#include "tools/imurecord/CommandLine.h"
#include "tools/imurecord/ImuRecord.h"

namespace {

// The have flags tell a given 0 apart from an absent option. maxGaps only limits how many gaps are
// listed, not how many are counted.
struct Options {
    std::vector<std::string> paths;
    bool haveFirst = false;
    uint64_t first = 0;
    bool haveExpect = false;
    uint64_t expect = 0;
    bool quiet = false;
    uint64_t maxGaps = 10;
};

// Built up across all files in the order collected. The tally therefore sees one stream, and
// backwards or duplicate numbers across file boundaries are found. The times are the minimum and
// maximum seen, not the first and last read.
struct Totals {
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t corruptStretches = 0, corruptBytes = 0;
    uint64_t tornRecords = 0, tornBytes = 0;
    bool haveTime = false;
    int64_t firstTime = 0, lastTime = 0;
    imucheck::SequenceTally tally;
};

void Usage(FILE* out) {
    std::fprintf(
        out,
        "Usage: imu-check [options] PATH...\n"
        "Checks \".imu\" log files holding imu-sim records back to back: counts records\n"
        "and bytes, finds sequence gaps, duplicates, records out of order, corrupt\n"
        "stretches and torn records, and gives the first and last send time and the rate.\n"
        "\n"
        "PATH is a log file or a directory; a directory contributes its \".imu\" files and\n"
        "the \".IMU\" files moved aside by the logger, in name order (a moved-aside file\n"
        "comes before the file of the same name that replaced it).\n"
        "\n"
        "  --expect N      N records were sent, numbered from --first-seq on: missing\n"
        "                  ones at either end count as lost\n"
        "  --first-seq N   number of the first record sent (default: 0 with --expect,\n"
        "                  else the smallest number found)\n"
        "  --max-gaps N    list at most N missing ranges (default 10)\n"
        "  --quiet         no line per file\n"
        "  -h, --help      this text\n"
        "\n"
        "Exit status: 0 all records present once, whole and in order; 1 something lost,\n"
        "duplicated, out of order, corrupt, torn or outside the expected numbers, or no\n"
        "record at all; 2 bad arguments, no log file found or a file not readable.\n");
}

// Returns the bad-arguments exit status, so callers can return its result directly.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "imu-check: %s (see --help)\n", message.c_str());
    return 2;
}

// Shows the time with milliseconds by truncating; for example, 1500000000 ns gives
// 1970-01-01T00:00:01.500Z.
std::string UtcText(int64_t nanos) {
    const time_t seconds = static_cast<time_t>(nanos / 1000000000);
    tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(nanos % 1000000000 / 1000000));
    return text;
}

// Reads one file through a read-only mapping; false with a message when it cannot be read.
bool CheckFile(const std::string& path, const Options& options, Totals& totals) {
    // The descriptor is only needed to map the file; it is closed before scanning.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "imu-check: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        std::fprintf(stderr, "imu-check: cannot stat %s: %s\n", path.c_str(), std::strerror(errno));
        close(fd);
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(info.st_size);
    const unsigned char* data = nullptr;
    void* mapping = MAP_FAILED;
    // An empty file is not mapped, because mmap rejects a zero length. data stays null and Scan
    // gets size 0.
    if (size > 0) {
        mapping = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping == MAP_FAILED) {
            std::fprintf(stderr, "imu-check: cannot map %s: %s\n", path.c_str(),
                         std::strerror(errno));
            close(fd);
            return false;
        }
        // Only an access hint for reading front to back.
        madvise(mapping, size, MADV_SEQUENTIAL);
        data = static_cast<const unsigned char*>(mapping);
    }
    // The mapping stays valid after its descriptor is closed.
    close(fd);

    // Per-file counts, used only for this file's line and the corrupt and torn totals.
    uint64_t records = 0, corrupt = 0, torn = 0;
    bool haveSeq = false;
    uint64_t firstSeq = 0, lastSeq = 0;
    imurecord::ScanHandlers handlers;
    // firstSeq and lastSeq are the first and last numbers in file order, not the smallest and
    // largest.
    handlers.onRecord = [&](const imurecord::Record& record, std::size_t) {
        ++records;
        totals.tally.Add(record.sequence);
        if (!haveSeq)
            firstSeq = record.sequence, haveSeq = true;
        lastSeq = record.sequence;
        if (!totals.haveTime) {
            totals.firstTime = totals.lastTime = record.utcNanos;
            totals.haveTime = true;
        }
        totals.firstTime = std::min(totals.firstTime, record.utcNanos);
        totals.lastTime = std::max(totals.lastTime, record.utcNanos);
    };
    // The corrupt and torn lines are printed even with --quiet.
    handlers.onCorrupt = [&](std::size_t offset, std::size_t length) {
        ++corrupt;
        totals.corruptBytes += length;
        std::printf("  %s: corrupt, %zu bytes at offset %zu\n", path.c_str(), length, offset);
    };
    handlers.onTorn = [&](std::size_t offset, std::size_t length) {
        ++torn;
        totals.tornBytes += length;
        std::printf("  %s: torn record, %zu bytes at offset %zu\n", path.c_str(), length, offset);
    };
    // Scan reports through the handlers, which update totals before the mapping is released.
    imurecord::Scan(data, size, handlers);
    if (mapping != MAP_FAILED)
        munmap(mapping, size);

    ++totals.files;
    totals.bytes += size;
    totals.corruptStretches += corrupt;
    totals.tornRecords += torn;
    if (!options.quiet) {
        std::printf("%s: %llu records, %zu bytes", path.c_str(),
                    static_cast<unsigned long long>(records), size);
        if (haveSeq)
            std::printf(", sequence %llu..%llu", static_cast<unsigned long long>(firstSeq),
                        static_cast<unsigned long long>(lastSeq));
        std::printf("\n");
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Arguments are read in order, so a repeated option keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the following argument through ++i, and only when one exists. It fails when
        // there is none or ParseUnsigned rejects it.
        auto number = [&](uint64_t min, uint64_t* out) {
            return i + 1 < argc && imurecord::ParseUnsigned(argv[++i], min, UINT64_MAX, out);
        };
        if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--expect") {
            if (!number(0, &options.expect))
                return UsageError("--expect needs a whole number of records");
            options.haveExpect = true;
        } else if (arg == "--first-seq") {
            if (!number(0, &options.first))
                return UsageError("--first-seq needs a whole number");
            options.haveFirst = true;
        } else if (arg == "--max-gaps") {
            if (!number(0, &options.maxGaps))
                return UsageError("--max-gaps needs a whole number");
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option '" + arg + "'");
        } else {
            options.paths.push_back(arg);
        }
    }
    if (options.paths.empty())
        return UsageError("no file or directory given");

    std::vector<std::string> files;
    // CollectToolLogFiles has already said why on standard error.
    if (!imucheck::CollectToolLogFiles("imu-check", options.paths, &files))
        return 2;

    Totals totals;
    // The first unreadable file ends the run with status 2 and no summary.
    for (const std::string& file : files) {
        if (!CheckFile(file, options, totals))
            return 2;
    }

    // --expect alone means numbering from options.first, which is still 0. So --expect 100 expects
    // 0..99.
    const bool haveFirst = options.haveFirst || options.haveExpect;
    const auto s =
        totals.tally.Summarise(haveFirst, options.first, options.haveExpect, options.expect);
    std::printf("files:        %llu\n", static_cast<unsigned long long>(totals.files));
    std::printf("records:      %llu\n", static_cast<unsigned long long>(s.records));
    std::printf("bytes:        %llu\n", static_cast<unsigned long long>(totals.bytes));
    // haveTime is set by the first record of any file, so no time lines appear without records.
    if (totals.haveTime) {
        const double span = (totals.lastTime - totals.firstTime) / 1e9;
        std::printf("first time:   %s\n", UtcText(totals.firstTime).c_str());
        std::printf("last time:    %s\n", UtcText(totals.lastTime).c_str());
        // The rate counts intervals between records, records - 1. For example, 101 records over 1
        // s gives 100.0 records/s. s.records includes duplicates.
        if (span > 0 && s.records > 1)
            std::printf("rate:         %.1f records/s over %.3f s\n", (s.records - 1) / span, span);
    }
    // With --expect 0 and no records, this still shows first..first followed by "(0 expected)".
    if (s.records > 0 || options.haveExpect) {
        std::printf("sequence:     %llu..%llu", static_cast<unsigned long long>(s.first),
                    static_cast<unsigned long long>(s.last));
        if (options.haveExpect)
            std::printf(" (%llu expected)", static_cast<unsigned long long>(options.expect));
        std::printf("\n");
    }
    std::printf("lost:         %llu in %zu gaps\n", static_cast<unsigned long long>(s.lost),
                s.gaps.size());
    // Only the first maxGaps gaps are listed; --max-gaps 0 lists none and reports them all as more
    // gaps.
    for (std::size_t g = 0; g < s.gaps.size() && g < options.maxGaps; ++g)
        std::printf("  missing %llu..%llu\n", static_cast<unsigned long long>(s.gaps[g].first),
                    static_cast<unsigned long long>(s.gaps[g].second));
    if (s.gaps.size() > options.maxGaps)
        std::printf("  ... %zu more gaps\n", s.gaps.size() - options.maxGaps);
    std::printf("duplicates:   %llu\n", static_cast<unsigned long long>(s.duplicates));
    std::printf("out of order: %llu\n", static_cast<unsigned long long>(s.backwards));
    if (s.outside > 0)
        std::printf("unexpected:   %llu numbers outside %llu..%llu\n",
                    static_cast<unsigned long long>(s.outside),
                    static_cast<unsigned long long>(s.first),
                    static_cast<unsigned long long>(s.last));
    std::printf("corrupt:      %llu stretches, %llu bytes\n",
                static_cast<unsigned long long>(totals.corruptStretches),
                static_cast<unsigned long long>(totals.corruptBytes));
    std::printf("torn:         %llu records, %llu bytes\n",
                static_cast<unsigned long long>(totals.tornRecords),
                static_cast<unsigned long long>(totals.tornBytes));

    // An empty input fails unless --expect 0 says that none were sent.
    std::vector<std::string> problems;
    if (s.records == 0 && !(options.haveExpect && options.expect == 0))
        problems.push_back("no records");
    if (s.lost > 0)
        problems.push_back("lost");
    if (s.duplicates > 0)
        problems.push_back("duplicates");
    if (s.backwards > 0)
        problems.push_back("out of order");
    if (s.outside > 0)
        problems.push_back("unexpected");
    if (totals.corruptStretches > 0)
        problems.push_back("corrupt");
    if (totals.tornRecords > 0)
        problems.push_back("torn");
    // Any problem gives status 1, and every problem is named in the result line.
    if (problems.empty()) {
        std::printf("result:       OK\n");
        return 0;
    }
    std::string text;
    for (const std::string& p : problems)
        text += (text.empty() ? "" : ", ") + p;
    std::printf("result:       FAILED (%s)\n", text.c_str());
    return 1;
}
