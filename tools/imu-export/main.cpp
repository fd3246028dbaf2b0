// imu-export: writes recorded ".imu" log files as a pcap capture, one IPv4/UDP packet per
// datagram, stamped with its receive time, so that recordings open in Wireshark and tshark.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Recording/RecordedFile.h"
#include "tools/imu-check/LogFileOrder.h"
#include "tools/imu-export/PcapFile.h"
#include "tools/imu-export/UdpPacket.h"

namespace {

// The destination port is not set here; it comes from each file's index header.
struct Options {
    std::vector<std::string> paths;
    std::string pcapPath;
    imuexport::Endpoint destination{{127, 0, 0, 1}, 0};
};

void Usage(FILE* out) {
    std::fprintf(
        out,
        "Usage: imu-export --pcap OUT [--dst-ip A.B.C.D] PATH...\n"
        "Writes the datagrams of recorded \".imu\" log files, each cut from the log file by\n"
        "its index record (NAME.idx), to the pcap file OUT: one IPv4/UDP packet per\n"
        "datagram (raw IP, no link layer), from the recorded sender to the data port the\n"
        "recording process listened on, stamped with the receive time in nanoseconds.\n"
        "A datagram without receive time (indexed by a repair) gets the time of the one\n"
        "before it.\n"
        "\n"
        "PATH is a log file or a directory; a directory contributes its \".imu\" files and\n"
        "the \".IMU\" files moved aside, in name order.\n"
        "\n"
        "  --pcap OUT      the capture file to write (replaced when it exists)\n"
        "  --dst-ip A.B.C.D  destination address of the packets (default 127.0.0.1)\n"
        "  -h, --help      this text\n"
        "\n"
        "Exit status: 0 every indexed datagram written; 1 a file without usable index, a\n"
        "datagram not read or too long for IPv4/UDP, or OUT not written; 2 bad arguments\n"
        "or no log file found.\n");
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "imu-export: %s (see --help)\n", message.c_str());
    return 2;
}

// Parses the command line; -1 when it is fine, else the exit status.
int ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool haveValue = i + 1 < argc;
        if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "--pcap") {
            // The value is taken as it stands, even when it starts with '-'; only an empty name is
            // rejected.
            if (!haveValue || argv[i + 1][0] == '\0')
                return UsageError("--pcap needs a file name");
            options.pcapPath = argv[++i];
        } else if (arg == "--dst-ip") {
            in_addr address{};
            // ++i runs only when a value exists. inet_pton stores the address in network order, so
            // the memcpy puts a.b.c.d into address in that order.
            if (!haveValue || inet_pton(AF_INET, argv[++i], &address) != 1)
                return UsageError("--dst-ip needs a dotted IPv4 address");
            std::memcpy(options.destination.address, &address, 4);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option '" + arg + "'");
        } else {
            options.paths.push_back(arg);
        }
    }
    if (options.pcapPath.empty())
        return UsageError("no output given (--pcap OUT)");
    if (options.paths.empty())
        return UsageError("no file or directory given");
    return -1;
}

// Shared by all files. nextId wraps from 65535 to 0, and lastTimeNs carries over, so a first
// datagram without receive time takes the previous file's last time, or 0 before any.
struct Counts {
    uint64_t packets = 0;
    uint64_t failures = 0;
    uint16_t nextId = 0;
    int64_t lastTimeNs = 0;
};

// Writes the packets of one file; false when the file cannot be exported at all.
bool ExportFile(const std::string& path, const Options& options, imuexport::PcapFile& pcap,
                Counts& counts) {
    // A file that cannot be opened stops only that file. main marks the run failed and goes on
    // with the next file.
    recording::RecordedFile file;
    std::string why;
    if (!file.Open(path, why)) {
        std::fprintf(stderr, "imu-export: cannot export %s: %s\n", path.c_str(), why.c_str());
        return false;
    }
    // Trailing bytes with no index record are warned about but not counted as failures.
    if (file.layout().unindexedBytes > 0)
        std::fprintf(stderr,
                     "imu-export: warning: %s: %llu bytes at the end have no index record: not "
                     "exported\n",
                     path.c_str(), static_cast<unsigned long long>(file.layout().unindexedBytes));
    imuexport::Endpoint destination = options.destination;
    destination.port = file.index().header.dataPort;
    std::string payload;
    const auto& records = file.index().records;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const recording::IndexRecord& record = records[i];
        // A datagram that cannot be read is skipped and counted, and later datagrams of the file
        // are still written.
        if (!file.Datagram(i, payload, why)) {
            std::fprintf(stderr, "imu-export: %s\n", why.c_str());
            ++counts.failures;
            continue;
        }
        // Checked before building the packet, because the IPv4 and UDP length fields are 16 bits
        // wide.
        if (payload.size() > imuexport::kMaxPayload) {
            std::fprintf(stderr,
                         "imu-export: %s: record %zu: %zu bytes do not fit an IPv4/UDP packet\n",
                         path.c_str(), i, payload.size());
            ++counts.failures;
            continue;
        }
        imuexport::Endpoint source;
        std::memcpy(source.address, record.senderAddress, 4);
        source.port = record.senderPort;
        // A receive time of 0 means none was recorded; the datagram keeps the time of the one
        // before it.
        if (record.receiveNs != 0)
            counts.lastTimeNs = record.receiveNs;
        pcap.Write(counts.lastTimeNs,
                   imuexport::Ipv4UdpPacket(source, destination, counts.nextId++, payload));
        ++counts.packets;
    }
    // True even when datagrams failed; those are counted in counts.failures instead.
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = ParseOptions(argc, argv, options);
    // Values 0 and 2 are exit statuses; -1 means carry on.
    if (parsed >= 0)
        return parsed;

    std::vector<std::string> paths;
    // Runs before the output is opened, so an existing OUT is not truncated when no log file is
    // found.
    if (!imucheck::CollectToolLogFiles("imu-export", options.paths, &paths))
        return 2;

    imuexport::PcapFile pcap;
    std::string why;
    if (!pcap.Open(options.pcapPath, why)) {
        std::fprintf(stderr, "imu-export: %s\n", why.c_str());
        return 1;
    }
    Counts counts;
    bool ok = true;
    for (const std::string& path : paths)
        ok = ExportFile(path, options, pcap, counts) && ok;
    // A write error gives status 1 without the summary, even though the packets were counted.
    if (!pcap.Close(why)) {
        std::fprintf(stderr, "imu-export: %s: %s\n", options.pcapPath.c_str(), why.c_str());
        return 1;
    }
    std::printf("wrote %llu packets from %zu files to %s\n",
                static_cast<unsigned long long>(counts.packets), paths.size(),
                options.pcapPath.c_str());
    if (counts.failures > 0)
        std::printf("%llu datagrams not exported\n",
                    static_cast<unsigned long long>(counts.failures));
    return ok && counts.failures == 0 ? 0 : 1;
}
