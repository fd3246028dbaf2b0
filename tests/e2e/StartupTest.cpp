// End-to-end: start-up texts, options, the first settings read, a missing database and the
// three ways to stop the process.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <thread>

#include "DeduFixture.h"
#include "ExpectedTexts.h"
#include "Files.h"
#include "ImuCheck.h"
#include "ImuRecords.h"
#include "Polling.h"
#include "RecordStream.h"

using testsupport::LogFileBytes;

namespace {

// True when the last tail.size() characters of text equal tail. The size test comes first so that
// text.size() - tail.size() cannot wrap around as an unsigned value. An empty tail always matches:
// for "abc" and "bc", compare(1, 2, "bc") gives 0.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The records of the stop tests: 64 bytes each.
std::size_t RecordSize(uint64_t) {
    // The sequence number is ignored. RecordStream uses this as its size function, and kFirst *
    // RecordSize(0) gives the file length expected after the first burst: 300 * 64 = 19200 bytes.
    return 64;
}

}  // namespace

// The debug mask 31 shows as 0x1f in the option summary. The database line is checked against the
// version table read straight from the suite file, not against fixed text.
TEST_F(DeduTest, DebugStartShowsSummaryVersionAndPathToWaitLogging) {
    MakeSuite();
    Launch({"-debug", "31", "-logfile", "trace.dat"});
    ASSERT_TRUE(WaitTrace("--> WAIT_LOGGING")) << Trace();
    const std::string trace = Trace();
    EXPECT_NE(trace.find(expected::OptionSummary("DEDUZODAD", "0x1f", "trace.dat", "0")),
              std::string::npos)
        << trace;
    // Both columns come from the same single-row table. The test asserts one row for the version
    // only.
    const auto version =
        testsupport::QueryColumn(suite_->databaseFile(), "SELECT current_version FROM hys_version");
    const auto name = testsupport::QueryColumn(suite_->databaseFile(),
                                               "SELECT current_versionname FROM hys_version");
    ASSERT_EQ(version.size(), 1u);
    EXPECT_NE(trace.find("DATABASE INFO: ver. " + version[0] + ", proc. " + name[0] + "\n"),
              std::string::npos);
    // The argv echo puts a space after each argument, so the last one is followed by " ]".
    EXPECT_NE(trace.find(std::string("argv = [") + DEDU_BINARY + " -debug 31 -logfile trace.dat ]"),
              std::string::npos);
    // The state names are padded to a fixed width. The IDLE to DBINIT step must come before DBINIT
    // to WAIT_LOGGING in the trace.
    const std::size_t toDbInit = trace.find("St:  IDLE            --> DBINIT");
    const std::size_t toWait = trace.find("St:  DBINIT          --> WAIT_LOGGING");
    ASSERT_NE(toDbInit, std::string::npos);
    ASSERT_NE(toWait, std::string::npos);
    EXPECT_LT(toDbInit, toWait);
    EXPECT_NE(trace.find("Bind to input port " + std::to_string(dataPort_)), std::string::npos);
    Terminate();
    EXPECT_NE(Trace().find("\n\tDEDUzodad terminates.\n"), std::string::npos);
}

// what names the case and its generated test. args and env are passed to Launch. summary is the
// exact option summary the trace must contain.
struct SummaryCase {
    const char* what;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string summary;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const SummaryCase& testCase, std::ostream* out) {
    *out << testCase.what;
}

class DeduSummaryTest : public DeduTest, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(DeduSummaryTest, OptionSummaryIsPrintedAndNoEchoWithoutConsole) {
    MakeSuite();
    Launch(GetParam().args, GetParam().env);
    // Polls until the summary appears in the trace, or fails after kTimeout with the trace
    // printed.
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return Trace().find(GetParam().summary) != std::string::npos; }, kTimeout))
        << Trace();
    // With no status returned, the process must still end cleanly within 3 s. With a status, it
    // must be a normal exit with code 0.
    const std::optional<int> status = TerminateWithoutTrace();
    if (!status.has_value())
        ExpectCleanExit(std::chrono::seconds(3));
    else
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    // In every case the job lines stay out of the captured trace: "defaults" and
    // "logfileOptionWins" set no debug mask, and "noConsole" has mask 31 but no console.
    EXPECT_EQ(Trace().find("Job: InitJob"), std::string::npos) << "no trace echo expected";
}

