// End-to-end: what the process writes to can neither freeze it nor end it. A named pipe at the
// log file's path, standard error that is a pipe whose reader has gone, and the syncs that make a
// closed file survive a power cut.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "DeduFixture.h"
#include "Files.h"
#include "Polling.h"

using testsupport::CountOccurrences;
using testsupport::ListLogFiles;
using testsupport::ReadFile;
using testsupport::WaitFor;

namespace {

// A named pipe with nobody reading it where the next log file goes: the existence test and the
// open must not wait for a reader, or the machine would serve no command (nor SIGTERM) again.
TEST_F(DeduTest, NamedPipeWithoutReaderAtTheLogPathBlocksNothing) {
    MakeSuite();
    LaunchReady();
    const std::string dir = Path("fifo");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir + "/next.imu").c_str(), 0644), 0);
    StartLogging(dir, "next.imu", "10");
    ASSERT_TRUE(SendData("nobody reads this"));
    ASSERT_TRUE(WaitTrace("Job: JobNoLogFile")) << Trace();
    EXPECT_NE(Trace().find("\n\tError: Not able to open file:\n\t       '" + dir + "\\next.imu'"),
              std::string::npos)
        << Trace();
    EXPECT_EQ(TraceCount("Error: File exists"), 0u) << "only a regular file is moved aside";

    // Still obeys: a new start records into a file, and SIGTERM ends it in order.
    const std::string good = Path("good");
    StartLogging(good, "good.imu", "10");
    ASSERT_TRUE(SendData("kept"));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(good + "/good.imu") == "kept"; }, kTimeout))
        << Trace();
    process_.Signal(SIGTERM);
    ExpectCleanExit();
}

// As `DEDUzodad -debug 9 2>&1 | head -n 3`: once head has gone, every trace line meets a pipe
// without a reader. The process keeps recording and ends with status 0.
TEST_F(DeduTest, StandardErrorPipeWhoseReaderExitsChangesNothing) {
    MakeSuite();
    Launch({"-debug", "9"}, {},
           {"/bin/bash", "-c", "\"$0\" \"$@\" 2>&1 | head -n 3 >/dev/null; exit ${PIPESTATUS[0]}"});
    // The trace file of the suite's log4cplus configuration shows what standard error cannot.
    const std::string traceFile = suite_->dir() + "/logs/LogTrace.log";
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(traceFile).find("--> WAIT_LOGGING") != std::string::npos; },
                kTimeout))
        << ReadFile(traceFile);
    const std::string dir = Path("piped");
    Command("$QORVA,176," + dir + ",piped.imu,10,\n\r");
    ASSERT_TRUE(
        WaitFor([&] { return ReadFile(traceFile).find("--> PREP_LOGGING") != std::string::npos; },
                kTimeout))
        << ReadFile(traceFile);
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        const std::string datagram = "datagram " + std::to_string(i) + ";";
        ASSERT_TRUE(SendData(datagram));
        expected += datagram;
    }
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir + "/piped.imu") == expected; }, kTimeout))
        << ReadFile(traceFile);
    Terminate();
}

// Each log file closed in order is synced once (never per datagram), and its directory after the
// file was created and after a file was moved aside, so that both survive a power cut.
TEST_F(DeduTest, ClosedFilesAndTheirDirectoryEntriesAreSyncedOncePerFile) {
    MakeSuite();
    const std::string calls = Path("syncs.txt");
    LaunchReady({}, {"/usr/bin/strace", "-f", "-qq", "-y", "-e", "signal=none", "-e",
                     "trace=fdatasync,fsync", "-o", calls});
    const std::string dir = Path("sync");
    StartLogging(dir, "same.imu", "10");
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(SendData("first file " + std::to_string(i)));
    ASSERT_TRUE(WaitTrace("Job: JobLog", 19)) << Trace();
    // The same name again: the first file is closed, then moved aside by the next open.
    StartLogging(dir, "same.imu", "10");
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(SendData("second file " + std::to_string(i)));
    ASSERT_TRUE(WaitTrace("Job: JobLog", 38)) << Trace();
    StopLogging();
    Terminate();

    ASSERT_EQ(ListLogFiles(dir).size(), 2u);
    const std::string log = ReadFile(calls);
    // The suite database may sync its own files; a log file is synced once, at its close.
    EXPECT_EQ(CountOccurrences(log, ".imu>)"), 2u) << log;
    const std::regex imuSync(R"(fdatasync\(\d+<[^>]*/same\.imu>\) = 0)");
    EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), imuSync),
                            std::sregex_iterator()),
              2)
        << log;
    // The directory, once per step: the first file and its index created, its manifest written,
    // moved aside with its sidecars, the second created, its manifest written.
    EXPECT_EQ(CountOccurrences(log, "<" + dir + ">) = 0"), 5u) << log;
}

}  // namespace
