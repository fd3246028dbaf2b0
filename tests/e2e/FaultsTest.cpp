// End-to-end under faults: the process killed while datagrams stream, the suite database gone or
// locked, the token file corrupt or its lock held by another process, the data port taken.
// Pass: nothing lost that was taken in, one clear error, the process still obeys commands and
// ends with status 0.
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <thread>

#include "DeduFixture.h"
#include "Files.h"
#include "ImuCheck.h"
#include "LockHolder.h"
#include "Polling.h"
#include "RecordStream.h"

using testsupport::ListLogFiles;
using testsupport::LogFileBytes;
using testsupport::ReadFile;
using testsupport::WaitFor;

namespace {

// The names a settings re-read gives its files ("YYYYMMDD_HHMMSS.imu"). Files of a start command
// named the same way keep name order the order of writing, which is how imu-check reads them.
constexpr const char* kReReadTemplate = "_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu";

// Stops the stream and waits until the files under dir hold as many bytes as it sent.
::testing::AssertionResult AllSentArrived(RecordStream& stream, const std::string& dir) {
    stream.Stop();
    const uint64_t sent = VariedRecordBytes(stream.Next());
    if (WaitFor([&] { return LogFileBytes(dir) == sent; }, DeduTest::kTimeout))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << LogFileBytes(dir) << " of " << sent << " bytes";
}

// imu-check on every log file under dir: the records 0..count-1, each once, whole and in order
// over the files as they were written.
void ExpectAllRecords(const std::string& dir, uint64_t count) {
    const testsupport::ImuCheckReport report =
        testsupport::ImuCheck({"--expect", std::to_string(count), dir});
    EXPECT_EQ(report.exitCode, 0) << report.output;
}

std::string TokenFile(const testsupport::Suite& suite) {
    return suite.dir() + "/drives/c/ProgramData/Skarvik/nivo/HYSTokens.json";
}

void WriteWhole(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".new";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << content;
    ASSERT_EQ(std::rename(temporary.c_str(), path.c_str()), 0) << path;
}

// The token file with IMU_DATAPORT's value replaced (the file is written in the indented form).
std::string WithDataPort(const std::string& json, long port) {
    const std::size_t name = json.find("\"Name\": \"IMU_DATAPORT\"");
    const std::size_t value = json.find("\"Value\": \"", name);
    if (name == std::string::npos || value == std::string::npos)
        return json;
    const std::size_t begin = value + 10;
    const std::size_t end = json.find('"', begin);
    std::string changed = json;
    changed.replace(begin, end - begin, std::to_string(port));
    return changed;
}

}  // namespace

// kill -9 at random moments while datagrams stream: each file holds a whole, gap-free prefix of
// what was sent; no datagram is torn.
TEST_F(DeduTest, KillNineLeavesAWholeGapFreePrefixOfWhatWasSent) {
    MakeSuite();
    const unsigned seed = static_cast<unsigned>(time(nullptr));
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(50, 900);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        LaunchReady();
        const std::string dir = Path("kill" + std::to_string(round));
        StartLogging(dir, "kill.imu", "10");
        RecordStream stream(dataPort_, 0, kRecordPace, VariedRecordSize);
        ASSERT_TRUE(WaitFor([&] { return LogFileBytes(dir) > 0; }, kTimeout)) << Trace();
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
        process_.Signal(SIGKILL);
        const std::optional<int> status = process_.WaitExit(kTimeout);
        stream.Stop();
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(WIFSIGNALED(*status));

        // Records from the first on, whole, none missing, none twice.
        const testsupport::ImuCheckReport report =
            testsupport::ImuCheck({"--first-seq", "0", dir + "/kill.imu"});
        ASSERT_EQ(report.exitCode, 0) << report.output;
        EXPECT_LE(report.Count("records"), static_cast<long long>(stream.Next()));
    }
}

// The suite database cannot be used at start: the settings read fails with its report, the
// machine rests in DBERROR and still ends on the terminate command with status 0.
struct StartDatabaseCase {
    const char* what;
    const char* content;  // what replaces the database file; nullptr: the file is removed
};

void PrintTo(const StartDatabaseCase& testCase, std::ostream* out) {
    *out << testCase.what;
}

