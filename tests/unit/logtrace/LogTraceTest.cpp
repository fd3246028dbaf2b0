// LogTrace against real log4cplus: lines reach the "LogTrace" logger at debug level with the
// location of Append, the console echo goes to standard error one write per line, long lines
// are cut, lines of concurrent callers stay whole and in the same order in both outputs, and a
// trace file that log4cplus cannot open is reported with its reason.
#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/configurator.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Files.h"
#include "LogTrace/LogTrace.h"
#include "StderrCapture.h"
#include "TempDir.h"

namespace {

// Initialises log4cplus for the whole test program and shuts it down at program end, so every test
// here runs against an initialised library.
log4cplus::Initializer initializer;

// What CaptureAppender keeps of each event, as plain strings so tests can compare them with
// std::string.
struct Event {
    std::string message;
    log4cplus::LogLevel level;
    std::string file;
    std::string function;
};

// Keeps the events handed to it.
class CaptureAppender : public log4cplus::Appender {
  public:
    // log4cplus requires derived appenders to call destructorImpl in their own destructor, so that
    // the appender is closed while the derived part still exists.
    ~CaptureAppender() override { destructorImpl(); }
    // Nothing to release: the events live in memory.
    void close() override {}
    // Returns a copy taken under the lock, so a test may read while writer threads still append.
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

  protected:
    // Called by log4cplus for each event that passes the logger's level. The lock keeps events_
    // consistent when several threads log at once.
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The TSTRING macros convert log4cplus strings to std::string whether the library is built
        // for wide or narrow characters.
        events_.push_back({LOG4CPLUS_TSTRING_TO_STRING(event.getMessage()), event.getLogLevel(),
                           LOG4CPLUS_TSTRING_TO_STRING(event.getFile()),
                           LOG4CPLUS_TSTRING_TO_STRING(event.getFunction())});
    }

  private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

// Routes the "LogTrace" logger to a capture appender and captures standard error.
class LogTraceTest : public ::testing::Test {
  protected:
    // The logger is stripped of appenders left by earlier tests and cut off from the root, so root
    // appenders get nothing. It is opened down to trace level so debug lines pass, and then
    // standard error capture starts.
    void SetUp() override {
        logger_ = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LogTrace"));
        logger_.removeAllAppenders();
        logger_.setAdditivity(false);
        logger_.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        // The raw pointer stays in appender_ for reading events, while the SharedAppenderPtr made
        // on the next line holds the ownership.
        appender_ = new CaptureAppender;
        logger_.addAppender(log4cplus::SharedAppenderPtr(appender_));
        stderr_.emplace();
        // A capture that could not be set up stops the test before it runs.
        ASSERT_TRUE(stderr_->ok());
    }

    // The capture ends before the appenders are removed. Removing them drops the logger's
    // reference to the capture appender.
    void TearDown() override {
        stderr_.reset();
        logger_.removeAllAppenders();
    }

    // Text written to standard error since SetUp. Valid only while the capture lives.
    std::string Stderr() const { return stderr_->Text(); }

    log4cplus::Logger logger_;
    CaptureAppender* appender_ = nullptr;  // owned by the logger
    std::optional<testsupport::StderrCapture> stderr_;
};

// Formatting is printf-style. The event's file and function are those of Append in LogTrace.cpp,
// not of this test. The file is matched by substring because it may carry a directory.
TEST_F(LogTraceTest, LineGoesToTheLoggerAtDebugWithTheLocationOfAppend) {
    LogTrace trace("ignored.log", 1000000);
    trace.Initialise();
    trace.Append("value %d of %s", 5, "x");
    const auto events = appender_->Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].message, "value 5 of x");
    EXPECT_EQ(events[0].level, log4cplus::DEBUG_LOG_LEVEL);
    EXPECT_NE(events[0].file.find("LogTrace.cpp"), std::string::npos) << events[0].file;
    EXPECT_EQ(events[0].function, "Append");
    EXPECT_EQ(Stderr(), "");  // echo is off after construction
}

