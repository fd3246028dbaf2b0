// The metrics page: the families in one table each by kind, the page written from them.
#include "app/MetricsPage.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "app/IMUControl.h"
#include "platform/Clock.h"

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

// The pointer to member lets one loop read each snapshot field, and each entry becomes a counter
// family of its own with one unlabelled sample.
struct Counter {
    const char* name;
    const char* help;
    uint64_t MetricsSnapshot::*value;
};

// Each entry is one sample of the shared family deduzodad_datagrams_lost_total, labelled by cause.
// write_failed reads the same field as deduzodad_write_failures_total.
struct Loss {
    const char* cause;
    uint64_t MetricsSnapshot::*value;
};

struct State {
    ImuState state;
    const char* name;
};

// clang-format off
constexpr Counter kCounters[] = {
    {"deduzodad_datagrams_received_total", "IMU datagrams taken from the data socket, from any sender.",       &MetricsSnapshot::datagramsReceived},
    {"deduzodad_datagrams_written_total",  "IMU datagrams written to log files.",                               &MetricsSnapshot::datagramsWritten},
    {"deduzodad_commands_received_total",  "Command datagrams taken from the command socket, from any sender.", &MetricsSnapshot::commandsReceived},
    {"deduzodad_commands_ignored_total",   "Command datagrams from senders the command filter keeps out.",     &MetricsSnapshot::ignoredCommands},
    {"deduzodad_written_bytes_total",      "Bytes of IMU datagrams written to log files.",                      &MetricsSnapshot::bytesWritten},
    {"deduzodad_files_opened_total",       "Log files opened.",                                                 &MetricsSnapshot::filesOpened},
    {"deduzodad_write_failures_total",     "IMU datagrams whose write to the log file failed.",                 &MetricsSnapshot::writeFailures},
};

constexpr Loss kLosses[] = {
    {"queue_limit",    &MetricsSnapshot::lostQueueLimit},
    {"kernel",         &MetricsSnapshot::lostKernel},
    {"no_memory",      &MetricsSnapshot::lostNoMemory},
    {"ignored_source", &MetricsSnapshot::ignoredDatagrams},
    {"write_failed",   &MetricsSnapshot::writeFailures},
};

// Each entry gives one sample of deduzodad_state. A state code absent from this table yields a
// page on which every one of these samples is 0.
constexpr State kStates[] = {
    {IDLE,           "IDLE"},
    {DBINIT,         "DBINIT"},
    {WAIT_LOGGING,   "WAIT_LOGGING"},
    {PREP_LOGGING,   "PREP_LOGGING"},
    {ACTIVE_LOGGING, "ACTIVE_LOGGING"},
    {DBERROR,        "DBERROR"},
};
// clang-format on

// A label value with backslash, double quote and line feed escaped, as the format asks.
std::string LabelValue(const std::string& text) {
    // Example: the input a"b followed by a line feed becomes a\"b\n, where \n is a backslash and
    // the letter n.
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return escaped;
}

// Nanoseconds as seconds with three decimals, without going through a double.
std::string Seconds(int64_t ns) {
    // The nanoseconds are truncated to whole milliseconds. Then ms / 1000 gives the seconds and ms
    // % 1000 gives three zero-padded decimals: 2005999999 ns is 2005 ms, printed as "2.005".
    // Thirty-two bytes hold any int64 in this form.
    char text[32];
    const int64_t ms = ns / 1000000;
    std::snprintf(text, sizeof text, "%" PRId64 ".%03" PRId64, ms / 1000, ms % 1000);
    return text;
}

// PageWriter collects the page text. Family writes the HELP and TYPE lines, which the format wants
// once per metric name, and these must come before that name's samples.
class PageWriter {
  public:
    void Family(const char* name, const char* type, const char* help) {
        page_ +=
            std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // With no labels there are no braces, giving lines such as "deduzodad_files_opened_total 3".
    void Sample(const char* name, const std::string& labels, const std::string& value) {
        page_ += name;
        if (!labels.empty())
            page_ += "{" + labels + "}";
        page_ += " " + value + "\n";
    }
    // Gauge is for families that have exactly one unlabelled sample.
    void Gauge(const char* name, const char* help, const std::string& value) {
        Family(name, "gauge", help);
        Sample(name, "", value);
    }
    // Take moves the text out, so the writer is left empty.
    std::string Take() { return std::move(page_); }

  private:
    std::string page_;
};

}  // namespace