class DeduStartDatabaseTest : public DeduTest,
                              public ::testing::WithParamInterface<StartDatabaseCase> {};

TEST_P(DeduStartDatabaseTest, ReportsRestsInDbErrorAndEndsOnCommand) {
    if (testsupport::SuiteOnPostgres())
        GTEST_SKIP() << "the suite database is not a file on PostgreSQL";
    MakeSuite();
    const std::string file = suite_->databaseFile();
    if (GetParam().content == nullptr)
        ASSERT_EQ(std::remove(file.c_str()), 0);
    else
        WriteWhole(file, GetParam().content);
    Launch({"-debug", "31"});
    ASSERT_TRUE(WaitTrace("--> DBERROR")) << Trace();
    EXPECT_NE(Trace().find("\n\tERROR: Not able to read DEDUzodad process parameters from VUVAV."),
              std::string::npos);
    EXPECT_NE(Trace().find("DATABASE INFO: ver. -1, proc. \n"), std::string::npos);
    // The trace file of the database object names the failed statement.
    const std::string dbTrace = ReadFile(suite_->dir() + "/drives/c/Temp/db_DUDEdo_0.txt");
    EXPECT_NE(dbTrace.find("505 (-1): SELECT logging_enabled, logging_selected, "),
              std::string::npos)
        << dbTrace;
    Terminate();
}

