// UDP on 127.0.0.1 for the tests: a socket that sends, receives or just holds a port, and a
// port picker. Tests bind nothing but loopback.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

// A UDP socket bound to 127.0.0.1, on a port the system picks (0) or on the given one, without
// SO_REUSEADDR, so that it also keeps that port from anyone else. A receive buffer of 4 MiB (as
// far as net.core.rmem_max allows), so that a burst sent to it waits there; sending blocks
// rather than drops. One thread at a time.
class LoopbackSocket {
  public:
    explicit LoopbackSocket(uint16_t port = 0);
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    // Bound (false when the port was taken).
    bool ok() const { return port_ != 0; }
    uint16_t Port() const { return port_; }
    // "127.0.0.1:PORT", as the tools take a destination.
    std::string Target() const;

    // True when the whole datagram went out to 127.0.0.1:port.
    bool Send(uint16_t port, const void* data, std::size_t size) const;
    bool Send(uint16_t port, const std::string& bytes) const {
        return Send(port, bytes.data(), bytes.size());
    }
    // The next datagram (up to 65536 bytes), or nothing when none came within `timeout`.
    std::optional<std::string> Receive(std::chrono::milliseconds timeout) const;
    // Frees the port before the object goes.
    void Close();

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A UDP port on 127.0.0.1 that was free a moment ago (bound to 0 and read back).
uint16_t FreeUdpPort();

// 127.0.0.1 at `port` (0: any port).
sockaddr_in LoopbackAddress(uint16_t port);

}  // namespace testsupport
