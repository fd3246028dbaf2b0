// imu-replay run as a program against a UDP socket of the test on 127.0.0.1: the bytes and
// order of what arrives, the recorded spacing kept (checked from below, with room for a busy
// machine), speed, --fast, --loop ended by a signal, and the refusals.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "Files.h"
#include "Loopback.h"
#include "Process.h"
#include "RecordingFiles.h"
#include "RunProgram.h"
#include "TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using tooltest::Datagram;

// Ceiling on each wait for a datagram and on the wait for the child's exit, so a hung replay fails
// the test instead of blocking it; it never shortens a correct run.
constexpr auto kPatience = std::chrono::seconds(10);

// One received datagram with the time the test saw it, so the spacing is measured on the test's
// own steady clock.
struct Arrival {
    std::string bytes;
    Clock::time_point at;
};

// Receives `count` datagrams, each within kPatience; fewer when they stop coming.
std::vector<Arrival> ReceiveAll(const testsupport::LoopbackSocket& socket, std::size_t count) {
    // Stops at the first wait that passes kPatience with nothing received, so callers must check
    // the size before indexing into the result.
    std::vector<Arrival> arrivals;
    while (arrivals.size() < count) {
        auto bytes =
            socket.Receive(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
        if (!bytes)
            break;
        // The time is taken after Receive returns, so it can only be later than the real arrival,
        // never earlier.
        arrivals.push_back({*bytes, Clock::now()});
    }
    return arrivals;
}

// Positive when b arrived after a.
double SecondsBetween(const Arrival& a, const Arrival& b) {
    return std::chrono::duration<double>(b.at - a.at).count();
}

int ExitStatus(testsupport::Process& process) {
    const auto status = process.WaitExit(kPatience);
    // Gives -1 both when no status came within kPatience and when the child ended by a signal, so
    // either case fails a comparison with 0.
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Two files: 0, 100, 300 ms (lengths 1, 1400, 7) plus a tail without record; then 500 ms,
// one repaired record without time, and 550 ms.
struct TwoFiles {
    std::vector<Datagram> first, second;
    explicit TwoFiles(const testsupport::TempDir& dir) {
        // Uniform(1, 1, 0, 0) gives one 1-byte datagram at kStartNs; the next two lines take the
        // single datagram of a one-element Uniform call to place 1400 bytes at 100 ms and 7 bytes
        // at 300 ms.
        first = tooltest::Uniform(1, 1, 0, 0);
        first.push_back(tooltest::Uniform(1, 1400, 0, 100)[0]);
        first.push_back(tooltest::Uniform(1, 7, 0, 300)[0]);
        // Three 33-byte datagrams at 500, 525 and 550 ms.
        second = tooltest::Uniform(3, 33, 25, 500);
        // Clears the time of the middle datagram; the spacing check below still expects it no
        // earlier than the 500 ms datagram before it.
        second[1].receiveNs = 0;
        // Changed before the file is written, so the log and the expected bytes both carry it.
        second[2].bytes[0] = 'z';
        EXPECT_TRUE(tooltest::WriteRecording(dir.File("IMU20261212_143348.imu"), first));
        EXPECT_TRUE(tooltest::WriteRecording(dir.File("IMU20261212_143349.imu"), second));
        // Rewrites the log with the 9 bytes of "no record" after the indexed bytes, while the
        // index written above stays as it was, so these bytes lie past the last record.
        testsupport::WriteFile(dir.File("IMU20261212_143348.imu"),
                               tooltest::Concatenated(first) + "no record");
    }
    std::vector<Datagram> All() const {
        std::vector<Datagram> all = first;
        // First file then second: the order in which the replay must send them.
        all.insert(all.end(), second.begin(), second.end());
        return all;
    }
};

TEST(ImuReplay, SendsTheIndexedDatagramsInOrderWithTheirSpacing) {
    const testsupport::TempDir dir("dedu-replay");
    const TwoFiles files(dir);
    const testsupport::LoopbackSocket receiver;
    ASSERT_TRUE(receiver.ok());

    testsupport::Process replay;
    ASSERT_TRUE(
        replay.Start(IMU_REPLAY_PATH, {dir.path(), "--to", receiver.Target()}, {}, dir.path()));
    const auto all = files.All();
    const auto arrivals = ReceiveAll(receiver, all.size());
    ASSERT_EQ(arrivals.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(arrivals[i].bytes, all[i].bytes) << i;
    // Recorded offsets 100, 300, 500, (none), 550 ms; a replay may be late, never early: half
    // of each is a bound no correct replay misses, however busy the machine.
    const double recorded[] = {0, 0.1, 0.3, 0.5, 0.5, 0.55};
    // Example: the datagram without a time has recorded[4] = 0.5, so it must arrive at least 0.25
    // s after the first one.
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_GE(SecondsBetween(arrivals[0], arrivals[i]), recorded[i] / 2) << i;
    // With all six datagrams already taken, a 50 ms quiet window shows the unindexed tail was not
    // sent.
    EXPECT_FALSE(receiver.Receive(std::chrono::milliseconds(50))) << "the tail has no record";

    EXPECT_EQ(ExitStatus(replay), 0) << replay.Stdout() << replay.Stderr();
    // The byte count is 1 + 1400 + 7 + 3 × 33 = 1507.
    EXPECT_NE(replay.Stdout().find("pass 1: sent 6 datagrams, 1507 bytes, to " + receiver.Target()),
              std::string::npos)
        << replay.Stdout();
    EXPECT_NE(replay.Stdout().find("off the recorded timing by median "), std::string::npos);
    // "no record" is 9 characters long, which is where this count comes from.
    EXPECT_NE(replay.Stderr().find("9 bytes at the end have no index record: not sent"),
              std::string::npos)
        << replay.Stderr();
}

TEST(ImuReplay, SpeedAndFastShortenTheSpacing) {
    // 4 datagrams over 6 s as recorded.
    const testsupport::TempDir dir("dedu-replay");
    // Timestamps 0, 2, 4 and 6 s.
    const auto datagrams = tooltest::Uniform(4, 20, 2000);
    ASSERT_TRUE(tooltest::WriteRecording(dir.File("IMU20261212_143348.imu"), datagrams));
    struct Case {
        // Extra arguments appended after the file and --to.
        std::vector<std::string> options;
        double atLeast, below;  // seconds from the first arrival to the last
    };
    // Upper bounds far above what the option gives, far below the recorded 6 s.
    const Case cases[] = {
        {{"--speed", "20"}, 0.15, 3.0},
        {{"--fast"}, 0, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        // A new socket for each case, so datagrams from one run cannot be counted in the next.
        const testsupport::LoopbackSocket receiver;
        std::vector<std::string> args = {dir.File("IMU20261212_143348.imu"), "--to",
                                         receiver.Target()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        testsupport::Process replay;
        ASSERT_TRUE(replay.Start(IMU_REPLAY_PATH, args, {}, dir.path()));
        const auto arrivals = ReceiveAll(receiver, datagrams.size());
        ASSERT_EQ(arrivals.size(), datagrams.size());
        // Only the last datagram's bytes are compared here; the count and the timing are the point
        // of this test.
        EXPECT_EQ(arrivals.back().bytes, datagrams.back().bytes);
        EXPECT_GE(SecondsBetween(arrivals.front(), arrivals.back()), c.atLeast);
        EXPECT_LT(SecondsBetween(arrivals.front(), arrivals.back()), c.below);
        EXPECT_EQ(ExitStatus(replay), 0) << replay.Stderr();
    }
}

TEST(ImuReplay, LoopsUntilInterrupted) {
    const testsupport::TempDir dir("dedu-replay");
    const auto datagrams = tooltest::Uniform(3, 12, 10);
    ASSERT_TRUE(tooltest::WriteRecording(dir.File("IMU20261212_143348.imu"), datagrams));
    const testsupport::LoopbackSocket receiver;
    testsupport::Process replay;
    ASSERT_TRUE(replay.Start(IMU_REPLAY_PATH, {dir.path(), "--to", receiver.Target(), "--loop"}, {},
                             dir.path()));
    // Nine datagrams are three full passes of the three recorded ones; i % 3 maps each arrival
    // back to its source.
    const auto arrivals = ReceiveAll(receiver, 3 * datagrams.size());
    ASSERT_EQ(arrivals.size(), 3 * datagrams.size());
    for (std::size_t i = 0; i < arrivals.size(); ++i)
        EXPECT_EQ(arrivals[i].bytes, datagrams[i % datagrams.size()].bytes) << i;
    // The signal is sent only after the third pass began, and the replay must still exit with
    // status 0.
    replay.Signal(SIGINT);
    EXPECT_EQ(ExitStatus(replay), 0) << replay.Stderr();
    // At least two passes had to finish, since a third had started before the signal.
    EXPECT_NE(replay.Stdout().find("pass 2: sent 3 datagrams"), std::string::npos)
        << replay.Stdout();
    EXPECT_NE(replay.Stdout().find("interrupted"), std::string::npos) << replay.Stdout();
}

TEST(ImuReplay, RefusesWhatItCannotReplay) {
    const testsupport::TempDir dir("dedu-replay");
    const auto datagrams = tooltest::Uniform(3, 12, 10);
    const std::string good = dir.File("good.imu");
    ASSERT_TRUE(tooltest::WriteRecording(good, datagrams));
    const std::string noIndex = dir.File("noindex.imu");
    // A log with no index next to it.
    ASSERT_TRUE(testsupport::WriteFile(noIndex, "datagrams"));
    const std::string cut = dir.File("cut.imu");
    ASSERT_TRUE(tooltest::WriteRecording(cut, datagrams));
    // The index is written for the full 36 bytes, then the log is cut to 30, which leaves the
    // index 6 bytes past the end of the file.
    ASSERT_TRUE(testsupport::WriteFile(cut, tooltest::Concatenated(datagrams).substr(0, 30)));
    // A well-formed destination, so each case fails only on its own fault.
    const std::string to = "127.0.0.1:" + std::to_string(testsupport::FreeUdpPort());
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    // Exit code 2 is for bad arguments or a path that cannot be read; 1 is for files that exist
    // but cannot be replayed.
    const Case cases[] = {
        {{good}, 2, "no destination given"},
        {{"--to", to}, 2, "no file or directory given"},
        {{good, "--to", "127.0.0.1"}, 2, "not HOST:PORT"},
        {{good, "--to", to, "--speed", "0"}, 2, "--speed needs a number above 0"},
        {{good, "--to", to, "--speed", "fast"}, 2, "--speed needs a number above 0"},
        {{good, "--to", to, "--rewind"}, 2, "unknown option '--rewind'"},
        {{dir.File("absent.imu"), "--to", to}, 2, "absent.imu"},
        {{noIndex, "--to", to}, 1, "cannot replay " + noIndex},
        {{cut, "--to", to}, 1, "its index reaches 6 bytes beyond the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const auto run = testsupport::RunProgram(IMU_REPLAY_PATH, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
    // Help is the one call here expected to succeed.
    const auto help = testsupport::RunProgram(IMU_REPLAY_PATH, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Usage: imu-replay"), std::string::npos);
}

}  // namespace