INSTANTIATE_TEST_SUITE_P(
    Databases, DeduStartDatabaseTest,
    ::testing::Values(StartDatabaseCase{"removed", nullptr},
                      StartDatabaseCase{"notADatabase", "this is not an SQLite database file\n"}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

// The suite database locked by another process (BEGIN EXCLUSIVE) while datagrams stream: the
// settings re-read gives up after the 10 s time-out and takes its error path, the file is
// rotated, and every datagram is recorded; once the lock is gone the next re-read succeeds.
TEST_F(DeduTest, SuiteDatabaseLockedDuringReReadLosesNoDatagram) {
    if (testsupport::SuiteOnPostgres())
        GTEST_SKIP() << "the exclusive lock is SQLite's";
    // A re-read takes the directory from the database: the same one as the start command's.
    const std::string dir = Path("locked");
    MakeSuite({"--log-dir", dir});
    LaunchReady();
    StartLogging(dir, kReReadTemplate, "10");
    RecordStream stream(dataPort_, 0, kRecordPace, VariedRecordSize);
    ASSERT_TRUE(WaitFor([&] { return LogFileBytes(dir) > 0; }, kTimeout)) << Trace();

    testsupport::TempDir lockerOutput("dedu-locker");
    testsupport::Process locker;
    ASSERT_TRUE(
        locker.Start("/usr/bin/sqlite3", {suite_->databaseFile()}, {}, lockerOutput.path()));
    locker.WriteStdin("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    ASSERT_TRUE(
        WaitFor([&] { return locker.Stdout().find("locked") != std::string::npos; }, kTimeout));
    const std::string readError =
        "\n\tERROR: Not able to read DEDUzodad process parameters from VUVAV.";
    Command("$QORVA,6,\n\r");
    // The driver's busy time-out ends the wait; it applies to preparing and to running the
    // statement in turn, and the suite sets it so that the two stay within 10 s (plus slack for
    // a loaded machine).
    ASSERT_TRUE(WaitTrace(readError, 1, std::chrono::seconds(15))) << TraceTail();
    locker.WriteStdin("COMMIT;\n");
    locker.CloseStdin();
    ASSERT_TRUE(locker.WaitExit(kTimeout).has_value());
    ASSERT_TRUE(WaitTrace("Job: JobErrRestartLog")) << Trace();

    Command("$QORVA,6,\n\r");
    ASSERT_TRUE(WaitTrace("Job: JobRestartLog")) << Trace();
    ASSERT_TRUE(WaitFor([&] { return ListLogFiles(dir).size() >= 2; }, kTimeout)) << Trace();
    ASSERT_TRUE(AllSentArrived(stream, dir)) << TraceTail();
    ExpectAllRecords(dir, stream.Next());
    Terminate();
}

// The suite database file removed while logging: the open connection keeps its file, the
// re-read and recording go on.
TEST_F(DeduTest, SuiteDatabaseRemovedWhileLoggingRecordingGoesOn) {
    if (testsupport::SuiteOnPostgres())
        GTEST_SKIP() << "the suite database is not a file on PostgreSQL";
    const std::string dir = Path("removed");
    MakeSuite({"--log-dir", dir});
    LaunchReady();
    StartLogging(dir, kReReadTemplate, "10");
    RecordStream stream(dataPort_, 0, kRecordPace, VariedRecordSize);
    ASSERT_TRUE(WaitFor([&] { return LogFileBytes(dir) > 0; }, kTimeout)) << Trace();
    ASSERT_EQ(std::remove(suite_->databaseFile().c_str()), 0);
    Command("$QORVA,6,\n\r");
    ASSERT_TRUE(WaitFor(
        [&] { return TraceCount("Job: JobRestartLog") + TraceCount("Job: JobErrRestartLog") > 0; },
        kTimeout))
        << Trace();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(AllSentArrived(stream, dir)) << TraceTail();
    ExpectAllRecords(dir, stream.Next());
    Terminate();
}

// A corrupt token file: the store rebuilds it from the token database at start and falls back
// when it is corrupted again while the process runs; the data receiver stays where it is, and
// every datagram is recorded.
struct TokenFileCase {
    const char* what;
    std::string (*corrupt)(const std::string& good);
    const char* storeText;  // what the store says when it meets it
};

void PrintTo(const TokenFileCase& testCase, std::ostream* out) {
    *out << testCase.what;
}

class DeduTokenFileTest : public DeduTest, public ::testing::WithParamInterface<TokenFileCase> {};

TEST_P(DeduTokenFileTest, FallsBackAndKeepsRecording) {
    MakeSuite();
    // The first process makes the token file from the token database.
    LaunchReady();
    Terminate();
    const std::string tokenFile = TokenFile(*suite_);
    const std::string good = ReadFile(tokenFile);
    ASSERT_FALSE(good.empty());
    WriteWhole(tokenFile, GetParam().corrupt(good));
    LaunchReady();
    EXPECT_NE(Trace().find(GetParam().storeText), std::string::npos) << Trace();
    // Rebuilt from the token database at start: the data port is the suite's.
    ASSERT_TRUE(WaitTrace("Bind to input port " + std::to_string(dataPort_))) << Trace();

    const std::string dir = Path("tokens");
    StartLogging(dir, "tok1_TOKH__TOKN__TOKS_.imu", "10");
    RecordStream stream(dataPort_, 0, kRecordPace, VariedRecordSize);
    ASSERT_TRUE(WaitFor([&] { return LogFileBytes(dir) > 0; }, kTimeout)) << Trace();

    // Corrupt again while running: the start command's token lookups fall back.
    const std::size_t texts = TraceCount(GetParam().storeText);
    WriteWhole(tokenFile, GetParam().corrupt(good));
    StartLogging(dir, "tok2_TOKH__TOKN__TOKS_.imu", "10");
    // The job has ended when the next datagram has opened the next file.
    ASSERT_TRUE(WaitFor([&] { return ListLogFiles(dir).size() >= 2; }, kTimeout)) << TraceTail();
    EXPECT_GT(TraceCount(GetParam().storeText), texts) << TraceTail();
    EXPECT_EQ(TraceCount("Bind to input port"), 2u) << "the data receiver moved\n" << TraceTail();
    ASSERT_TRUE(AllSentArrived(stream, dir)) << TraceTail();
    ExpectAllRecords(dir, stream.Next());
    Terminate();
}

INSTANTIATE_TEST_SUITE_P(
    TokenFiles, DeduTokenFileTest,
    ::testing::Values(
        TokenFileCase{"flippedBytes",
                      [](const std::string& good) {
                          std::string bad = good;
                          const std::size_t array = bad.find('[');
                          for (std::size_t i = array; i < bad.size() && i < array + 16; ++i)
                              bad[i] = static_cast<char>(bad[i] ^ 0xff);
                          return bad;
                      },
                      "CGetToken - isObject is false"},
        TokenFileCase{"truncated",
                      [](const std::string& good) { return good.substr(0, good.size() / 2); },
                      "CGetToken - isObject is false"},
        TokenFileCase{"empty", [](const std::string&) { return std::string(); },
                      "CGetToken - isObject is false"},
        TokenFileCase{"array", [](const std::string&) { return std::string("[1, 2, 3]\n"); },
                      "CGetToken - isObject is false"},
        TokenFileCase{"huge", [](const std::string&) { return std::string(16u << 20, 'x'); },
                      "CGetToken - isObject is false"}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

// The token lock held by another process while datagrams stream and a start command needs a
// token: 3 s delays the lookup, 15 s makes it give up after about 10 s and fall back; the data
// receiver stays on its port and the queue absorbs the stall.
struct TokenLockCase {
    const char* what;
    unsigned holdMs;
    bool givesUp;
};

void PrintTo(const TokenLockCase& testCase, std::ostream* out) {
    *out << testCase.what;
}

class DeduTokenLockTest : public DeduTest, public ::testing::WithParamInterface<TokenLockCase> {};

TEST_P(DeduTokenLockTest, StallIsAbsorbedAndNothingIsLost) {
    MakeSuite();
    LaunchReady();
    const std::string dir = Path("lock");
    StartLogging(dir, "lock1_TOKH__TOKN__TOKS_.imu", "10");
    RecordStream stream(dataPort_, 0, kRecordPace, VariedRecordSize);
    ASSERT_TRUE(WaitFor([&] { return LogFileBytes(dir) > 0; }, kTimeout)) << Trace();

    testsupport::LockHolder holder(suite_->dir() + "/drives/c/temp/token.lck", GetParam().holdMs);
    ASSERT_TRUE(holder.locked());
    const std::size_t sleeps = TraceCount("File lock failed. Sleep some");
    StartLogging(dir, "lock2_TOKH__TOKN__TOKS_.imu", "10");
    // The job has ended when the next datagram has opened the next file.
    ASSERT_TRUE(WaitFor([&] { return ListLogFiles(dir).size() >= 2; }, kTimeout)) << TraceTail();
    EXPECT_GE(TraceCount("File lock failed. Sleep some") - sleeps, 20u);
    EXPECT_EQ(TraceCount("File lock failed. Giving up after 100 tries") > 0, GetParam().givesUp)
        << TraceTail();
    EXPECT_EQ(TraceCount("Bind to input port"), 2u) << "the data receiver moved\n" << TraceTail();
    ASSERT_TRUE(AllSentArrived(stream, dir)) << TraceTail();
    ExpectAllRecords(dir, stream.Next());
    Terminate();
}

INSTANTIATE_TEST_SUITE_P(TokenLocks, DeduTokenLockTest,
                         ::testing::Values(TokenLockCase{"threeSeconds", 3000, false},
                                           TokenLockCase{"fifteenSeconds", 15000, true}),
                         [](const auto& testCase) { return std::string(testCase.param.what); });

// The data port taken by another socket (bound without SO_REUSEADDR) at start: one error names
// the port and the system's text; the process runs, and once the token names another port a
// start command moves the receiver there and logging works.
TEST_F(DeduTest, DataPortTakenAtStartIsReportedAndAStartCommandMovesTheReceiver) {
    MakeSuite();
    testsupport::LoopbackSocket blocker(dataPort_);  // bound without SO_REUSEADDR
    ASSERT_TRUE(blocker.ok());
    LaunchReady();
    const std::string error = "ERROR: cannot receive on UDP port " + std::to_string(dataPort_) +
                              ": bind: Address already in use";
    // Once: the trace line is echoed on standard error, so no second copy is printed there.
    EXPECT_EQ(TraceCount(error), 1u) << Trace();

    const uint16_t freePort = testsupport::FreeUdpPort();
    WriteWhole(TokenFile(*suite_), WithDataPort(ReadFile(TokenFile(*suite_)), freePort));
    const std::string dir = Path("moved");
    StartLogging(dir, "moved.imu", "10");
    ASSERT_TRUE(WaitTrace("Bind to input port " + std::to_string(freePort))) << Trace();
    ASSERT_TRUE(sender_.Send(freePort, std::string("on the new port")));
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(dir + "/moved.imu") == "on the new port"; }, kTimeout))
        << Trace();
    Terminate();
}

// A data port from the token store that is not a UDP port, at start and at a start command: one
// error names the value, and the port in use stays (3011, the default, at start) instead of
// the value cut to 16 bits (70000 would be 4464, 65536 port 0, a port nobody sends to).
class DeduDataPortRangeTest : public DeduTest, public ::testing::WithParamInterface<long> {};

TEST_P(DeduDataPortRangeTest, OutOfRangePortIsRefusedByNameAndThePortInUseStays) {
    constexpr uint16_t kDefaultPort = 3011;
    MakeSuite({"--data-port", std::to_string(GetParam())});
    LaunchReady();
    const std::string error = "\n\tERROR: IMU_DATAPORT " + std::to_string(GetParam()) +
                              " is not a UDP port (0 to 65535): listening on data port 3011.";
    EXPECT_EQ(TraceCount(error), 1u) << Trace();
    EXPECT_EQ(TraceCount("Bind to input port 3011"), 1u) << Trace();

    // A start command reads the token again: refused again, the receiver stays where it is.
    const std::string dir = Path("range");
    StartLogging(dir, "range.imu", "10");
    // The job's line comes before what the job says: wait for the second refusal.
    ASSERT_TRUE(WaitTrace(error, 2)) << Trace();
    EXPECT_EQ(TraceCount(error), 2u) << Trace();
    EXPECT_EQ(TraceCount("Bind to input port"), 2u) << "the receiver moved\n" << Trace();
    ASSERT_TRUE(sender_.Send(kDefaultPort, std::string("on the port in use")));
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(dir + "/range.imu") == "on the port in use"; }, kTimeout))
        << Trace();
    Terminate();
}

