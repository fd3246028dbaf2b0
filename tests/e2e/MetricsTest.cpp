// End-to-end: the metrics page (DEDUZODAD_METRICS) of the real process, read by the reference
// parser of the Prometheus text format (Debian's python3-prometheus-client). Its numbers are
// those of what was sent and of the files written; a flood of requests and malformed ones leave
// the recording whole; a value it cannot read stops the start, an address in use does not.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "DeduFixture.h"
#include "Files.h"
#include "ImuCheck.h"
#include "ImuRecords.h"
#include "Polling.h"
#include "RecordStream.h"
#include "RunProgram.h"
#include "TcpLoopback.h"

using testsupport::HttpAnswer;
using testsupport::ListLogFiles;
using testsupport::LogFileBytes;
using testsupport::ParseHttpAnswer;
using testsupport::ReadFile;
using testsupport::TcpExchange;
using testsupport::WaitFor;

namespace {

// Every sample of a page as "name{label="value",...} value", labels sorted, one a line.
constexpr const char* kParser = R"(import sys
from prometheus_client.parser import text_string_to_metric_families
for family in text_string_to_metric_families(open(sys.argv[1]).read()):
    for sample in family.samples:
        labels = ",".join('%s="%s"' % item for item in sorted(sample.labels.items()))
        print("%s{%s} %r" % (sample.name, labels, sample.value))
)";

// "Connection: close" makes the server end the connection after its answer, so the whole answer is
// what arrives before the close.
constexpr const char* kGet = "GET /metrics HTTP/1.1\r\nHost: dedu\r\nConnection: close\r\n\r\n";

// Sizes from 60 to 559 bytes.
std::size_t RecordSize(uint64_t sequence) {
    // Deterministic, so sender and checks agree: sequence 1 gives 7919 % 500 = 419, so 479 bytes,
    // and sequence 2 gives 15838 % 500 = 338, so 398 bytes.
    return 60 + sequence * 7919u % 500u;
}

using Samples = std::map<std::string, double>;

// The machine's states as the page numbers them.
constexpr double kWaitLogging = 3;
constexpr double kActiveLogging = 5;

// A sample's value; -1 (no metric has it) when the page lacks it.
double Value(const Samples& samples, const std::string& key) {
    // Returning -1 for an absent sample means a missing counter never equals an expected count in
    // the ScrapeUntil predicates.
    const auto found = samples.find(key);
    return found != samples.end() ? found->second : -1;
}

