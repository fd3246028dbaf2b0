// The end-to-end fixture: suite, process, commands, datagrams and waits.
#include "DeduFixture.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "Files.h"
#include "Polling.h"

using testsupport::CountOccurrences;
using testsupport::ListLogFiles;
using testsupport::WaitFor;

void DeduTest::MakeSuite(std::vector<std::string> options) {
    // A data port of the test's own choice stays as it is given (dataPort_ is then 0).
    if (std::find(options.begin(), options.end(), "--data-port") == options.end()) {
        dataPort_ = testsupport::FreeUdpPort();
        // A zero port means no free one was found, and the fatal assertion returns before any
        // suite is made.
        ASSERT_NE(dataPort_, 0);
        options.push_back("--data-port");
        options.push_back(std::to_string(dataPort_));
    }
    // The suite lives under the temporary directory, and its output is shown when building it
    // fails.
    suite_ = std::make_unique<testsupport::Suite>(Path("suite"), options);
    ASSERT_TRUE(suite_->ok()) << suite_->output();
}

void DeduTest::Launch(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& extraEnv,
                      const std::vector<std::string>& wrapper) {
    ASSERT_NE(suite_, nullptr);
    // Starts from the suite's environment; each extraEnv entry overwrites a variable of the same
    // name, e.g. DEDUZODAD_ON_CLOSE.
    std::map<std::string, std::string> env = suite_->env();
    // The process ends by exit() holding its process-lifetime objects (and the ODBC driver's
    // configuration reader keeps allocations per connect): leak reports at exit are noise here;
    // memory errors are still reported. The unit tests check leaks of the application's objects.
    if (std::getenv("ASAN_OPTIONS") == nullptr)
        env["ASAN_OPTIONS"] = "detect_leaks=0";
    for (const auto& [name, value] : extraEnv)
        env[name] = value;
    if (wrapper.empty()) {
        ASSERT_TRUE(process_.Start(DEDU_BINARY, args, env, tmp_.path(), tmp_.path()));
        return;
    }
    // The wrapper's first element is the program started; its other elements come before the
    // binary and its arguments, so {"/usr/bin/prlimit", "--fsize=262144"} runs prlimit
    // --fsize=262144 DEDU_BINARY -debug 31.
    std::vector<std::string> wrapped(wrapper.begin() + 1, wrapper.end());
    wrapped.push_back(DEDU_BINARY);
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    ASSERT_TRUE(process_.Start(wrapper.front(), wrapped, env, tmp_.path(), tmp_.path()));
}

void DeduTest::LaunchReady(const std::map<std::string, std::string>& extraEnv,
                           const std::vector<std::string>& wrapper) {
    Launch({"-debug", "31"}, extraEnv, wrapper);
    // Commands sent before this trace line could arrive before the settings are read.
    ASSERT_TRUE(WaitTrace("--> WAIT_LOGGING")) << Trace();
}

std::string DeduTest::TraceTail(std::size_t bytes) const {
    const std::string trace = Trace();
    // Returns the whole trace when it is shorter than bytes; a 10000-byte trace with the default
    // 8000 keeps everything from offset 2000.
    return trace.substr(trace.size() > bytes ? trace.size() - bytes : 0);
}

std::size_t DeduTest::TraceCount(const std::string& text) const {
    return CountOccurrences(Trace(), text);
}

bool DeduTest::WaitTrace(const std::string& text, std::size_t count,
                         std::chrono::milliseconds timeout) {
    // Recounts the whole trace on every poll, so it also sees occurrences that were already there
    // before the call.
    return WaitFor([&] { return TraceCount(text) >= count; }, timeout);
}

void DeduTest::Command(const std::string& sentence) {
    ASSERT_TRUE(sender_.Send(kCommandPort, sentence));
}

void DeduTest::StartLogging(const std::string& dir, const std::string& fileTemplate,
                            const std::string& minutes) {
    // The baseline is taken before sending, so only a job served after this command ends the wait;
    // either a preparing job or a new-file job counts.
    const std::size_t served = TraceCount("Job: JobPrepLogging") + TraceCount("Job: JobNewFile");
    // Builds the start sentence, e.g. "$QORVA,176,/tmp/x/rec,hook1.imu,10,\n\r".
    Command("$QORVA,176," + dir + "," + fileTemplate + "," + minutes + ",\n\r");
    ASSERT_TRUE(WaitFor(
        [&] { return TraceCount("Job: JobPrepLogging") + TraceCount("Job: JobNewFile") > served; },
        kTimeout))
        << Trace();
}

