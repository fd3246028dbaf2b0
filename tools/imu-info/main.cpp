// imu-info: the operator's first look at recorded ".imu" log files through their index and
// manifest: what each holds, when it arrived, what was lost, whether it was closed in order and
// still matches its SHA-256. Exit status 0 when all is well, 1 for any problem, 2 for bad usage.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Recording/Json.h"
#include "Recording/RecordedFile.h"
#include "tools/imu-check/LogFileOrder.h"
#include "tools/imu-info/DatagramCsv.h"
#include "tools/imu-info/FileReport.h"
#include "tools/imu-info/Plot.h"
#include "tools/imu-info/Repair.h"
#include "tools/imu-info/Report.h"
#include "tools/imurecord/CommandLine.h"

namespace {

// The parsed command line; empty csvPath or plotPath means that output is not wanted.
struct Options {
    std::vector<std::string> paths;
    imuinfo::ReportOptions report;
    bool json = false;
    bool repair = false;
    std::string csvPath;
    std::string plotPath;
};

void Usage(FILE* out) {
    std::fprintf(
        out,
        "Usage: imu-info [options] PATH...\n"
        "Tells what \".imu\" log files hold, from the index (NAME.idx) and the manifest\n"
        "(NAME.json) beside each: records, bytes, receive times, duration, rate, largest\n"
        "gap, long gaps and drops with their times, senders, whether the file was closed\n"
        "in order, and its SHA-256 checked against the manifest. Per file and in total.\n"
        "\n"
        "PATH is a log file or a directory; a directory contributes its \".imu\" files and\n"
        "the \".IMU\" files moved aside, in name order.\n"
        "\n"
        "  --gap SECONDS   list gaps longer than this (default 1.0)\n"
        "  --max-list N    list at most N gaps and N drops per file in the text (default 20)\n"
        "  --json          one JSON document on standard output instead of the text\n"
        "  --csv FILE      write one row per datagram to FILE: file, offset, length,\n"
        "                  receive_time, sender, kernel_drops, queue_drops, sequence,\n"
        "                  inferred\n"
        "  --plot OUT.png  draw the rate and the gaps over time, drops marked (matplotlib)\n"
        "  --repair        for files without a manifest (a crash): cut a torn index record,\n"
        "                  index a tail without records when all datagrams have one length\n"
        "                  and the tail is a multiple of it, write the manifest (closed_by\n"
        "                  \"repair\"). Files with a manifest are left alone. Not for a file\n"
        "                  that is still being recorded.\n"
        "  -h, --help      this text\n"
        "\n"
        "Exit status: 0 all files whole, indexed, closed in order and matching their\n"
        "manifests; 1 any mismatch (sha256, records, bytes, index not cutting the file\n"
        "exactly), missing data, a torn index, a file without manifest or index, or a CSV\n"
        "or plot not written; 2 bad arguments or no log file found.\n");
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "imu-info: %s (see --help)\n", message.c_str());
    return 2;
}

// Parses the command line; -1 when it is fine, else the exit status.
int ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // haveValue checks that a following argument exists before ++i consumes it as the option's
        // value.
        const bool haveValue = i + 1 < argc;
        if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            // Help prints to standard output and exits 0 at once; later arguments are not looked
            // at.
            return 0;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--repair") {
            options.repair = true;
        } else if (arg == "--gap") {
            if (!haveValue || !imurecord::ParseSeconds(argv[++i], &options.report.gapThresholdS))
                return UsageError("--gap needs a number of seconds");
        } else if (arg == "--max-list") {
            uint64_t n = 0;
            // Any unsigned value is accepted, 0 included, which lists nothing and leaves only
            // counts.
            if (!haveValue || !imurecord::ParseUnsigned(argv[++i], 0, UINT64_MAX, &n))
                return UsageError("--max-list needs a whole number");
            options.report.maxListed = n;
        } else if (arg == "--csv" || arg == "--plot") {
            // An empty file name is refused here instead of failing later at fopen.
            if (!haveValue || argv[i + 1][0] == '\0')
                return UsageError(arg + " needs a file name");
            (arg == "--csv" ? options.csvPath : options.plotPath) = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" does not reach this branch because of the size check, so it is taken as a
            // path.
            return UsageError("unknown option '" + arg + "'");
        } else {
            options.paths.push_back(arg);
        }
    }
    if (options.paths.empty())
        return UsageError("no file or directory given");
    // -1 is the "carry on" value because 0 and 2 are real exit statuses.
    return -1;
}