MetricsSnapshot TakeMetricsSnapshot(const ImuCounters& counters, int32_t state, int64_t startNs) {
    // Each counter is read atomically but with no ordering between the reads. The numbers are not
    // taken at one instant, so related counters can come from slightly different moments.
    const auto read = [](const auto& atomic) { return atomic.load(std::memory_order_relaxed); };
    MetricsSnapshot snapshot;
    snapshot.datagramsReceived = read(counters.datagramsReceived);
    snapshot.datagramsWritten = read(counters.datagramsWritten);
    snapshot.lostQueueLimit = read(counters.lostQueueLimit);
    snapshot.lostKernel = read(counters.lostKernel);
    snapshot.lostNoMemory = read(counters.lostNoMemory);
    snapshot.ignoredDatagrams = read(counters.ignoredDatagrams);
    snapshot.writeFailures = read(counters.writeFailures);
    snapshot.commandsReceived = read(counters.commandsReceived);
    snapshot.ignoredCommands = read(counters.ignoredCommands);
    snapshot.bytesWritten = read(counters.bytesWritten);
    snapshot.filesOpened = read(counters.filesOpened);
    snapshot.fileBytes = read(counters.fileBytes);
    snapshot.fileOpen = read(counters.fileOpen);
    snapshot.lastDatagramNs = read(counters.lastDatagramNs);
    snapshot.receiveBufferBytes = read(counters.receiveBufferBytes);
    snapshot.diskFreeBytes = read(counters.diskFreeBytes);
    snapshot.diskFullSeconds = read(counters.diskFullSeconds);
    snapshot.state = state;
    snapshot.version = DEDU_VERSION;
    snapshot.startNs = startNs;
    const timespec now = platform::WallClockNow();
    // Example: tv_sec 2 and tv_nsec 5 give 2000000005 ns.
    snapshot.nowNs = static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
    return snapshot;
}

std::string RenderMetricsPage(const MetricsSnapshot& s) {
    PageWriter page;
    for (const Counter& counter : kCounters) {
        page.Family(counter.name, "counter", counter.help);
        page.Sample(counter.name, "", std::to_string(s.*counter.value));
    }
    // One HELP and TYPE pair covers all the loss samples that the loop below writes under this
    // single name.
    page.Family("deduzodad_datagrams_lost_total", "counter",
                "IMU datagrams received or sent to the process but not written, by cause.");
    for (const Loss& loss : kLosses) {
        page.Sample("deduzodad_datagrams_lost_total", std::string("cause=\"") + loss.cause + "\"",
                    std::to_string(s.*loss.value));
    }

    page.Gauge("deduzodad_file_open", "1 while a log file is open, else 0.",
               s.fileOpen ? "1" : "0");
    page.Gauge("deduzodad_file_size_bytes", "Size of the log file being written; 0 with none open.",
               std::to_string(s.fileBytes));
    // Before the first datagram there is no age to give.
    if (s.lastDatagramNs != 0) {
        page.Gauge("deduzodad_last_datagram_age_seconds",
                   "Seconds since the last IMU datagram was received.",
                   Seconds(std::max<int64_t>(0, s.nowNs - s.lastDatagramNs)));
    }
    // A buffer size of 0 means not known yet, so the sample is omitted rather than shown as zero.
    if (s.receiveBufferBytes > 0) {
        page.Gauge("deduzodad_receive_buffer_bytes",
                   "Receive buffer of the data socket, in effect.",
                   std::to_string(s.receiveBufferBytes));
    }
    // The -1 sentinels for the disk values mean not known, and these gauges are omitted then. 0 is
    // a real value and is printed.
    if (s.diskFreeBytes >= 0) {
        page.Gauge("deduzodad_disk_free_bytes", "Free bytes on the disk of the log files.",
                   std::to_string(s.diskFreeBytes));
    }
    if (s.diskFullSeconds >= 0) {
        page.Gauge("deduzodad_disk_full_forecast_seconds",
                   "Seconds until the disk of the log files is full, at the present write rate.",
                   std::to_string(s.diskFullSeconds));
    }

    // The raw code is printed as it is; the mapping appears only in the help text.
    page.Gauge("deduzodad_state_code",
               "State of the machine: 1 IDLE, 2 DBINIT, 3 WAIT_LOGGING, 4 PREP_LOGGING, "
               "5 ACTIVE_LOGGING, 6 DBERROR.",
               std::to_string(s.state));
    // One-hot family: the loop gives 1 to the entry equal to s.state and 0 to the rest.
    page.Family("deduzodad_state", "gauge", "1 for the state the machine is in, 0 for the others.");
    for (const State& state : kStates) {
        page.Sample("deduzodad_state", std::string("state=\"") + state.name + "\"",
                    state.state == s.state ? "1" : "0");
    }
    page.Family("deduzodad_build_info", "gauge", "The version of the program; always 1.");
    // The value is fixed at 1; the version travels in the label, escaped.
    page.Sample("deduzodad_build_info", "version=\"" + LabelValue(s.version) + "\"", "1");
    page.Gauge("deduzodad_start_time_seconds", "When the process started, seconds since 1970 UTC.",
               Seconds(s.startNs));
    return page.Take();
}
