// A pcap file of raw IPv4 packets (LINKTYPE_RAW) with nanosecond timestamps, written through
// libpcap, so that Wireshark and tshark read it as captured.
#pragma once

#include <cstdint>
#include <string>

struct pcap;
struct pcap_dumper;

namespace imuexport {

// Responsibility: owns the libpcap handle and the dump file; one thread at a time.
class PcapFile {
  public:
    PcapFile() = default;
    ~PcapFile();
    PcapFile(const PcapFile&) = delete;
    PcapFile& operator=(const PcapFile&) = delete;

    // Creates (or truncates) `path`; false with the reason.
    bool Open(const std::string& path, std::string& why);
    // A packet starting with its IPv4 header, stamped `timeNs` since 1970 UTC.
    void Write(int64_t timeNs, const std::string& packet);
    // Flushes and closes; false with the reason when anything could not be written.
    bool Close(std::string& why);

  private:
    pcap* handle_ = nullptr;
    pcap_dumper* dumper_ = nullptr;
};

}  // namespace imuexport
