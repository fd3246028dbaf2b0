// End-to-end: the closed-file program (DEDUZODAD_ON_CLOSE). It gets each file closed in order,
// once, with its manifest, while recording goes on at full rate; a program that fails or hangs
// is reported; a full backlog and a shutdown name the files not handed over; the shipped example
// (deploy/ship-with-rclone) copies the recordings whole.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "DeduFixture.h"
#include "Files.h"
#include "ImuCheck.h"
#include "ImuRecords.h"
#include "Polling.h"
#include "RecordStream.h"

using testsupport::ListLogFiles;
using testsupport::LogFileBytes;
using testsupport::ReadFile;
using testsupport::WaitFor;

namespace {

class ClosedFileProgramTest : public DeduTest {
  protected:
    // An executable sh script in the temporary directory; its path.
    std::string Script(const std::string& name, const std::string& body) {
        const std::string path = Path(name);
        EXPECT_TRUE(testsupport::WriteFile(path, "#!/bin/sh\n" + body + "\n"));
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    }

    // A closed-file program that notes its arguments, one run a line, in `flags`/handed, and
    // waits for `flags`/go before it ends (30 s at most, so that nothing outlives a failed test).
    std::string HandOverProgram(const std::string& flags) {
        return Script("hand-over.sh",
                      "dir=$1\n"
                      "shift\n"
                      "printf '[%s]' \"$@\" >> \"$dir/handed\"\n"
                      "echo >> \"$dir/handed\"\n"
                      "i=0\n"
                      "while [ ! -e \"$dir/go\" ] && [ $i -lt 1500 ]; do\n"
                      "    sleep 0.02\n"
                      "    i=$((i + 1))\n"
                      "done") +
               " " + flags;
    }

    // Starts logging into `dir`/`name` (or rotates to it) and waits until a datagram opened it.
    void LogInto(const std::string& dir, const std::string& name) {
        StartLogging(dir, name, "10");
        ASSERT_TRUE(SendData(testsupport::ImuDatagram(next_++, 100)));
        ASSERT_TRUE(WaitFor([&] { return testsupport::Exists(dir + "/" + name); }, kTimeout))
            << TraceTail();
    }