// Append works without Initialise, and only the first test calls it. Echo adds a line end after
// the line, and the logger gets both lines whether they are echoed or not.
TEST_F(LogTraceTest, ConsoleEchoWritesTheLineAndALineEnd) {
    LogTrace trace("ignored.log", 1000000);
    trace.SetConsole(1);
    trace.Append("\n\tA");
    trace.SetConsole(0x100);  // only the low byte counts: off
    trace.Append("not echoed");
    EXPECT_EQ(Stderr(), "\n\tA\n");
    EXPECT_EQ(appender_->Events().size(), 2u);
}

// With the logger above debug the line is filtered out, and with echo off nothing goes to standard
// error, so the line leaves nothing anywhere.
TEST_F(LogTraceTest, LoggerAboveDebugAndEchoOffHasNoEffect) {
    logger_.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    LogTrace trace("ignored.log", 1000000);
    trace.Append("quiet");
    EXPECT_TRUE(appender_->Events().empty());
    EXPECT_EQ(Stderr(), "");
}

// The argument's text holds "%s" and "%d", and the logger must receive it unchanged, so the
// finished line is never used as a format again.
TEST_F(LogTraceTest, PercentInAFinishedLineIsLiteral) {
    LogTrace trace("ignored.log", 1000000);
    trace.Append("%s", "100%s done %d");
    ASSERT_EQ(appender_->Events().size(), 1u);
    EXPECT_EQ(appender_->Events()[0].message, "100%s done %d");
}

// 40000 characters overflow the buffer. Both outputs hold kBufferSize - 1 of them, and the echo
// still gets its line end.
TEST_F(LogTraceTest, LongLineIsCutAtTheBuffer) {
    LogTrace trace("ignored.log", 1000000);
    trace.SetConsole(1);
    const std::string longText(40000, 'L');
    trace.Append("%s", longText.c_str());
    ASSERT_EQ(appender_->Events().size(), 1u);
    EXPECT_EQ(appender_->Events()[0].message, std::string(LogTrace::kBufferSize - 1, 'L'));
    EXPECT_EQ(Stderr(), std::string(LogTrace::kBufferSize - 1, 'L') + "\n");
}

// Two threads each write 500 lines of 300 equal letters. Every echoed line must be a single letter
// throughout, and the n-th logger event must equal the n-th echoed line. So each line's echo and
// its logging happen as one step as seen by the other thread.
TEST_F(LogTraceTest, ConcurrentLinesStayWholeAndInOneOrder) {
    LogTrace trace("ignored.log", 1000000);
    trace.SetConsole(1);
    constexpr int kLines = 500;
    auto writer = [&trace](char letter) {
        const std::string text(300, letter);
        for (int i = 0; i < kLines; ++i) {
            trace.Append("%s", text.c_str());
        }
    };
    std::thread first(writer, 'a');
    std::thread second(writer, 'b');
    first.join();
    second.join();

    // getline splits the echo at each line end and drops the line ends.
    std::vector<std::string> echoed;
    std::istringstream in(Stderr());
    for (std::string line; std::getline(in, line);) {
        echoed.push_back(line);
    }
    const auto events = appender_->Events();
    ASSERT_EQ(echoed.size(), 2u * kLines);
    ASSERT_EQ(events.size(), 2u * kLines);
    for (std::size_t i = 0; i < echoed.size(); ++i) {
        ASSERT_TRUE(echoed[i] == std::string(300, 'a') || echoed[i] == std::string(300, 'b'))
            << "line " << i << " is mixed";
        ASSERT_EQ(events[i].message, echoed[i]) << "the outputs disagree at line " << i;
    }
}