// IMU_LOGNAME names the log when no -logfile is given, and -logfile takes precedence over it. With
// neither, the summary names C:/temp/DEDUzodad.dat, and -noconsole turns the last field to "1".
INSTANTIATE_TEST_SUITE_P(
    Options, DeduSummaryTest,
    ::testing::Values(SummaryCase{"defaults",
                                  {},
                                  {{"IMU_LOGNAME", "from-env.dat"}},
                                  expected::OptionSummary("DEDUZODAD", "0x0", "from-env.dat", "0")},
                      SummaryCase{"logfileOptionWins",
                                  {"-logfile", "opt.dat"},
                                  {{"IMU_LOGNAME", "from-env.dat"}},
                                  expected::OptionSummary("DEDUZODAD", "0x0", "opt.dat", "0")},
                      SummaryCase{"noConsole",
                                  {"-debug", "31", "-noconsole"},
                                  {},
                                  expected::OptionSummary("DEDUZODAD", "0x1f",
                                                          "C:/temp/DEDUzodad.dat", "1")}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

TEST_F(DeduTest, HelpPrintsDebugUsageWaitsForKeyAndEndsWithoutDatabase) {
    MakeSuite();
    Launch({"-help"});
    // Still running after 300 ms shows the process is waiting for a key rather than ending after
    // the usage text.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(process_.running());
    process_.WriteStdin("x");
    ExpectCleanExit();
    const std::string trace = Trace();
    // The trace must end exactly with the debug usage followed by the key prompt. The two absent
    // texts below show that no database text and no option summary were printed.
    EXPECT_TRUE(EndsWith(trace, expected::kDebugUsage + expected::kPressKey)) << trace;
    EXPECT_EQ(trace.find("SQLite specific"), std::string::npos);
    EXPECT_EQ(trace.find("Command Line Options"), std::string::npos);
}

struct ArgumentErrorCase {
    const char* what;
    std::vector<std::string> args;
    // The full error line, including its leading and trailing spaces, as it must appear just
    // before the usage text.
    std::string errorLine;
    bool waitsForKey;
};

void PrintTo(const ArgumentErrorCase& testCase, std::ostream* out) {
    *out << testCase.what;
}

class DeduArgumentErrorTest : public DeduTest,
                              public ::testing::WithParamInterface<ArgumentErrorCase> {};

TEST_P(DeduArgumentErrorTest, PrintsUsageAndEndsWithStatusZero) {
    MakeSuite();
    Launch(GetParam().args);
    // Only cases that wait for a key get the pause and the newline. The others must exit on their
    // own.
    if (GetParam().waitsForKey) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(process_.running());
        process_.WriteStdin("\n");
    }
    ExpectCleanExit();
    // Expected tail: the error line, a newline, the usage text, and the key prompt only when the
    // case waits for one.
    const std::string tail = GetParam().errorLine + "\n" + expected::kUsage +
                             (GetParam().waitsForKey ? expected::kPressKey : "");
    EXPECT_TRUE(EndsWith(Trace(), tail)) << Trace();
    EXPECT_EQ(Trace().find("Job: InitJob"), std::string::npos);
}

// Each case ends with an option that lacks its value. The -name error has no word "option", and
// only the -logfile case after a -debug mask waits for a key.
INSTANTIATE_TEST_SUITE_P(
    LastOptionWithoutValue, DeduArgumentErrorTest,
    ::testing::Values(
        ArgumentErrorCase{"name", {"-name"}, "         Error in argument: -name failed.  ", false},
        ArgumentErrorCase{"debug",
                          {"-name", "X", "-debug"},
                          "         Error in argument: -debug option failed.  ",
                          false},
        ArgumentErrorCase{"logfileWithMask",
                          {"-debug", "3", "-logfile"},
                          "         Error in argument: -logfile option failed.  ",
                          true}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

TEST_F(DeduTest, WithoutDatabaseReportsAndRestsInDbErrorUntilTerminate) {
    MakeSuite();
    // ODBCSYSINI points to an empty directory and ODBCINI to a file that is never created, so no
    // data source can be found.
    const std::string emptyOdbc = Path("no-odbc");
    ASSERT_EQ(mkdir(emptyOdbc.c_str(), 0755), 0);
    Launch({"-debug", "31"}, {{"ODBCSYSINI", emptyOdbc}, {"ODBCINI", emptyOdbc + "/odbc.ini"}});
    ASSERT_TRUE(WaitTrace("--> DBERROR")) << Trace();
    // The parameter read must fail and be reported at least twice before the machine settles in
    // DBERROR.
    EXPECT_GE(TraceCount("\n\tERROR: Not able to read DEDUzodad process parameters from VUVAV."),
              2u);
    // An unread version shows as -1 with an empty process name.
    EXPECT_NE(Trace().find("DATABASE INFO: ver. -1, proc. \n"), std::string::npos);
    // Commands other than terminate are disregarded in DBERROR.
    Command("$QORVA,176,/tmp,x.imu,10,\n\r");
    // A start command only produces a DBERROR to DBERROR transition, with no move into a logging
    // state.
    ASSERT_TRUE(WaitTrace("ASt: DBERROR         --> DBERROR")) << Trace();
    Terminate();
}

// Stop while datagrams stream: every datagram the process took in before the stop is in the
// file, in order, whole; the process ends with status 0.
struct StopCase {
    // The case name, used for the generated test name.
    const char* what;
    int signalNumber;  // 0: the stop sentence on the command port
    const char* consoleMessage;
    bool twice;  // the same stop again while the first is being served
};

void PrintTo(const StopCase& testCase, std::ostream* out) {
    *out << testCase.what;
}

class DeduStopTest : public DeduTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DeduStopTest, EndsWithStatusZeroAndKeepsEveryDatagramTakenIn) {
    // 300 datagrams of 64 bytes each are written in order before any stop is sent.
    constexpr uint64_t kFirst = 300;
    MakeSuite();
    LaunchReady();
    const std::string dir = Path("imu");
    StartLogging(dir, "stop.imu", "10");
    // A 2 ms pause after every 50th datagram (seq 49, 99, ... 299), six pauses in all.
    for (uint64_t seq = 0; seq < kFirst; ++seq) {
        ASSERT_TRUE(SendData(testsupport::ImuDatagram(seq, RecordSize(seq))));
        if (seq % 50 == 49)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The first burst must be fully on disk (19200 bytes) before the stream starts, so the count
    // checked later has a known floor.
    ASSERT_TRUE(
        testsupport::WaitFor([&] { return LogFileBytes(dir) == kFirst * RecordSize(0); }, kTimeout))
        << LogFileBytes(dir);

    // Keeps datagrams flowing from sequence kFirst on, one every 500 µs, until Stop. This way the
    // stop arrives while data is still coming in.
    RecordStream stream(dataPort_, kFirst, std::chrono::microseconds(500), RecordSize);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // For "twice", a second identical stop follows 50 ms after the first, while the first is still
    // being served.
    for (int round = 0; round < (GetParam().twice ? 2 : 1); ++round) {
        if (GetParam().signalNumber == 0)
            Command("$QORVA,24,\n\r");
        else
            process_.Signal(GetParam().signalNumber);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The shutdown has 8 s to finish. The stream is stopped only after exit, so datagrams keep
    // arriving for the whole shutdown.
    ExpectCleanExit(std::chrono::seconds(8));
    stream.Stop();

    EXPECT_NE(Trace().find("\n\tDEDUzodad terminates.\n"), std::string::npos);
    // For the stop sentence the expected message is empty, and find("") always matches, so only
    // the signal cases test the console text.
    EXPECT_NE(process_.Stdout().find(GetParam().consoleMessage), std::string::npos);
    // Whole records from the first on, none missing, none twice; at least those that were
    // written before the stop.
    const testsupport::ImuCheckReport report =
        testsupport::ImuCheck({"--first-seq", "0", dir + "/stop.imu"});
    // ImuCheck reads the file from sequence 0. Exit code 0 means the records are whole, in order
    // and without gaps or repeats. The count must reach at least the 300 written before the stop.
    EXPECT_EQ(report.exitCode, 0) << report.output;
    EXPECT_GE(report.Count("records"), static_cast<long long>(kFirst)) << report.output;
}

// A signal number of 0 selects the "$QORVA,24" sentence on the command port. The other cases send
// SIGINT once, SIGINT twice, or SIGTERM, each with its own console message.
INSTANTIATE_TEST_SUITE_P(
    Stops, DeduStopTest,
    ::testing::Values(StopCase{"stopSentence", 0, "", false},
                      StopCase{"interrupt", SIGINT, "\nCleaning up after ctrl-C\n", false},
                      StopCase{"interruptTwice", SIGINT, "\nCleaning up after ctrl-C\n", true},
                      StopCase{"termination", SIGTERM,
                               "\nCleaning up after termination by OP system.\n", false}),
    [](const auto& testCase) { return std::string(testCase.param.what); });