    uint64_t next_ = 0;
};

// The first run is held until every file is written: had the program run on the dispatch
// thread, no datagram would have reached a file meanwhile.
TEST_F(ClosedFileProgramTest, EveryClosedFileIsHandedOverOnceWhileRecordingGoesOn) {
    MakeSuite();
    const std::string flags = Path("flags");
    ASSERT_EQ(mkdir(flags.c_str(), 0755), 0);
    const std::string program = HandOverProgram(flags);
    LaunchReady({{"DEDUZODAD_ON_CLOSE", program}});
    EXPECT_TRUE(WaitTrace("Closed-file program: " + program + " (timeout 300 s, backlog 100)"))
        << Trace();

    const std::string dir = Path("rec");
    StartLogging(dir, "hook1.imu", "10");
    RecordStream stream(dataPort_, 0, kRecordPace, VariedRecordSize);
    ASSERT_TRUE(WaitFor([&] { return LogFileBytes(dir) > 0; }, kTimeout)) << TraceTail();
    for (std::size_t file = 2; file <= 5; ++file) {
        StartLogging(dir, "hook" + std::to_string(file) + ".imu", "10");
        ASSERT_TRUE(WaitFor([&] { return ListLogFiles(dir).size() >= file; }, kTimeout))
            << TraceTail();
    }
    stream.Stop();
    const uint64_t sent = VariedRecordBytes(stream.Next());
    ASSERT_TRUE(WaitFor([&] { return LogFileBytes(dir) == sent; }, kTimeout))
        << LogFileBytes(dir) << " of " << sent << " bytes\n"
        << TraceTail();
    StopLogging();
    // Four files closed, the first run still held.
    EXPECT_EQ(ReadFile(flags + "/handed"), "[" + dir + "/hook1.imu][" + dir + "/hook1.imu.json]\n");
    EXPECT_EQ(TraceCount("Closed-file program done: "), 0u);

    ASSERT_TRUE(testsupport::WriteFile(flags + "/go", ""));
    ASSERT_TRUE(WaitTrace("Closed-file program done: ", 5)) << TraceTail();
    std::string expected;
    for (int file = 1; file <= 5; ++file) {
        const std::string log = dir + "/hook" + std::to_string(file) + ".imu";
        expected += "[" + log + "][" + log + ".json]\n";
        EXPECT_EQ(TraceCount("Closed-file program done: " + log + "\n"), 1u) << log;
    }
    EXPECT_EQ(ReadFile(flags + "/handed"), expected);
    const testsupport::ImuCheckReport report =
        testsupport::ImuCheck({"--expect", std::to_string(stream.Next()), dir});
    EXPECT_EQ(report.exitCode, 0) << report.output;
    Terminate();
    EXPECT_EQ(TraceCount("not handed over"), 0u) << TraceTail();
}

struct FailingProgramCase {
    const char* what;
    const char* body;  // of the program's script; $1 is the log file
    const char* timeoutSeconds;
    std::vector<std::string> said;  // after "closed-file program ", "<log>" for the file
};

void PrintTo(const FailingProgramCase& testCase, std::ostream* out) {
    *out << testCase.what;
}

class ClosedFileProgramFailureTest : public ClosedFileProgramTest,
                                     public ::testing::WithParamInterface<FailingProgramCase> {};

// What a run that went wrong says reaches the trace and standard error (the trace echoes its
// messages here: each once).
TEST_P(ClosedFileProgramFailureTest, IsReportedWithTheFileItWasFor) {
    MakeSuite();
    const std::string program = Script("program.sh", GetParam().body);
    LaunchReady({{"DEDUZODAD_ON_CLOSE", program},
                 {"DEDUZODAD_ON_CLOSE_TIMEOUT_S", GetParam().timeoutSeconds}});
    const std::string dir = Path("rec");
    LogInto(dir, "failing.imu");
    StopLogging();
    const std::string log = dir + "/failing.imu";
    for (std::string text : GetParam().said) {
        for (std::size_t at = text.find("<log>"); at != std::string::npos;
             at = text.find("<log>", at + log.size()))
            text.replace(at, 5, log);
        EXPECT_TRUE(WaitTrace("closed-file program " + text + "\n")) << text << "\n" << TraceTail();
        EXPECT_EQ(TraceCount("closed-file program " + text + "\n"), 1u) << text;
    }
    EXPECT_EQ(TraceCount("Closed-file program done: "), 0u);
    Terminate();
    EXPECT_EQ(TraceCount("not handed over"), 0u) << TraceTail();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ClosedFileProgramFailureTest,
    ::testing::Values(FailingProgramCase{"failing",
                                         "echo \"no link to shore for $1\" >&2\nexit 4",
                                         "300",
                                         {"failed for <log>: exit status 4",
                                          "for <log> says: no link to shore for <log>"}},
                      FailingProgramCase{"hanging",
                                         "sleep 60",
                                         "1",
                                         {"for <log> still running after 1 s: sent SIGTERM",
                                          "failed for <log>: killed by signal 15 (Terminated)"}}),
    [](const auto& testCase) { return std::string(testCase.param.what); });

// Backlog 1: the first file's run is held, the second waits, the third is left out and named.
// The shutdown cuts the held run and names the files not handed over.
TEST_F(ClosedFileProgramTest, AFullBacklogAndTheShutdownNameTheFilesNotHandedOver) {
    MakeSuite();
    const std::string flags = Path("flags");
    ASSERT_EQ(mkdir(flags.c_str(), 0755), 0);
    LaunchReady(
        {{"DEDUZODAD_ON_CLOSE", HandOverProgram(flags)}, {"DEDUZODAD_ON_CLOSE_BACKLOG", "1"}});
    const std::string dir = Path("rec");
    LogInto(dir, "b1.imu");
    LogInto(dir, "b2.imu");
    ASSERT_TRUE(WaitFor([&] { return !ReadFile(flags + "/handed").empty(); }, kTimeout))
        << TraceTail();
    LogInto(dir, "b3.imu");
    StopLogging();
    EXPECT_TRUE(WaitTrace("ERROR: closed-file program backlog full (1 waiting): not handed over: " +
                          dir + "/b3.imu\n"))
        << TraceTail();

    Terminate();
    EXPECT_EQ(TraceCount("WARNING: closed-file program for " + dir +
                         "/b1.imu cut short at shutdown: sent SIGTERM\n"),
              1u)
        << TraceTail();
    const std::string notHanded = "WARNING: not handed over to the closed-file program: ";
    const std::size_t first = Trace().find(notHanded + dir + "/b1.imu\n");
    const std::size_t second = Trace().find(notHanded + dir + "/b2.imu\n");
    EXPECT_NE(first, std::string::npos) << TraceTail();
    EXPECT_NE(second, std::string::npos) << TraceTail();
    EXPECT_LT(first, second);
    EXPECT_EQ(TraceCount(notHanded), 2u) << TraceTail();
    EXPECT_EQ(ReadFile(flags + "/handed"), "[" + dir + "/b1.imu][" + dir + "/b1.imu.json]\n");
}

// The README's example, for real: rclone's local backend as the shore.
TEST_F(ClosedFileProgramTest, ShipWithRcloneCopiesEachRecordingAndItsManifestWhole) {
    MakeSuite();
    const std::string ashore = Path("ashore");
    LaunchReady({{"DEDUZODAD_ON_CLOSE", DEDU_SHIP_WITH_RCLONE}, {"DEDU_SHIP_TO", ashore}});
    const std::string dir = Path("rec");
    StartLogging(dir, "ship1.imu", "10");
    RecordStream stream(dataPort_, 0, kRecordPace, VariedRecordSize);
    ASSERT_TRUE(WaitFor([&] { return LogFileBytes(dir) > 0; }, kTimeout)) << TraceTail();
    StartLogging(dir, "ship2.imu", "10");
    ASSERT_TRUE(WaitFor([&] { return ListLogFiles(dir).size() == 2; }, kTimeout)) << TraceTail();
    stream.Stop();
    StopLogging();
    ASSERT_TRUE(WaitTrace("Closed-file program done: ", 2)) << TraceTail();
    EXPECT_EQ(TraceCount("closed-file program for"), 0u) << TraceTail();

    EXPECT_EQ(
        testsupport::ListDirectory(ashore),
        (std::vector<std::string>{"ship1.imu", "ship1.imu.json", "ship2.imu", "ship2.imu.json"}));
    for (const std::string name : {"ship1.imu", "ship1.imu.json", "ship2.imu", "ship2.imu.json"}) {
        const std::string recorded = ReadFile(dir + "/" + name);
        EXPECT_FALSE(recorded.empty()) << name;
        EXPECT_TRUE(ReadFile(ashore + "/" + name) == recorded) << name << " differs";
    }
    Terminate();
}

}  // namespace
