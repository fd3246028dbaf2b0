// imu-sim: sends simulated IMU records as UDP datagrams, for trying out and benchmarking the
// logger. Ctrl-C ends a run early and still prints the summary.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/imu-sim/Simulator.h"
#include "tools/imurecord/CommandLine.h"
#include "tools/imurecord/ImuRecord.h"

namespace {

// Set by the signal handler and polled by RunSimulator with relaxed loads between batches and
// after interrupted sends.
std::atomic<bool> stopRequested{false};

// Only stores the flag. The summary is still printed after RunSimulator returns.
void OnSignal(int) {
    stopRequested.store(true);
}

// The three format arguments fill the size range and the default size, so the text follows
// kMinSize and kMaxSize.
void Usage(FILE* out) {
    std::fprintf(out,
                 "Usage: imu-sim [options]\n"
                 "Sends simulated IMU records (a ship rolling, pitching and heaving) as UDP\n"
                 "datagrams, one record per datagram, numbered from --first-seq on.\n"
                 "\n"
                 "  --to HOST:PORT   destination, a dotted IPv4 address or localhost\n"
                 "                   (default 127.0.0.1:3011)\n"
                 "  --rate HZ        datagrams per second (default 100; decimals allowed)\n"
                 "  --fast           as fast as the kernel takes them (same as --rate 0)\n"
                 "  --count N        stop after N datagrams\n"
                 "  --duration S     stop after S seconds (decimals allowed)\n"
                 "                   without --count and --duration: until Ctrl-C\n"
                 "  --size N         datagram size in bytes, %zu..%zu (default %zu); bytes past\n"
                 "                   the record's fields are padding\n"
                 "  --first-seq N    sequence number of the first datagram (default 0)\n"
                 "  --batch N        datagrams per sendmmsg call, 1..1024 (default 64)\n"
                 "  --quiet          no progress lines on standard error\n"
                 "  -h, --help       this text\n"
                 "\n"
                 "On success prints one line: sent N datagrams of S bytes in T s (R/s),\n"
                 "sequence A..B. Exit status 0, 1 when sending failed, 2 for bad arguments.\n",
                 imurecord::kMinSize, imurecord::kMaxSize, imurecord::kMinSize);
}

// Always returns 2, the status that the usage text gives for bad arguments.
int Fail(const std::string& message) {
    std::fprintf(stderr, "imu-sim: %s (see --help)\n", message.c_str());
    return 2;
}

}  // namespace

// The size defaults to the smallest record. The destination text is parsed only after the loop, so
// the last --to wins and the default is validated the same way.
int main(int argc, char** argv) {
    imusim::SimOptions options;
    options.size = imurecord::kMinSize;
    std::string to = "127.0.0.1:3011";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and advances the shared `i`, so the outer loop skips the value.
        // It returns false when no argument is left.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string text;
        uint64_t number = 0;
        if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "--fast") {
            // --fast and --rate both write `rate`, so whichever comes last wins.
            options.rate = 0;
        } else if (arg == "--quiet") {
            options.progress = false;
        } else if (arg == "--to") {
            if (!value(&to))
                return Fail("--to needs HOST:PORT");
        } else if (arg == "--rate") {
            // ParseSeconds serves as the decimal parser here. 0 is accepted and means unlimited.
            if (!value(&text) || !imurecord::ParseSeconds(text, &options.rate))
                return Fail("--rate needs a number of datagrams per second (0 = unlimited)");
        } else if (arg == "--count") {
            // The lower bound 1 means 0 (no limit) cannot be given explicitly; leaving --count out
            // has that effect.
            if (!value(&text) || !imurecord::ParseUnsigned(text, 1, UINT64_MAX, &options.count))
                return Fail("--count needs a positive whole number");
        } else if (arg == "--duration") {
            if (!value(&text) || !imurecord::ParseSeconds(text, &options.duration) ||
                options.duration <= 0)
                return Fail("--duration needs a positive number of seconds");
        } else if (arg == "--size") {
            if (!value(&text) ||
                !imurecord::ParseUnsigned(text, imurecord::kMinSize, imurecord::kMaxSize, &number))
                return Fail("--size needs a number of bytes from " +
                            std::to_string(imurecord::kMinSize) + " to " +
                            std::to_string(imurecord::kMaxSize));
            // ParseUnsigned has already bounded the value by kMinSize and kMaxSize.
            options.size = number;
        } else if (arg == "--first-seq") {
            if (!value(&text) || !imurecord::ParseUnsigned(text, 0, UINT64_MAX, &number))
                return Fail("--first-seq needs a whole number");
            options.firstSequence = number;
        } else if (arg == "--batch") {
            if (!value(&text) || !imurecord::ParseUnsigned(text, 1, 1024, &number))
                return Fail("--batch needs a number from 1 to 1024");
            // The value is bounded to 1..1024, so it fits in unsigned.
            options.batch = static_cast<unsigned>(number);
        } else {
            return Fail("unknown argument '" + arg + "'");
        }
    }
    std::string error;
    if (!imurecord::ParseEndpoint(to, &options.destination, &error))
        return Fail("--to: " + error);

    // sa_flags stays zero, so a signal interrupts the pacing sleep and sendmmsg with EINTR, and
    // the loop sees the stop flag at once.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    const imusim::SimResult result = imusim::RunSimulator(options, stopRequested);
    // Reports the size the Encoder actually uses for options.size, which is the value RunSimulator
    // sent with.
    const std::size_t size = imurecord::Encoder(options.size).Size();
    std::printf("sent %llu datagrams of %zu bytes in %.3f s (%.0f/s), sequence %llu..%llu\n",
                static_cast<unsigned long long>(result.sent), size, result.seconds,
                result.seconds > 0 ? result.sent / result.seconds : 0.0,
                static_cast<unsigned long long>(options.firstSequence),
                static_cast<unsigned long long>(options.firstSequence + result.sent -
                                                (result.sent > 0 ? 1 : 0)));
    // Refusals are only a warning; they do not change the exit status.
    if (result.refused > 0)
        std::fprintf(stderr, "imu-sim: %llu sends refused (nobody listening on %s), retried\n",
                     static_cast<unsigned long long>(result.refused),
                     imurecord::EndpointText(options.destination).c_str());
    // Only a failed socket, connect or send gives 1. A run ended by Ctrl-C exits with 0.
    if (!result.ok) {
        std::fprintf(stderr, "imu-sim: %s\n", result.error.c_str());
        return 1;
    }
    return 0;
}
