// imu-export run as a program, its pcap read back with tshark: one IPv4/UDP packet per datagram
// from the recorded sender to the data port, checksums valid, payloads byte for byte, receive
// times to the nanosecond; and what it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files.h"
#include "RecordingFiles.h"
#include "RunProgram.h"
#include "TempDir.h"

namespace {

using testsupport::ShellQuote;
using tooltest::Datagram;

bool HaveTshark() {
    return testsupport::RunShell("command -v tshark >/dev/null").exitCode == 0;
}

std::string Hex(const std::string& bytes) {
    std::string hex;
    char digits[3];
    for (const char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        hex += digits;
    }
    return hex;
}

std::string Epoch(int64_t ns) {
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%09lld", static_cast<long long>(ns / 1000000000),
                  static_cast<long long>(ns % 1000000000));
    return text;
}

// The lines tshark prints for `pcap`: time, source, destination, ports, checksum verdicts
// (1 = good) and the payload in hex. The data port is decoded as plain data whatever it is.
std::vector<std::string> TsharkLines(const std::string& pcap) {
    const auto run = testsupport::RunShell(
        "tshark -r " + ShellQuote(pcap) +
        " -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE -d udp.port==" +
        std::to_string(tooltest::kDataPort) +
        ",data -T fields -e frame.time_epoch -e ip.src -e ip.dst -e udp.srcport -e udp.dstport "
        "-e ip.checksum.status -e udp.checksum.status -e data.data 2>/dev/null");
    EXPECT_EQ(run.exitCode, 0);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < run.output.size();) {
        const std::size_t end = run.output.find('\n', at);
        lines.push_back(run.output.substr(at, end - at));
        at = end == std::string::npos ? run.output.size() : end + 1;
    }
    return lines;
}

TEST(ImuExport, PcapReadsBackWithTshark) {
    if (!HaveTshark())
        GTEST_SKIP() << "tshark is not installed (scripts/install-deps installs it)";
    const testsupport::TempDir dir("dedu-export");
    // Odd and even lengths (the checksum's last byte), the largest payload IPv4/UDP carries,
    // two senders, sub-microsecond receive times, a repaired record without time, two files.
    std::vector<Datagram> first = tooltest::Uniform(3, 41, 7);
    first[0].receiveNs += 123;
    first[1].bytes = std::string(65507, '\x5A');
    first[2].senderAddress[0] = 10;
    first[2].senderAddress[1] = 1;
    first[2].senderAddress[2] = 2;
    first[2].senderAddress[3] = 3;
    first[2].senderPort = 40000;
    std::vector<Datagram> second = tooltest::Uniform(2, 1, 1, 900);
    second[1].receiveNs = 0;
    ASSERT_TRUE(tooltest::WriteRecording(dir.File("IMU20261212_143348.imu"), first));
    ASSERT_TRUE(tooltest::WriteRecording(dir.File("IMU20261212_143349.imu"), second));

    const std::string pcap = dir.File("out.pcap");
    const auto run = testsupport::RunProgram(
        IMU_EXPORT_PATH, {"--pcap", pcap, "--dst-ip", "192.168.7.9", dir.path()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("wrote 5 packets from 2 files"), std::string::npos) << run.output;

    std::vector<Datagram> all = first;
    all.insert(all.end(), second.begin(), second.end());
    all[4].receiveNs = all[3].receiveNs;  // no time of its own: the one before it
    const auto lines = TsharkLines(pcap);
    ASSERT_EQ(lines.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        const Datagram& d = all[i];
        const std::string source =
            std::to_string(d.senderAddress[0]) + "." + std::to_string(d.senderAddress[1]) + "." +
            std::to_string(d.senderAddress[2]) + "." + std::to_string(d.senderAddress[3]);
        const std::string expected =
            Epoch(d.receiveNs) + "\t" + source + "\t192.168.7.9\t" + std::to_string(d.senderPort) +
            "\t" + std::to_string(tooltest::kDataPort) + "\t1\t1\t" + Hex(d.bytes);
        EXPECT_EQ(lines[i].substr(0, 200), expected.substr(0, 200));
        EXPECT_EQ(lines[i] == expected, true) << "payload differs";
    }
}

TEST(ImuExport, RefusesWhatItCannotExport) {
    const testsupport::TempDir dir("dedu-export");
    const std::string good = dir.File("good.imu");
    ASSERT_TRUE(tooltest::WriteRecording(good, tooltest::Uniform(2, 10, 10)));
    const std::string noIndex = dir.File("noindex.imu");
    ASSERT_TRUE(testsupport::WriteFile(noIndex, "datagrams"));
    std::vector<Datagram> big = tooltest::Uniform(2, 10, 10);
    big[0].bytes = std::string(65508, 'x');
    const std::string tooBig = dir.File("big.imu");
    ASSERT_TRUE(tooltest::WriteRecording(tooBig, big));
    const std::string out = dir.File("out.pcap");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {{good}, 2, "no output given (--pcap OUT)"},
        {{"--pcap", out}, 2, "no file or directory given"},
        {{"--pcap", out, "--dst-ip", "192.168.7", good}, 2, "--dst-ip needs a dotted IPv4"},
        {{"--pcap", out, "--frames", good}, 2, "unknown option '--frames'"},
        {{"--pcap", out, dir.File("absent.imu")}, 2, "absent.imu"},
        {{"--pcap", out, noIndex, good}, 1, "cannot export " + noIndex},
        {{"--pcap", out, tooBig}, 1, "record 0: 65508 bytes do not fit an IPv4/UDP packet"},
        {{"--pcap", dir.File("absent/out.pcap"), good}, 1, "absent/out.pcap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const auto run = testsupport::RunProgram(IMU_EXPORT_PATH, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
    // The good file and the datagram that fits were still written.
    EXPECT_NE(testsupport::RunProgram(IMU_EXPORT_PATH, {"--pcap", out, tooBig})
                  .output.find("wrote 1 packets"),
              std::string::npos);
    const auto help = testsupport::RunProgram(IMU_EXPORT_PATH, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Usage: imu-export"), std::string::npos);
}

}  // namespace
