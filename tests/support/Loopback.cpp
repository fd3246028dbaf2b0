// Loopback UDP sockets of the tests (see Loopback.h).
#include "Loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace testsupport {
sockaddr_in LoopbackAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A failed SO_RCVBUF request is ignored. If bind or getsockname fails, port_ stays 0 and ok() is
// false, while fd_ stays open until Close. With port 0, getsockname reads back the port the system
// chose.
LoopbackSocket::LoopbackSocket(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0)
        return;
    const int size = 4 * 1024 * 1024;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address = LoopbackAddress(port);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

LoopbackSocket::~LoopbackSocket() {
    Close();
}

std::string LoopbackSocket::Target() const {
    return "127.0.0.1:" + std::to_string(port_);
}

// A short count is reported as failure just like an error (-1).
bool LoopbackSocket::Send(uint16_t port, const void* data, std::size_t size) const {
    const sockaddr_in to = LoopbackAddress(port);
    const ssize_t sent =
        sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent == static_cast<ssize_t>(size);
}

// poll returns 0 on timeout and -1 on error, and both give nullopt. The 65536-byte buffer is
// larger than any UDP payload, so a datagram is not cut short.
std::optional<std::string> LoopbackSocket::Receive(std::chrono::milliseconds timeout) const {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1)
        return std::nullopt;
    std::vector<char> buffer(65536);
    const ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0)
        return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(got));
}

// Calling this again does nothing. Resetting port_ makes ok() false afterwards.
void LoopbackSocket::Close() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    port_ = 0;
}

// The temporary socket closes at the end of this statement, which frees the port. Another process
// may still take it before the caller binds it.
uint16_t FreeUdpPort() {
    return LoopbackSocket().Port();
}

}  // namespace testsupport
