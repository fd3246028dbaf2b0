// imu-replay: sends the datagrams of recorded ".imu" log files, cut by their indexes, to a UDP
// destination in order and with their recorded spacing, and tells how close to that spacing it
// came. A logging process that receives them records byte-identical log files.
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Recording/RecordedFile.h"
#include "tools/imu-check/LogFileOrder.h"
#include "tools/imu-replay/Replayer.h"
#include "tools/imurecord/CommandLine.h"

namespace {

// Written only by the signal handler. Pass reads it between datagrams and after each interrupted
// sleep, so volatile sig_atomic_t is the type used.
volatile std::sig_atomic_t stopRequested = 0;

// Does nothing but set the flag. All reporting happens on the main thread once the pass returns.
void OnStopSignal(int) {
    stopRequested = 1;
}

// The destination has no default, so haveDestination records whether --to was given.
struct Options {
    std::vector<std::string> paths;
    bool haveDestination = false;
    // Filled by ParseEndpoint. It is only meaningful when haveDestination is true.
    sockaddr_in destination{};
    double speed = 1.0;
    bool fast = false;
    bool loop = false;
};

void Usage(FILE* out) {
    std::fprintf(
        out,
        "Usage: imu-replay PATH... --to HOST:PORT [--speed X] [--fast] [--loop]\n"
        "Sends the datagrams of recorded \".imu\" log files over UDP, each cut from the log\n"
        "file by its index record (NAME.idx), in order and spaced as their receive times\n"
        "were, then tells how far each send was from its recorded time (median and worst,\n"
        "in microseconds).\n"
        "\n"
        "PATH is a log file or a directory; a directory contributes its \".imu\" files and\n"
        "the \".IMU\" files moved aside, in name order. The files play as one stream: the\n"
        "silence between two files is kept too.\n"
        "\n"
        "  --to HOST:PORT  destination (dotted IPv4 address or localhost)\n"
        "  --speed X       play X times as fast (default 1; 0.5 is half speed)\n"
        "  --fast          no spacing: every datagram as soon as the one before is out\n"
        "  --loop          start again after the last datagram, until interrupted\n"
        "  -h, --help      this text\n"
        "\n"
        "Bytes at the end of a log file without index record are not sent (a warning\n"
        "says so). Exit status: 0 every datagram sent (with --loop: until interrupted);\n"
        "1 a file without usable index, a datagram not read or not sent, or interrupted;\n"
        "2 bad arguments or no log file found.\n");
}

// Always returns 2, the exit status that the usage text gives for bad arguments.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "imu-replay: %s (see --help)\n", message.c_str());
    return 2;
}

// Parses the command line; -1 when it is fine, else the exit status.
int ParseOptions(int argc, char** argv, Options& options) {
    // Returns -1 for "go on" because 0 is a real result (after --help). haveValue is computed
    // before any ++i, so an option in the last position finds no value. A lone "-" is taken as a
    // path.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool haveValue = i + 1 < argc;
        if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "--to") {
            std::string error;
            if (!haveValue)
                return UsageError("--to needs HOST:PORT");
            // A later --to overwrites an earlier one.
            if (!imurecord::ParseEndpoint(argv[++i], &options.destination, &error))
                return UsageError(error);
            options.haveDestination = true;
        } else if (arg == "--speed") {
            // ParseSeconds reads a decimal, so "0.5" is accepted. Values at or below 0 are
            // rejected because Pass divides receive-time differences by the speed.
            if (!haveValue || !imurecord::ParseSeconds(argv[++i], &options.speed) ||
                options.speed <= 0)
                return UsageError("--speed needs a number above 0");
        } else if (arg == "--fast") {
            options.fast = true;
        } else if (arg == "--loop") {
            options.loop = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option '" + arg + "'");
        } else {
            options.paths.push_back(arg);
        }
    }
    // These checks run after the loop, so paths and options may come in any order.
    if (options.paths.empty())
        return UsageError("no file or directory given");
    if (!options.haveDestination)
        return UsageError("no destination given (--to HOST:PORT)");
    return -1;
}

