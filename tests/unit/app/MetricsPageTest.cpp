// The metrics page: its exact text for a known snapshot, the samples left out while their value
// is not known, and each counter read into the metric that names it.
#include <gtest/gtest.h>

#include <string>

#include "app/IMUControl.h"
#include "app/MetricsPage.h"

namespace {

// Start time in nanoseconds with a quarter-second part, so the page's three-decimal start time
// must read 1700000000.250; a conversion that dropped the fraction would show as .000.
constexpr int64_t kStartNs = 1700000000250000000;  // 2023-11-14T22:13:20.25Z

// Gives each counter its own nonzero value, so a field that is missing from the page or swapped
// with another changes the exact text compared in the first test.
MetricsSnapshot KnownSnapshot() {
    MetricsSnapshot s;
    s.datagramsReceived = 1011;
    s.datagramsWritten = 990;
    s.lostQueueLimit = 3;
    s.lostKernel = 5;
    s.lostNoMemory = 1;
    s.ignoredDatagrams = 7;
    s.writeFailures = 2;
    s.commandsReceived = 12;
    s.ignoredCommands = 4;
    s.bytesWritten = 198000;
    s.filesOpened = 6;
    s.fileBytes = 40000;
    s.fileOpen = true;
    // The LL suffix keeps 3600 * 1000000000 in 64 bits; as plain int the product (3.6e12) would
    // overflow. nowNs is therefore one hour after startNs.
    s.nowNs = kStartNs + 3600 * 1000000000LL;
    // The age is (nowNs - lastDatagramNs) / 1e9 = 2.5 s, which the page prints with three decimals
    // as 2.500.
    s.lastDatagramNs = s.nowNs - 2500000000;  // 2.5 s before the snapshot
    s.receiveBufferBytes = 33554432;
    // Five billion is above the 32-bit unsigned range (about 4.29e9), so the page printing it
    // whole shows that the value is carried and formatted in 64 bits.
    s.diskFreeBytes = 5000000000;
    s.diskFullSeconds = 86400;
    // ACTIVE_LOGGING must render as state_code 5 and as the one state label set to 1, matching the
    // numbering in the HELP text.
    s.state = ACTIVE_LOGGING;
    s.version = "1.2.3";
    s.startNs = kStartNs;
    return s;
}

// Compares the whole page byte for byte: the order of metrics, the HELP and TYPE lines, the order
// of the lost causes and the final newline are all fixed. Any change to a wording or an order has
// to be made here too.
TEST(MetricsPage, KnownSnapshotGivesThePage) {
    EXPECT_EQ(
        RenderMetricsPage(KnownSnapshot()),
        R"(# HELP deduzodad_datagrams_received_total IMU datagrams taken from the data socket, from any sender.
# TYPE deduzodad_datagrams_received_total counter
deduzodad_datagrams_received_total 1011
# HELP deduzodad_datagrams_written_total IMU datagrams written to log files.
# TYPE deduzodad_datagrams_written_total counter
deduzodad_datagrams_written_total 990
# HELP deduzodad_commands_received_total Command datagrams taken from the command socket, from any sender.
# TYPE deduzodad_commands_received_total counter
deduzodad_commands_received_total 12
# HELP deduzodad_commands_ignored_total Command datagrams from senders the command filter keeps out.
# TYPE deduzodad_commands_ignored_total counter
deduzodad_commands_ignored_total 4
# HELP deduzodad_written_bytes_total Bytes of IMU datagrams written to log files.
# TYPE deduzodad_written_bytes_total counter
deduzodad_written_bytes_total 198000
# HELP deduzodad_files_opened_total Log files opened.
# TYPE deduzodad_files_opened_total counter
deduzodad_files_opened_total 6
# HELP deduzodad_write_failures_total IMU datagrams whose write to the log file failed.
# TYPE deduzodad_write_failures_total counter
deduzodad_write_failures_total 2
# HELP deduzodad_datagrams_lost_total IMU datagrams received or sent to the process but not written, by cause.
# TYPE deduzodad_datagrams_lost_total counter
deduzodad_datagrams_lost_total{cause="queue_limit"} 3
deduzodad_datagrams_lost_total{cause="kernel"} 5
deduzodad_datagrams_lost_total{cause="no_memory"} 1
deduzodad_datagrams_lost_total{cause="ignored_source"} 7
deduzodad_datagrams_lost_total{cause="write_failed"} 2
# HELP deduzodad_file_open 1 while a log file is open, else 0.
# TYPE deduzodad_file_open gauge
deduzodad_file_open 1
# HELP deduzodad_file_size_bytes Size of the log file being written; 0 with none open.
# TYPE deduzodad_file_size_bytes gauge
deduzodad_file_size_bytes 40000
# HELP deduzodad_last_datagram_age_seconds Seconds since the last IMU datagram was received.
# TYPE deduzodad_last_datagram_age_seconds gauge
deduzodad_last_datagram_age_seconds 2.500
# HELP deduzodad_receive_buffer_bytes Receive buffer of the data socket, in effect.
# TYPE deduzodad_receive_buffer_bytes gauge
deduzodad_receive_buffer_bytes 33554432
# HELP deduzodad_disk_free_bytes Free bytes on the disk of the log files.
# TYPE deduzodad_disk_free_bytes gauge
deduzodad_disk_free_bytes 5000000000
# HELP deduzodad_disk_full_forecast_seconds Seconds until the disk of the log files is full, at the present write rate.
# TYPE deduzodad_disk_full_forecast_seconds gauge
deduzodad_disk_full_forecast_seconds 86400
# HELP deduzodad_state_code State of the machine: 1 IDLE, 2 DBINIT, 3 WAIT_LOGGING, 4 PREP_LOGGING, 5 ACTIVE_LOGGING, 6 DBERROR.
# TYPE deduzodad_state_code gauge
deduzodad_state_code 5
# HELP deduzodad_state 1 for the state the machine is in, 0 for the others.
# TYPE deduzodad_state gauge
deduzodad_state{state="IDLE"} 0
deduzodad_state{state="DBINIT"} 0
deduzodad_state{state="WAIT_LOGGING"} 0
deduzodad_state{state="PREP_LOGGING"} 0
deduzodad_state{state="ACTIVE_LOGGING"} 1
deduzodad_state{state="DBERROR"} 0
# HELP deduzodad_build_info The version of the program; always 1.
# TYPE deduzodad_build_info gauge
deduzodad_build_info{version="1.2.3"} 1
# HELP deduzodad_start_time_seconds When the process started, seconds since 1970 UTC.
# TYPE deduzodad_start_time_seconds gauge
deduzodad_start_time_seconds 1700000000.250
)");
}

// Each unknown value has its own marker: 0 for lastDatagramNs and receiveBufferBytes, -1 for the
// two disk values. The expected page drops those samples entirely rather than printing a made-up
// number.
TEST(MetricsPage, ValuesNotKnownAreLeftOutNotInvented) {
    MetricsSnapshot s = KnownSnapshot();
    s.lastDatagramNs = 0;  // no datagram yet
    s.receiveBufferBytes = 0;
    s.diskFreeBytes = -1;
    s.diskFullSeconds = -1;
    const std::string page = RenderMetricsPage(s);
    // Searching for "NaN" and "-1" anywhere on the page also catches a marker leaking into another
    // line or an age computed from no datagram.
    for (const char* absent :
         {"deduzodad_last_datagram_age_seconds", "deduzodad_receive_buffer_bytes",
          "deduzodad_disk_free_bytes", "deduzodad_disk_full_forecast_seconds", "NaN", "-1"})
        EXPECT_EQ(page.find(absent), std::string::npos) << absent << "\n" << page;
    // Known again, each comes back on its own.
    s.diskFreeBytes = 0;  // a full disk is known, not unknown
    // The newline on each side anchors the match to a whole sample line, so a longer value such as
    // 0123 cannot match.
    EXPECT_NE(RenderMetricsPage(s).find("\ndeduzodad_disk_free_bytes 0\n"), std::string::npos);
    // A clock stepped back gives no negative age.
    s.lastDatagramNs = s.nowNs + 1000000000;
    // With the last datagram 1 s after nowNs, the raw age would be -1.000. The expected sample is
    // 0.000, which also shows that a nonzero lastDatagramNs brings the age line back.
    EXPECT_NE(RenderMetricsPage(s).find("\ndeduzodad_last_datagram_age_seconds 0.000\n"),
              std::string::npos);
}

TEST(MetricsPage, LabelValuesAreEscaped) {
    MetricsSnapshot s = KnownSnapshot();
    s.version = "1.0 \"rc\" \\ x\ny";
    EXPECT_NE(RenderMetricsPage(s).find(
                  "\ndeduzodad_build_info{version=\"1.0 \\\"rc\\\" \\\\ x\\ny\"} 1\n"),
              std::string::npos)
        << RenderMetricsPage(s);
}

// Follows the real path from ImuCounters through TakeMetricsSnapshot to the page, so a counter
// copied into the wrong snapshot field shows up as a wrong number on a named line.
TEST(MetricsPage, EachCounterIsReadIntoItsOwnMetric) {
    ImuCounters counters;
    // Distinct values, so that two counters read into each other's place show.
    counters.datagramsReceived = 101;
    counters.ignoredDatagrams = 102;
    counters.lostQueueLimit = 103;
    counters.lostNoMemory = 104;
    counters.lostKernel = 105;
    counters.commandsReceived = 106;
    counters.ignoredCommands = 107;
    // Nonzero so the age sample appears (0 means none yet). Its value depends on the clock, so the
    // last check looks only for its presence.
    counters.lastDatagramNs = 1;
    counters.receiveBufferBytes = 108;
    counters.datagramsWritten = 109;
    counters.bytesWritten = 110;
    counters.filesOpened = 111;
    // writeFailures feeds two samples: write_failures_total and the write_failed cause of lost
    // datagrams, both expected as 112.
    counters.writeFailures = 112;
    counters.fileBytes = 113;
    counters.fileOpen = true;
    counters.diskFreeBytes = 114;
    counters.diskFullSeconds = 115;
    // nowNs comes from the clock and version from the program, not from the counters, so only
    // nowNs > kStartNs and a non-empty version are checked. DBERROR must become state code 6.
    const MetricsSnapshot snapshot = TakeMetricsSnapshot(counters, DBERROR, kStartNs);
    EXPECT_GT(snapshot.nowNs, kStartNs);
    EXPECT_FALSE(snapshot.version.empty());
    const std::string page = RenderMetricsPage(snapshot);
    for (const char* line : {
             "deduzodad_datagrams_received_total 101",
             "deduzodad_datagrams_lost_total{cause=\"ignored_source\"} 102",
             "deduzodad_datagrams_lost_total{cause=\"queue_limit\"} 103",
             "deduzodad_datagrams_lost_total{cause=\"no_memory\"} 104",
             "deduzodad_datagrams_lost_total{cause=\"kernel\"} 105",
             "deduzodad_commands_received_total 106",
             "deduzodad_commands_ignored_total 107",
             "deduzodad_receive_buffer_bytes 108",
             "deduzodad_datagrams_written_total 109",
             "deduzodad_written_bytes_total 110",
             "deduzodad_files_opened_total 111",
             "deduzodad_write_failures_total 112",
             "deduzodad_datagrams_lost_total{cause=\"write_failed\"} 112",
             "deduzodad_file_size_bytes 113",
             "deduzodad_file_open 1",
             "deduzodad_disk_free_bytes 114",
             "deduzodad_disk_full_forecast_seconds 115",
             "deduzodad_state_code 6",
             "deduzodad_state{state=\"DBERROR\"} 1",
             "deduzodad_start_time_seconds 1700000000.250",
         })
        EXPECT_NE(page.find(std::string("\n") + line + "\n"), std::string::npos) << line << "\n"
                                                                                 << page;
    EXPECT_NE(page.find("\ndeduzodad_last_datagram_age_seconds "), std::string::npos);
}

}  // namespace