void DeduTest::StopLogging() {
    // A rotation may have closed the file already (the stop then finds PREP_LOGGING), so wait
    // for the stop job of either state rather than for a close.
    const auto stops = [&] {
        return TraceCount("Job: JobStopLogging") + TraceCount("Job: JobStopPrep");
    };
    // As in StartLogging, the count taken before sending keeps an earlier stop from satisfying the
    // wait.
    const std::size_t served = stops();
    Command("$QORVA,177,\n\r");
    ASSERT_TRUE(WaitFor([&] { return stops() > served; }, kTimeout)) << Trace();
}

bool DeduTest::SendData(const std::string& bytes) {
    return sender_.Send(dataPort_, bytes);
}

bool DeduTest::SendData(const void* data, std::size_t size) {
    return sender_.Send(dataPort_, data, size);
}

void DeduTest::Terminate() {
    Command("$QORVA,24,\n\r");
    ExpectCleanExit();
}

void DeduTest::ExpectCleanExit(std::chrono::milliseconds timeout) {
    // The status is empty only when the process outlives the timeout; a normal exit with code 0 is
    // required, so an exit by a signal fails.
    const std::optional<int> status = process_.WaitExit(timeout);
    ASSERT_TRUE(status.has_value()) << "DEDUzodad did not end\n" << Trace();
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status << "\n" << Trace();
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

std::optional<int> DeduTest::TerminateWithoutTrace() {
    std::optional<int> status;
    // At most 30 tries 500 ms apart; the loop ends at the first wait that returns a status, and it
    // returns an empty status after the last try.
    for (int attempt = 0; attempt < 30 && !status.has_value(); ++attempt) {
        Command("$QORVA,24,\n\r");
        status = process_.WaitExit(std::chrono::milliseconds(500));
    }
    return status;
}

std::vector<std::string> DeduTest::EventTexts() const {
    // The database file is queried on each call, so WaitEventText's polls see rows added since.
    return testsupport::QueryColumn(suite_->databaseFile(),
                                    "SELECT mess FROM arrivedMessagesString");
}

bool DeduTest::WaitEventText(const std::string& text) {
    return WaitFor(
        [&] {
            // A substring match: any row containing the text counts.
            for (const std::string& row : EventTexts()) {
                if (row.find(text) != std::string::npos)
                    return true;
            }
            return false;
        },
        kTimeout);
}

std::vector<std::string> ExpandedNames(const std::string& fileTemplate, time_t from, time_t to) {
    std::vector<std::string> names;
    // One name for each second of the inclusive range; from > to gives none.
    for (time_t t = from; t <= to; ++t) {
        std::tm utc{};
        gmtime_r(&t, &utc);
        std::string name = fileTemplate;
        // Each field except the year is zero-padded to two digits, e.g. tm_mon 2 gives "03"; the
        // year is tm_year + 1900.
        const std::pair<const char*, std::string> tokens[] = {
            {"_TOKY_", std::to_string(utc.tm_year + 1900)},
            {"_TOKM_", (utc.tm_mon + 1 < 10 ? "0" : "") + std::to_string(utc.tm_mon + 1)},
            {"_TOKD_", (utc.tm_mday < 10 ? "0" : "") + std::to_string(utc.tm_mday)},
            {"_TOKH_", (utc.tm_hour < 10 ? "0" : "") + std::to_string(utc.tm_hour)},
            {"_TOKN_", (utc.tm_min < 10 ? "0" : "") + std::to_string(utc.tm_min)},
            {"_TOKS_", (utc.tm_sec < 10 ? "0" : "") + std::to_string(utc.tm_sec)},
        };
        for (const auto& [token, value] : tokens) {
            // Every token is six characters long, so six are replaced; the search restarts from
            // the start until no occurrence is left.
            for (std::size_t at = name.find(token); at != std::string::npos; at = name.find(token))
                name.replace(at, 6, value);
        }
        // Whatever follows the last dot becomes ".imu": "log_TOKH__TOKN_.bin" at 09:05 gives
        // "log0905.imu"; a name without a dot keeps all of it and gets ".imu" appended.
        names.push_back(name.substr(0, name.rfind('.')) + ".imu");
    }
    return names;
}