// Other writers to standard error (here one writing directly, as the framework reports its
// errors) cannot come between a line and its line end: each echoed line is one write.
TEST_F(LogTraceTest, EchoedLineIsOneWrite) {
    // Three tracing threads and one thread writing straight to standard error with write() produce
    // 200 lines each. StderrWrites keeps each write separately, so 800 messages means no line was
    // split from its line end.
    LogTrace trace("ignored.log", 1000000);
    trace.SetConsole(1);
    constexpr int kLines = 200;
    testsupport::StderrWrites captured;
    ASSERT_TRUE(captured.ok());
    std::vector<std::thread> threads;
    for (char letter : {'a', 'b', 'c'}) {
        threads.emplace_back([&trace, letter] {
            const std::string text(300, letter);
            for (int i = 0; i < kLines; ++i) {
                trace.Append("%s", text.c_str());
            }
        });
    }
    // An ASSERT in this lambda returns only from the lambda, so a short write fails the test and
    // ends just this thread's loop.
    threads.emplace_back([] {
        const std::string line = std::string(300, 'd') + "\n";
        for (int i = 0; i < kLines; ++i) {
            ASSERT_EQ(write(STDERR_FILENO, line.data(), line.size()),
                      static_cast<ssize_t>(line.size()));
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::vector<std::string> messages = captured.Stop();
    ASSERT_EQ(messages.size(), 4u * kLines);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string& message = messages[i];
        // 300 letters plus the line end.
        ASSERT_EQ(message.size(), 301u) << "message " << i << ": " << message;
        ASSERT_EQ(message.back(), '\n') << "message " << i;
        // The first character that differs from the first one must sit at 300, the line end, so
        // all 300 letters are the same.
        ASSERT_EQ(message.find_first_not_of(message[0]), 300u) << "message " << i << " is mixed";
    }
}

// The real file appender, configured as the process configures it, receives the lines.
TEST_F(LogTraceTest, FileAppenderReceivesTheLines) {
    // The file appender is added next to the capture appender, with layout "%m%n": the message,
    // then a line end. The inner scope drops the SharedAppenderPtr before the file is read.
    const testsupport::TempDir dir("logtrace-file");
    const std::string path = dir.File("trace.log");
    {
        log4cplus::SharedAppenderPtr file(
            new log4cplus::FileAppender(LOG4CPLUS_STRING_TO_TSTRING(path)));
        file->setLayout(std::make_unique<log4cplus::PatternLayout>(LOG4CPLUS_TEXT("%m%n")));
        logger_.addAppender(file);
        LogTrace trace("ignored.log", 1000000);
        trace.Append("\n\tfirst");
        trace.Append("second %u", 2u);
        // The appender is removed and closed before reading, so the file holds every written line
        // and later tests do not write to it.
        logger_.removeAppender(file);
        file->close();
    }
    // The leading "\n\t" of the first line stays, and the layout gives each message one line end.
    EXPECT_EQ(testsupport::ReadFile(path), "\n\tfirst\nsecond 2\n");
}

// After configuration, a trace file that log4cplus could not open is named on standard error
// with the reason, once; files that open, and files the trace does not reach, are not.
struct FileCase {
    // Name of the case, used as the suffix of the test name.
    const char* what;
    const char* properties;  // "@DIR@" stands for the test's directory
    const char* badPath;     // under @DIR@; nullptr when nothing is to be reported
    // errno value whose strerror text must appear in the report.
    int error;
};

// Adds a temporary directory holding a subdirectory "sub" and a regular file "plain". Paths can
// then point into a missing directory, at a directory, or through a file.
class TraceFileCheck : public LogTraceTest, public ::testing::WithParamInterface<FileCase> {
  protected:
    void SetUp() override {
        LogTraceTest::SetUp();
        // Clears configuration left by an earlier case before this case configures log4cplus.
        log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
        ASSERT_FALSE(dir_.path().empty());
        ASSERT_EQ(mkdir(dir_.File("sub").c_str(), 0755), 0);
        ASSERT_TRUE(
            testsupport::WriteFile(dir_.File("plain"), "a file where a directory is expected\n"));
    }
    void TearDown() override {
        // Resets again so the file appenders of this case do not reach later tests.
        log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
        LogTraceTest::TearDown();
    }

    testsupport::TempDir dir_{"logtrace-files"};
};

TEST_P(TraceFileCheck, ReportsEachUnopenedTraceFileOnce) {
    const FileCase c = GetParam();
    std::string properties = c.properties;
    // Replaces every "@DIR@", which is five characters, with the directory path.
    for (std::size_t at; (at = properties.find("@DIR@")) != std::string::npos;) {
        properties.replace(at, 5, dir_.path());
    }
    const std::string ini = dir_.File("log4cplus_configureGeneric.ini");
    ASSERT_TRUE(testsupport::WriteFile(ini, properties));
    // Configures log4cplus from the file the way the process configures it.
    log4cplus::PropertyConfigurator(LOG4CPLUS_STRING_TO_TSTRING(ini)).configure();

    // Returns how many unopened files it named.
    const int reported = LogTrace::ReportUnopenedFiles();
    const std::string text = Stderr();
    // Only "LogTrace: ERROR" is counted, so whatever log4cplus writes itself does not matter.
    if (c.badPath == nullptr) {
        EXPECT_EQ(reported, 0);
        EXPECT_EQ(testsupport::CountOccurrences(text, "LogTrace: ERROR"), 0u) << text;
        return;
    }
    // Exactly one report is expected, also when one appender hangs on both the root and the
    // LogTrace logger, or is reached only through additivity.
    EXPECT_EQ(reported, 1);
    // The expected line has the full path in quotes, the strerror text of the expected errno, and
    // the closing note.
    const std::string line = "LogTrace: ERROR: cannot open the trace file \"" +
                             dir_.File(c.badPath) + "\": " + std::strerror(c.error) +
                             "; trace lines go on without it\n";
    EXPECT_EQ(testsupport::CountOccurrences(text, line), 1u) << text;
    EXPECT_EQ(testsupport::CountOccurrences(text, "LogTrace: ERROR"), 1u) << text;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Configurations, TraceFileCheck, ::testing::Values(
    FileCase{"MissingDirectory",
             "log4cplus.logger.LogTrace=DEBUG, TRACE\n"
             "log4cplus.appender.TRACE=log4cplus::FileAppender\n"
             "log4cplus.appender.TRACE.File=@DIR@/missing/trace.log\n",
             "missing/trace.log", ENOENT},
    FileCase{"DirectoryInTheWay",
             "log4cplus.logger.LogTrace=DEBUG, TRACE\n"
             "log4cplus.appender.TRACE=log4cplus::RollingFileAppender\n"
             "log4cplus.appender.TRACE.File=@DIR@/sub\n",
             "sub", EISDIR},
    FileCase{"FileInTheWay",
             "log4cplus.logger.LogTrace=DEBUG, TRACE\n"
             "log4cplus.appender.TRACE=log4cplus::DailyRollingFileAppender\n"
             "log4cplus.appender.TRACE.File=@DIR@/plain/trace.log\n",
             "plain/trace.log", ENOTDIR},
    FileCase{"RootsFileThroughAdditivity",
             "log4cplus.rootLogger=DEBUG, ROOT\n"
             "log4cplus.appender.ROOT=log4cplus::FileAppender\n"
             "log4cplus.appender.ROOT.File=@DIR@/missing/root.log\n",
             "missing/root.log", ENOENT},
    FileCase{"OneAppenderOnBothLoggers",
             "log4cplus.rootLogger=DEBUG, BOTH\n"
             "log4cplus.logger.LogTrace=DEBUG, BOTH\n"
             "log4cplus.appender.BOTH=log4cplus::FileAppender\n"
             "log4cplus.appender.BOTH.File=@DIR@/missing/both.log\n",
             "missing/both.log", ENOENT},
    FileCase{"FileThatOpens",
             "log4cplus.logger.LogTrace=DEBUG, TRACE\n"
             "log4cplus.appender.TRACE=log4cplus::FileAppender\n"
             "log4cplus.appender.TRACE.File=@DIR@/trace.log\n",
             nullptr, 0},
    FileCase{"RootNotReachedWithoutAdditivity",
             "log4cplus.rootLogger=DEBUG, ROOT\n"
             "log4cplus.appender.ROOT=log4cplus::FileAppender\n"
             "log4cplus.appender.ROOT.File=@DIR@/missing/root.log\n"
             "log4cplus.logger.LogTrace=DEBUG, TRACE\n"
             "log4cplus.additivity.LogTrace=false\n"
             "log4cplus.appender.TRACE=log4cplus::FileAppender\n"
             "log4cplus.appender.TRACE.File=@DIR@/trace.log\n",
             nullptr, 0}),
    [](const ::testing::TestParamInfo<FileCase>& param) { return std::string(param.param.what); });
// clang-format on

}  // namespace