// The CSV rows go to --csv FILE, or to a temporary file when only the plot needs them.
class CsvOutput {
  public:
    // With neither CSV nor plot wanted, it succeeds with no file, and main's file() checks then
    // skip every CSV step. mkstemps with a suffix length of 4 keeps ".csv" after the random part;
    // an empty TMPDIR counts as unset.
    bool Open(const Options& options, std::string& why) {
        if (options.csvPath.empty() && options.plotPath.empty())
            return true;
        path_ = options.csvPath;
        if (path_.empty()) {
            const char* dir = getenv("TMPDIR");
            std::string pattern =
                std::string(dir != nullptr && *dir ? dir : "/tmp") + "/imu-plot-XXXXXX.csv";
            const int fd = mkstemps(&pattern[0], 4);
            if (fd >= 0) {
                path_ = pattern;
                temporary_ = true;
                file_ = fdopen(fd, "w");
            }
        } else {
            file_ = std::fopen(path_.c_str(), "w");
        }
        if (file_ == nullptr) {
            why = "cannot write " + (path_.empty() ? std::string("a temporary file") : path_);
            return false;
        }
        // The header row goes first, before any file's rows.
        imuinfo::WriteCsvHeader(file_);
        return true;
    }
    // The temporary CSV is removed only here, when main returns, so it is still there while the
    // plot script reads it.
    ~CsvOutput() {
        if (file_ != nullptr)
            std::fclose(file_);
        if (temporary_)
            unlink(path_.c_str());
    }
    FILE* file() const { return file_; }
    const std::string& path() const { return path_; }
    // False when any row could not be written.
    bool Close() {
        // ferror catches any earlier failed row write and fclose catches a failed final flush.
        // Resetting file_ keeps the destructor from closing it twice.
        const bool ok = std::ferror(file_) == 0 && std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }

  private:
    std::string path_;
    bool temporary_ = false;
    FILE* file_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = ParseOptions(argc, argv, options);
    if (parsed >= 0)
        return parsed;

    std::vector<std::string> files;
    // A false result ends the run with status 2, as for bad usage.
    if (!imucheck::CollectToolLogFiles("imu-info", options.paths, &files))
        return 2;

    CsvOutput csv;
    std::string why;
    // A CSV that cannot be opened stops the run before any file is examined.
    if (!csv.Open(options, why)) {
        std::fprintf(stderr, "imu-info: %s\n", why.c_str());
        return 1;
    }
    imuinfo::Totals totals(options.report.gapThresholdS);
    recording::JsonWriter json;
    // The JSON document is built even for text output but printed only with --json.
    json.BeginObject().Key("files").BeginArray();
    for (const std::string& path : files) {
        std::vector<std::string> repaired;
        // Repair runs before the file is opened, so the examination sees the repaired index and
        // manifest.
        if (options.repair)
            repaired = imuinfo::RepairFile(path);
        recording::RecordedFile file;
        std::string openProblem;
        // Open's result is not tested here: ExamineFile reads haveIndex from the file and uses
        // openProblem as the reason.
        file.Open(path, openProblem);
        imuinfo::FileReport report =
            imuinfo::ExamineFile(file, openProblem, options.report.gapThresholdS);
        report.repair = repaired;
        ++totals.files;
        totals.bytes += report.size;
        totals.failedFiles += report.ok() ? 0 : 1;
        // The totals take every record of every file as one stream, in the order the files were
        // collected.
        for (const recording::IndexRecord& record : file.index().records)
            totals.stats.Add(record);
        if (csv.file() != nullptr)
            imuinfo::WriteCsvRows(csv.file(), path, file.index().records);
        if (options.json)
            imuinfo::JsonFile(json, report, options.report);
        else
            imuinfo::PrintFile(stdout, report, options.report);
    }
    json.EndArray();

    bool outputsOk = true;
    // The CSV is closed before the plot so the script reads complete rows.
    if (csv.file() != nullptr && !csv.Close()) {
        std::fprintf(stderr, "imu-info: cannot write %s\n", csv.path().c_str());
        outputsOk = false;
    }
    // No plot is drawn from a CSV that failed to write.
    if (outputsOk && !options.plotPath.empty() &&
        !imuinfo::DrawPlot(csv.path(), options.plotPath, options.report.gapThresholdS, why)) {
        std::fprintf(stderr, "imu-info: no plot: %s\n", why.c_str());
        outputsOk = false;
    }
    // The exit status and the JSON "ok" both include CSV and plot failures, not only failed files.
    const bool ok = outputsOk && totals.failedFiles == 0;
    if (options.json) {
        json.Key("total").BeginObject();
        imuinfo::JsonTotals(json, totals);
        json.EndObject().Key("ok").Bool(ok).EndObject();
        std::fputs(json.Text().c_str(), stdout);
    } else {
        imuinfo::PrintTotals(stdout, totals, options.report);
    }
    return ok ? 0 : 1;
}
