// LogTrace against real log4cplus: lines reach the "LogTrace" logger at debug level with the
// location of Append, the console echo goes to standard error, long lines are cut, and lines
// of concurrent callers stay whole and in the same order in both outputs.
#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogTrace/LogTrace.h"

namespace {

log4cplus::Initializer initializer;

struct Event {
    std::string message;
    log4cplus::LogLevel level;
    std::string file;
    std::string function;
};

// Keeps the events handed to it.
class CaptureAppender : public log4cplus::Appender {
  public:
    ~CaptureAppender() override { destructorImpl(); }
    void close() override {}
    std::vector<Event> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

  protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back({LOG4CPLUS_TSTRING_TO_STRING(event.getMessage()), event.getLogLevel(),
                           LOG4CPLUS_TSTRING_TO_STRING(event.getFile()),
                           LOG4CPLUS_TSTRING_TO_STRING(event.getFunction())});
    }

  private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

// Routes the "LogTrace" logger to a capture appender and standard error to a temporary file.
class LogTraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        logger_ = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LogTrace"));
        logger_.removeAllAppenders();
        logger_.setAdditivity(false);
        logger_.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
        appender_ = new CaptureAppender;
        logger_.addAppender(log4cplus::SharedAppenderPtr(appender_));

        char path[] = "/tmp/logtrace-stderr-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        stderrPath_ = path;
        std::fflush(stderr);
        savedStderr_ = dup(STDERR_FILENO);
        dup2(fd, STDERR_FILENO);
        ::close(fd);
    }

    void TearDown() override {
        RestoreStderr();
        logger_.removeAllAppenders();
        if (!stderrPath_.empty()) {
            std::remove(stderrPath_.c_str());
        }
    }

    void RestoreStderr() {
        if (savedStderr_ >= 0) {
            std::fflush(stderr);
            dup2(savedStderr_, STDERR_FILENO);
            ::close(savedStderr_);
            savedStderr_ = -1;
        }
    }

    std::string Stderr() {
        std::fflush(stderr);
        std::ifstream in(stderrPath_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    log4cplus::Logger logger_;
    CaptureAppender* appender_ = nullptr;  // owned by the logger
    std::string stderrPath_;
    int savedStderr_ = -1;
};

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

TEST_F(LogTraceTest, ConsoleEchoWritesTheLineAndALineEnd) {
    LogTrace trace("ignored.log", 1000000);
    trace.SetConsole(1);
    trace.Append("\n\tA");
    trace.SetConsole(0x100);  // only the low byte counts: off
    trace.Append("not echoed");
    EXPECT_EQ(Stderr(), "\n\tA\n");
    EXPECT_EQ(appender_->Events().size(), 2u);
}

TEST_F(LogTraceTest, LoggerAboveDebugAndEchoOffHasNoEffect) {
    logger_.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    LogTrace trace("ignored.log", 1000000);
    trace.Append("quiet");
    EXPECT_TRUE(appender_->Events().empty());
    EXPECT_EQ(Stderr(), "");
}

TEST_F(LogTraceTest, PercentInAFinishedLineIsLiteral) {
    LogTrace trace("ignored.log", 1000000);
    trace.Append("%s", "100%s done %d");
    ASSERT_EQ(appender_->Events().size(), 1u);
    EXPECT_EQ(appender_->Events()[0].message, "100%s done %d");
}

TEST_F(LogTraceTest, LongLineIsCutAtTheBuffer) {
    LogTrace trace("ignored.log", 1000000);
    trace.SetConsole(1);
    const std::string longText(40000, 'L');
    trace.Append("%s", longText.c_str());
    ASSERT_EQ(appender_->Events().size(), 1u);
    EXPECT_EQ(appender_->Events()[0].message, std::string(LogTrace::kBufferSize - 1, 'L'));
    EXPECT_EQ(Stderr(), std::string(LogTrace::kBufferSize - 1, 'L') + "\n");
}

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

// The real file appender, configured as the process configures it, receives the lines.
TEST_F(LogTraceTest, FileAppenderReceivesTheLines) {
    char path[] = "/tmp/logtrace-file-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        log4cplus::SharedAppenderPtr file(
            new log4cplus::FileAppender(LOG4CPLUS_C_STR_TO_TSTRING(path)));
        file->setLayout(std::make_unique<log4cplus::PatternLayout>(LOG4CPLUS_TEXT("%m%n")));
        logger_.addAppender(file);
        LogTrace trace("ignored.log", 1000000);
        trace.Append("\n\tfirst");
        trace.Append("second %u", 2u);
        logger_.removeAppender(file);
        file->close();
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::remove(path);
    EXPECT_EQ(text.str(), "\n\tfirst\nsecond 2\n");
}

}  // namespace
