// qorva end to end: the real program sends each command to a real UDP socket on 127.0.0.1 and the
// bytes that arrive must be the sentence the process expects, line end included.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Loopback.h"
#include "RunProgram.h"

namespace {

using testsupport::RunProgram;

// The next datagram, or "<none>" when nothing came within two seconds.
std::string Next(const testsupport::LoopbackSocket& sink) {
    // A readable placeholder, so a missing datagram shows up in the failure message.
    return sink.Receive(std::chrono::seconds(2)).value_or("<none>");
}

TEST(QorvaProgram, SendsEachCommandAsTheProcessExpectsIt) {
    struct Case {
        std::vector<std::string> args;
        std::string bytes;
    };
    const Case cases[] = {
        {{"start", "C:\\imu", "IMU_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu", "10"},
         "$QORVA,176,C:\\imu,IMU_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu,10,3011\n\r"},
        {{"--data-port", "4000", "start", "/data/imu", "X.imu", "0"},
         "$QORVA,176,/data/imu,X.imu,0,4000\n\r"},
        {{"stop"}, "$QORVA,177,\n\r"},
        {{"reread"}, "$QORVA,6,\n\r"},
        {{"terminate"}, "$QORVA,24,\n\r"},
        {{"raw", "$QORVA,15,\\n\\r"}, "$QORVA,15,\n\r"},
        {{"raw", "bin\\x00ary\\t\\\\"}, std::string("bin\0ary\t\\", 9)},
    };
    // One socket for every case, so each case reads the single datagram its own run sent.
    testsupport::LoopbackSocket sink;
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--to", sink.Target()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const testsupport::ProgramRun run = RunProgram(QORVA_PATH, args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(Next(sink), c.bytes) << c.args[0];
    }
}

TEST(QorvaProgram, FindsTheCommandPortInThePortRegistry) {
    struct Case {
        std::vector<std::string> args;
        std::string destination;
    };
    const Case cases[] = {
        {{"--dry-run", "stop"}, "127.0.0.1:5083"},
        {{"--dry-run", "--name", "ZOREVAVEVA", "stop"}, "127.0.0.1:5081"},
        {{"--dry-run", "--to", "localhost:6000", "stop"}, "127.0.0.1:6000"},
    };
    for (const Case& c : cases) {
        const testsupport::ProgramRun run = RunProgram(QORVA_PATH, c.args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output,
                  "not sent (dry run): 13 bytes to " + c.destination + ": $QORVA,177,\\n\\r\n");
    }
}

TEST(QorvaProgram, RejectsBadArguments) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"launch"},
        {"start", "C:\\imu", "X.imu"},
        {"start", "C:\\imu", "X.imu", "ten"},
        {"start", "C:\\imu", "X.imu", "40000"},
        {"start", "C:\\a,b", "X.imu", "10"},
        {"stop", "now"},
        {"raw"},
        {"raw", "bad\\q"},
        {"raw", ""},
        {"--to", "127.0.0.1", "stop"},
        {"--data-port", "70000", "stop"},
        {"--name", "NOSUCH", "stop"},
        {"--verbose", "stop"},
    };
    for (const auto& args : cases) {
        const testsupport::ProgramRun run = RunProgram(QORVA_PATH, args);
        EXPECT_EQ(run.exitCode, 2) << (args.empty() ? "" : args[0]) << ": " << run.output;
        // rfind with position 0 only tests whether the output starts with the prefix.
        EXPECT_EQ(run.output.rfind("qorva: ", 0), 0u) << run.output;
    }
    EXPECT_EQ(RunProgram(QORVA_PATH, {"--help"}).exitCode, 0);
}

}  // namespace
