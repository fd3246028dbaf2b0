// Loopback TCP of the tests (see TcpLoopback.h).
#include "TcpLoopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "Loopback.h"

namespace testsupport {

// Binding port 0 lets the system pick a port, and getsockname reads the chosen one back. If any
// step fails, port_ stays 0; the destructor still closes fd_ whenever the socket was made.
TcpListener::TcpListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0)
        return;
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

TcpListener::~TcpListener() {
    if (fd_ >= 0)
        close(fd_);
}

uint16_t FreeTcpPort() {
    // The listener is destroyed before the port is returned. The port is free again, and another
    // process may take it before the caller binds it.
    return TcpListener().Port();
}

std::string TcpExchange(uint16_t port, const std::string& request,
                        std::chrono::milliseconds timeout) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    const sockaddr_in to = LoopbackAddress(port);
    std::string answer;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        std::size_t sent = 0;
        // send may write less than asked, so the loop resumes at the offset already sent.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. On an error
        // the rest is dropped, but reading still goes on.
        while (sent < request.size()) {
            const ssize_t wrote =
                send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0)
                break;
            sent += static_cast<std::size_t>(wrote);
        }
        // Half-closing the socket lets a server that reads to end of stream see that the request
        // is complete.
        shutdown(fd, SHUT_WR);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        char buffer[4096];
        for (;;) {
            // The timeout covers the whole read, not each poll, because the time left is
            // recomputed every round. With 15 s and 14.2 s already spent, poll waits at most 800
            // ms.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) != 1)
                break;
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            // 0 means the peer closed and a negative value is an error. Both end the loop and keep
            // what has arrived so far.
            if (got <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    return answer;
}

HttpAnswer ParseHttpAnswer(const std::string& text) {
    HttpAnswer answer;
    const std::size_t end = text.find("\r\n\r\n");
    // Text that does not begin with "HTTP/1.1 " or lacks the blank line ending the header block
    // leaves status 0 and head and body empty.
    if (text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos)
        return answer;
    // atoi reads the digits right after the 9-character "HTTP/1.1 ", so "HTTP/1.1 404 Not Found"
    // gives 404. The body starts after the 4-byte separator, which belongs to neither part.
    answer.status = std::atoi(text.c_str() + 9);
    answer.head = text.substr(0, end);
    answer.body = text.substr(end + 4);
    return answer;
}

}  // namespace testsupport