INSTANTIATE_TEST_SUITE_P(Ports, DeduDataPortRangeTest, ::testing::Values(65536L, 70000L, -1L),
                         [](const auto& testCase) {
                             return testCase.param < 0 ? std::string("minus1")
                                                       : std::to_string(testCase.param);
                         });

// The port error on standard error exactly once, whether the trace echoes it there or not.
class DeduPortErrorEchoTest : public DeduTest,
                              public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(DeduPortErrorEchoTest, PortErrorIsOnStandardErrorOnce) {
    MakeSuite();
    testsupport::LoopbackSocket blocker(dataPort_);  // bound without SO_REUSEADDR
    ASSERT_TRUE(blocker.ok());
    Launch(GetParam());
    const std::string error = "ERROR: cannot receive on UDP port " + std::to_string(dataPort_) +
                              ": bind: Address already in use";
    ASSERT_TRUE(WaitTrace(error)) << Trace();
    ASSERT_TRUE(TerminateWithoutTrace().has_value()) << Trace();
    EXPECT_EQ(TraceCount(error), 1u) << Trace();
}

INSTANTIATE_TEST_SUITE_P(Echo, DeduPortErrorEchoTest,
                         ::testing::Values(std::vector<std::string>{"-debug", "31"},
                                           std::vector<std::string>{"-debug", "31", "-noconsole"},
                                           std::vector<std::string>{"-debug", "0"}));

// The same, but the port is freed and the token left alone: the next start command binds the
// receiver again on its port instead of leaving it without a socket.
TEST_F(DeduTest, DataPortFreedLaterIsTakenAtTheNextStartCommand) {
    MakeSuite();
    testsupport::LoopbackSocket blocker(dataPort_);  // bound without SO_REUSEADDR
    ASSERT_TRUE(blocker.ok());
    LaunchReady();
    ASSERT_TRUE(WaitTrace("ERROR: cannot receive on UDP port " + std::to_string(dataPort_)))
        << Trace();
    blocker.Close();
    const std::string dir = Path("again");
    StartLogging(dir, "again.imu", "10");
    ASSERT_TRUE(WaitTrace("Bind to input port " + std::to_string(dataPort_), 2)) << Trace();
    ASSERT_TRUE(SendData("after the port was freed"));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir + "/again.imu") == "after the port was freed"; },
                        kTimeout))
        << Trace();
    Terminate();
}
