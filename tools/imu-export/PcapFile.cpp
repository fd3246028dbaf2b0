// The pcap output through libpcap's dead handle and dumper.
#include "tools/imu-export/PcapFile.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace imuexport {

PcapFile::~PcapFile() {
    if (dumper_ != nullptr)
        pcap_dump_close(dumper_);
    if (handle_ != nullptr)
        pcap_close(handle_);
}

bool PcapFile::Open(const std::string& path, std::string& why) {
    handle_ = pcap_open_dead_with_tstamp_precision(DLT_RAW, 65535, PCAP_TSTAMP_PRECISION_NANO);
    if (handle_ == nullptr) {
        why = "libpcap cannot make a handle";
        return false;
    }
    dumper_ = pcap_dump_open(handle_, path.c_str());
    if (dumper_ == nullptr) {
        why = path + ": " + pcap_geterr(handle_);
        return false;
    }
    return true;
}

void PcapFile::Write(int64_t timeNs, const std::string& packet) {
    pcap_pkthdr header{};
    // With nanosecond precision the "usec" field holds nanoseconds.
    header.ts.tv_sec = static_cast<time_t>(timeNs / 1000000000);
    header.ts.tv_usec = static_cast<suseconds_t>(timeNs % 1000000000);
    header.caplen = header.len = static_cast<bpf_u_int32>(packet.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &header,
              reinterpret_cast<const u_char*>(packet.data()));
}

bool PcapFile::Close(std::string& why) {
    // pcap_dump reports nothing: the stream's error flag tells whether every packet went out.
    const bool flushed = pcap_dump_flush(dumper_) == 0 && !std::ferror(pcap_dump_file(dumper_));
    const int error = errno;
    pcap_dump_close(dumper_);
    dumper_ = nullptr;
    if (!flushed)
        why = std::string("write error: ") + std::strerror(error);
    return flushed;
}

}  // namespace imuexport