class MetricsTest : public DeduTest {
  protected:
    void SetUp() override {
        // Each test gets a free port for the page; an ASSERT failure in SetUp stops the test
        // before its body runs.
        port_ = testsupport::FreeTcpPort();
        ASSERT_NE(port_, 0);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // The page as the reference parser reads it; nothing when it was not served (or refused
    // for the request rate) or the parser refused it.
    std::optional<Samples> Scrape() {
        // Any status other than 200, including 503 when requests come too fast, gives no page, so
        // ScrapeUntil simply tries again.
        const HttpAnswer answer = ParseHttpAnswer(TcpExchange(port_, kGet));
        if (answer.status != 200)
            return std::nullopt;
        // This is the Content-Type of the Prometheus text format 0.0.4.
        EXPECT_NE(answer.head.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8"),
                  std::string::npos)
            << answer.head;
        // The parser reads its input from the file named in argv[1], so the body is written to
        // disk first.
        const std::string page = Path("page.txt");
        EXPECT_TRUE(testsupport::WriteFile(page, answer.body));
        const testsupport::ProgramRun parsed =
            testsupport::RunProgram("/usr/bin/python3", {"-c", kParser, page});
        EXPECT_EQ(parsed.exitCode, 0) << parsed.output << "\n" << answer.body;
        if (parsed.exitCode != 0)
            return std::nullopt;
        Samples samples;
        // Each output line is split at its last space: the key is everything before it, and strtod
        // reads the value that %r printed, such as "107.0". The trailing newline ends the loop
        // because at then equals the size.
        for (std::size_t at = 0; at < parsed.output.size();) {
            const std::size_t end = parsed.output.find('\n', at);
            const std::string line = parsed.output.substr(at, end - at);
            const std::size_t space = line.rfind(' ');
            samples[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
            at = end == std::string::npos ? parsed.output.size() : end + 1;
        }
        return samples;
    }
    // Scrapes until `holds` is true of the page.
    Samples ScrapeUntil(const std::function<bool(const Samples&)>& holds) {
        // On timeout, the failure shows the last page or "no page", and the function returns that
        // page, or an empty map, so later EXPECTs report the wrong values.
        std::optional<Samples> samples;
        EXPECT_TRUE(WaitFor(
            [&] {
                samples = Scrape();
                return samples.has_value() && holds(*samples);
            },
            kTimeout))
            << (samples.has_value() ? ::testing::PrintToString(*samples) : "no page") << "\n"
            << TraceTail();
        return samples.value_or(Samples{});
    }

    // Sends `count` records from the test's socket and waits until their bytes are in the
    // log files of `dir`.
    void Record(const std::string& dir, uint64_t first, uint64_t count) {
        // sentBytes_ keeps growing across calls, so the wait compares the running total with the
        // bytes in all files of dir.
        for (uint64_t i = first; i < first + count; ++i) {
            ASSERT_TRUE(socket_.Send(dataPort_, testsupport::ImuDatagram(i, RecordSize(i))));
            sentBytes_ += RecordSize(i);
        }
        ASSERT_TRUE(WaitFor([&] { return LogFileBytes(dir) == sentBytes_; }, kTimeout))
            << LogFileBytes(dir) << " of " << sentBytes_ << "\n"
            << TraceTail();
    }

    // The metrics port; a test may replace it before launch, as the address-in-use test does with
    // a port already held.
    uint16_t port_ = 0;
    uint64_t sentBytes_ = 0;
    testsupport::LoopbackSocket socket_;
};

// One datagram from 127.0.0.2 to the data port.
bool SendFromSecondLoopback(uint16_t port, const std::string& bytes) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool sent =
        fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0)
        close(fd);
    return sent;
}

