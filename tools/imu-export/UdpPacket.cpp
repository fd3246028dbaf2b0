// IPv4 and UDP headers with their one's-complement checksums (RFC 791, RFC 768).
#include "tools/imu-export/UdpPacket.h"

#include <cstring>

namespace imuexport {
namespace {

constexpr std::size_t kIpHeader = 20;
constexpr std::size_t kUdpHeader = 8;

// One's-complement sum of 16-bit big-endian words, carried into `sum`.
uint32_t AddWords(uint32_t sum, const unsigned char* data, std::size_t length) {
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2 != 0)
        sum += static_cast<uint32_t>(data[length - 1] << 8);
    return sum;
}

uint16_t Fold(uint32_t sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

void Put16(unsigned char* out, uint16_t value) {
    out[0] = static_cast<unsigned char>(value >> 8);
    out[1] = static_cast<unsigned char>(value);
}

}  // namespace

std::string Ipv4UdpPacket(const Endpoint& source, const Endpoint& destination, uint16_t id,
                          const std::string& payload) {
    const std::size_t udpLength = kUdpHeader + payload.size();
    std::string packet(kIpHeader + udpLength, '\0');
    auto* ip = reinterpret_cast<unsigned char*>(&packet[0]);
    ip[0] = 0x45;  // version 4, 5 words of header
    Put16(ip + 2, static_cast<uint16_t>(packet.size()));
    Put16(ip + 4, id);
    Put16(ip + 6, 0x4000);  // don't fragment
    ip[8] = 64;             // time to live
    ip[9] = 17;             // UDP
    std::memcpy(ip + 12, source.address, 4);
    std::memcpy(ip + 16, destination.address, 4);
    Put16(ip + 10, Fold(AddWords(0, ip, kIpHeader)));

    unsigned char* udp = ip + kIpHeader;
    Put16(udp + 0, source.port);
    Put16(udp + 2, destination.port);
    Put16(udp + 4, static_cast<uint16_t>(udpLength));
    std::memcpy(udp + kUdpHeader, payload.data(), payload.size());
    // Pseudo header: source, destination, protocol, UDP length.
    uint32_t sum = AddWords(0, ip + 12, 8);
    sum += 17 + static_cast<uint32_t>(udpLength);
    uint16_t checksum = Fold(AddWords(sum, udp, udpLength));
    Put16(udp + 6, checksum == 0 ? 0xFFFF : checksum);  // 0 would mean "no checksum"
    return packet;
}

}  // namespace imuexport
