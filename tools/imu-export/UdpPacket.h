// One IPv4/UDP packet around a recorded datagram, as it would have crossed the wire: the sender
// as source, the data port as destination, both checksums correct.
#pragma once

#include <cstdint>
#include <string>

namespace imuexport {

// The largest payload an IPv4/UDP packet carries (65535 - 20 - 8).
constexpr std::size_t kMaxPayload = 65507;

struct Endpoint {
    uint8_t address[4] = {0, 0, 0, 0};  // a.b.c.d
    uint16_t port = 0;
};

// The packet from its IPv4 header on (no link layer); `payload` at most kMaxPayload bytes.
// `id` is the IPv4 identification.
std::string Ipv4UdpPacket(const Endpoint& source, const Endpoint& destination, uint16_t id,
                          const std::string& payload);

}  // namespace imuexport