TEST_F(MetricsTest, TheNumbersAreThoseSentAndWritten) {
    const std::string dir = Path("metered");
    MakeSuite();
    // The launch time in seconds since the epoch, as a double, matches the unit of
    // deduzodad_start_time_seconds.
    const double launched =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    LaunchReady({{"DEDUZODAD_METRICS", Address()}, {"DEDUZODAD_IMU_FROM", "127.0.0.1"}});

    // Before any datagram: no age of the last one, nothing open, waiting for a start.
    Samples page = ScrapeUntil([](const Samples&) { return true; });
    EXPECT_EQ(page.count("deduzodad_last_datagram_age_seconds{}"), 0u);
    EXPECT_EQ(page["deduzodad_datagrams_received_total{}"], 0);
    EXPECT_EQ(page["deduzodad_file_open{}"], 0);
    EXPECT_EQ(page["deduzodad_state_code{}"], kWaitLogging);
    EXPECT_EQ(page["deduzodad_state{state=\"WAIT_LOGGING\"}"], 1);
    EXPECT_GT(page["deduzodad_receive_buffer_bytes{}"], 0);
    EXPECT_EQ(page.count("deduzodad_build_info{version=\"" DEDU_PROJECT_VERSION "\"}"), 1u)
        << ::testing::PrintToString(page);
    const double started = page["deduzodad_start_time_seconds{}"];
    // The start time must fall between one second before the launch and the launch plus the
    // timeout.
    EXPECT_GE(started, launched - 1);
    EXPECT_LE(started, launched + kTimeout.count());

    StartLogging(dir, "first.imu", "10");
    // 60 records, then 7 foreign datagrams, then 40 records: received is 107, and written is 100.
    Record(dir, 0, 60);
    for (int i = 0; i < 7; ++i)
        ASSERT_TRUE(SendFromSecondLoopback(dataPort_, "FOREIGN"));
    StartLogging(dir, "second.imu", "10");  // a new start while logging: a second file
    Record(dir, 60, 40);

    page = ScrapeUntil([](const Samples& samples) {
        return Value(samples, "deduzodad_datagrams_received_total{}") == 107 &&
               Value(samples, "deduzodad_datagrams_written_total{}") == 100;
    });
    // Written bytes must agree both with the files on disk and with the sizes sent.
    EXPECT_EQ(page["deduzodad_written_bytes_total{}"], LogFileBytes(dir));
    EXPECT_EQ(page["deduzodad_written_bytes_total{}"], sentBytes_);
    EXPECT_EQ(page["deduzodad_files_opened_total{}"], ListLogFiles(dir).size());
    EXPECT_EQ(page["deduzodad_files_opened_total{}"], 2);
    EXPECT_EQ(page["deduzodad_datagrams_lost_total{cause=\"ignored_source\"}"], 7);
    for (const char* cause : {"queue_limit", "kernel", "no_memory", "write_failed"})
        EXPECT_EQ(page[std::string("deduzodad_datagrams_lost_total{cause=\"") + cause + "\"}"], 0)
            << cause;
    EXPECT_EQ(page["deduzodad_write_failures_total{}"], 0);
    // Each StartLogging counts as one command, so two here and three after StopLogging.
    EXPECT_EQ(page["deduzodad_commands_received_total{}"], 2);
    EXPECT_EQ(page["deduzodad_commands_ignored_total{}"], 0);
    EXPECT_EQ(page["deduzodad_file_open{}"], 1);
    // The size reported is that of the currently open file, second.imu, not of all files.
    EXPECT_EQ(page["deduzodad_file_size_bytes{}"], ReadFile(dir + "/second.imu").size());
    EXPECT_EQ(page["deduzodad_state_code{}"], kActiveLogging);
    EXPECT_EQ(page["deduzodad_state{state=\"ACTIVE_LOGGING\"}"], 1);
    EXPECT_EQ(page["deduzodad_state{state=\"WAIT_LOGGING\"}"], 0);
    ASSERT_EQ(page.count("deduzodad_last_datagram_age_seconds{}"), 1u);
    EXPECT_GE(page["deduzodad_last_datagram_age_seconds{}"], 0);
    // A second scrape reports the same start time.
    EXPECT_EQ(page["deduzodad_start_time_seconds{}"], started);

    StopLogging();
    page = ScrapeUntil(
        [](const Samples& samples) { return Value(samples, "deduzodad_file_open{}") == 0; });
    EXPECT_EQ(page["deduzodad_file_size_bytes{}"], 0);
    EXPECT_EQ(page["deduzodad_state_code{}"], kWaitLogging);
    EXPECT_EQ(page["deduzodad_commands_received_total{}"], 3);
    Terminate();
}

TEST_F(MetricsTest, AFloodOfRequestsAndMalformedOnesLeaveTheRecordingWhole) {
    const std::string dir = Path("flooded");
    MakeSuite();
    LaunchReady({{"DEDUZODAD_METRICS", Address()}});
    StartLogging(dir, "flood.imu", "10");

    // Records keep arriving during the flood; the stream is built with the data port, first
    // sequence 0, a 500 µs period and RecordSize.
    RecordStream records(dataPort_, 0, std::chrono::microseconds(500), RecordSize);
    std::atomic<int> pages{0};
    std::atomic<int> refused{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> scrapers;
    // 4 threads each make 500 requests, 2000 in all; each answer is counted as a page (200), a
    // refusal (503), or unexpected.
    for (int thread = 0; thread < 4; ++thread) {
        scrapers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                const int status = ParseHttpAnswer(TcpExchange(port_, kGet)).status;
                ++(status == 200 ? pages : status == 503 ? refused : unexpected);
            }
        });
    }
    const struct {
        const char* what;
        std::string request;
        int status;
    } malformed[] = {
        {"garbage", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11), 400},
        {"header too large",
         "GET /metrics HTTP/1.1\r\nCookie: " + std::string(20000, 'c') + "\r\n\r\n", 431},
        {"POST", "POST /metrics HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd", 400},
        {"another path", "GET /other HTTP/1.1\r\nConnection: close\r\n\r\n", 404},
        {"cut short", "GET /metr", 400},
    };
    // 20 rounds of the 5 malformed requests run while the scrapers are busy.
    for (int round = 0; round < 20; ++round) {
        for (const auto& m : malformed) {
            const int status = ParseHttpAnswer(TcpExchange(port_, m.request)).status;
            // Past the request rate the answer to a well-formed request may be 503 instead.
            EXPECT_TRUE(status == m.status || (status == 503 && m.status == 404))
                << m.what << ": " << status;
        }
    }
    for (std::thread& scraper : scrapers)
        scraper.join();
    records.Stop();
    // Next after Stop is taken as the number of records sent, and it is the count checked below.
    const uint64_t sent = records.Next();
    EXPECT_EQ(unexpected, 0);
    // Every one of the 2000 requests was answered 200 or 503, and at least one page was served.
    EXPECT_EQ(pages + refused, 2000);
    EXPECT_GT(pages, 0);

    // The wait ends once every record sent is written; then no cause may show a loss.
    Samples page = ScrapeUntil([&](const Samples& samples) {
        return Value(samples, "deduzodad_datagrams_written_total{}") == sent;
    });
    EXPECT_EQ(page["deduzodad_datagrams_received_total{}"], sent);
    for (const char* cause :
         {"queue_limit", "kernel", "no_memory", "ignored_source", "write_failed"})
        EXPECT_EQ(page[std::string("deduzodad_datagrams_lost_total{cause=\"") + cause + "\"}"], 0)
            << cause;
    StopLogging();
    EXPECT_EQ(page["deduzodad_written_bytes_total{}"], LogFileBytes(dir));
    // imu-check confirms that every record is present, whole and in order.
    const testsupport::ImuCheckReport check =
        testsupport::ImuCheck({"--expect", std::to_string(sent), dir});
    EXPECT_EQ(check.exitCode, 0) << ::testing::PrintToString(check);
    Terminate();
}