// Opens every file with its index; false (after saying why) when one cannot be replayed.
bool LoadFiles(const std::vector<std::string>& paths,
               std::vector<std::unique_ptr<recording::RecordedFile>>& files) {
    // Stops at the first file that cannot be replayed. main then exits with 1, and nothing is
    // sent.
    for (const std::string& path : paths) {
        auto file = std::make_unique<recording::RecordedFile>();
        std::string why;
        if (!file->Open(path, why)) {
            std::fprintf(stderr, "imu-replay: cannot replay %s: %s\n", path.c_str(), why.c_str());
            return false;
        }
        const recording::IndexLayout& layout = file->layout();
        // An index that points past the end of the file is fatal.
        if (layout.missingBytes > 0) {
            std::fprintf(stderr,
                         "imu-replay: cannot replay %s: its index reaches %llu bytes beyond the "
                         "end of the file\n",
                         path.c_str(), static_cast<unsigned long long>(layout.missingBytes));
            return false;
        }
        // Trailing bytes without an index record only produce a warning; those bytes are never
        // sent.
        if (layout.unindexedBytes > 0)
            std::fprintf(stderr,
                         "imu-replay: warning: %s: %llu bytes at the end have no index record: "
                         "not sent\n",
                         path.c_str(), static_cast<unsigned long long>(layout.unindexedBytes));
        files.push_back(std::move(file));
    }
    return true;
}

// `result` is non-const because MedianAndWorst reorders lateNs.
void Report(unsigned pass, imureplay::PassResult& result, const Options& options) {
    std::printf("pass %u: sent %llu datagrams, %llu bytes, to %s in %.6f s", pass,
                static_cast<unsigned long long>(result.datagrams),
                static_cast<unsigned long long>(result.bytes),
                imurecord::EndpointText(options.destination).c_str(), result.seconds);
    if (options.fast) {
        std::printf(", no spacing (--fast)\n");
    } else {
        int64_t median = 0, worst = 0;
        imureplay::MedianAndWorst(result.lateNs, median, worst);
        // Integer division truncates: 1999 ns prints as 1 us, and an early send prints as a
        // negative value.
        std::printf("; off the recorded timing by median %lld us, worst %lld us\n",
                    static_cast<long long>(median / 1000), static_cast<long long>(worst / 1000));
    }
    if (result.failures > 0)
        std::printf("pass %u: %llu datagrams not sent, the first: %s\n", pass,
                    static_cast<unsigned long long>(result.failures), result.firstFailure.c_str());
    if (result.interrupted)
        std::printf("pass %u: interrupted\n", pass);
    // Flushed after each pass, so --loop output appears while the program keeps running.
    std::fflush(stdout);
}

}  // namespace

// ParseOptions returning 0 or 2 ends the program with that status.
int main(int argc, char** argv) {
    Options options;
    const int parsed = ParseOptions(argc, argv, options);
    if (parsed >= 0)
        return parsed;

    std::vector<std::string> paths;
    // Expands directories into log files. If nothing usable is found, the exit status is 2.
    if (!imucheck::CollectToolLogFiles("imu-replay", options.paths, &paths))
        return 2;
    std::vector<std::unique_ptr<recording::RecordedFile>> files;
    if (!LoadFiles(paths, files))
        return 1;

    // Open must succeed before the first Pass, because Pass sends on its socket.
    imureplay::Replayer replayer(options.destination, options.speed, options.fast);
    std::string why;
    if (!replayer.Open(why)) {
        std::fprintf(stderr, "imu-replay: %s\n", why.c_str());
        return 1;
    }
    // No SA_RESTART: the signal must cut a sleep short.
    struct sigaction action {};
    // sa_flags stays zero, so SIGINT and SIGTERM set the flag and wake clock_nanosleep with EINTR.
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    bool failed = false;
    // Passes are numbered from 1. Only --loop repeats them.
    for (unsigned pass = 1;; ++pass) {
        imureplay::PassResult result = replayer.Pass(files, stopRequested);
        Report(pass, result, options);
        // A failure in any pass makes the final status 1, even when later passes go well.
        failed = failed || result.failures > 0;
        // A pass that sent nothing ends the loop, so --loop cannot spin forever on files whose
        // every datagram fails. An interruption gives 1 without --loop; with --loop it is the
        // normal end and gives 0 unless something failed.
        if (!options.loop || result.interrupted || result.datagrams == 0)
            return failed || (result.interrupted && !options.loop) ? 1 : 0;
    }
}