TEST_F(MetricsTest, AnAddressInUseIsToldAndTheProcessRecordsWithoutIt) {
    // holder keeps the port in use, so the process cannot listen on it.
    testsupport::TcpListener holder;
    ASSERT_NE(holder.Port(), 0);
    port_ = holder.Port();
    const std::string dir = Path("unmetered");
    MakeSuite();
    LaunchReady({{"DEDUZODAD_METRICS", Address()}});
    // The message ends with ": " followed by the system's reason, so only this prefix is searched.
    const std::string error = "ERROR: metrics not served: cannot listen on " + Address() + ": ";
    ASSERT_TRUE(WaitTrace(error)) << Trace();
    StartLogging(dir, "plain.imu", "10");
    Record(dir, 0, 20);
    StopLogging();
    // Terminating first puts the whole trace in place before the counts.
    Terminate();
    EXPECT_EQ(TraceCount(error), 1u) << "told once, though the trace echoes to standard error";
    EXPECT_EQ(TraceCount("Metrics on http://"), 0u);
    // Logging worked without the page: all 20 records are in the files.
    EXPECT_EQ(testsupport::ImuCheck({"--expect", "20", dir}).exitCode, 0);
}

class MetricsBadValueTest : public DeduTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MetricsBadValueTest, ALaunchWithAnUnreadableAddressStopsWithTheError) {
    MakeSuite();
    // Launch, not LaunchReady, because the process is expected to exit instead of becoming ready.
    Launch({"-debug", "31"}, {{"DEDUZODAD_METRICS", GetParam()}});
    const std::optional<int> status = process_.WaitExit(kTimeout);
    ASSERT_TRUE(status.has_value()) << Trace();
    // The exit status must be 2, from a normal exit and not a signal.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << *status;
    EXPECT_NE(Trace().find(std::string("ERROR: DEDUZODAD_METRICS: \"") + GetParam() + "\""),
              std::string::npos)
        << Trace();
    // No InitJob means the process stopped before its start work.
    EXPECT_EQ(TraceCount("Job: InitJob"), 0u) << "started without the page it was asked for";
}

// Each value is refused: a port without a host, a host name instead of an address, and port 0.
INSTANTIATE_TEST_SUITE_P(Values, MetricsBadValueTest,
                         ::testing::Values("9464", "localhost:9464", "127.0.0.1:0"),
                         [](const auto& testCase) {
                             // The test name is chosen by the value's index.
                             return std::string(testCase.index == 0   ? "portOnly"
                                                : testCase.index == 1 ? "hostName"
                                                                      : "portZero");
                         });

}  // namespace
