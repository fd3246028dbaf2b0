// TCP on 127.0.0.1 for the tests of what a program serves: one request and its whole answer, a
// port picker, and a listener that keeps a port taken.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace testsupport {

// A TCP socket listening on 127.0.0.1 on a port the system picks; nobody else may listen there
// while it lives. Nothing it is sent is ever accepted.
class TcpListener {
  public:
    TcpListener();
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // 0 when it could not listen.
    uint16_t Port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t FreeTcpPort();

// Connects to 127.0.0.1:port, sends `request` whole, shuts its sending side and returns all that
// came back until the peer closed or `timeout` passed; empty when it could not connect.
std::string TcpExchange(uint16_t port, const std::string& request,
                        std::chrono::milliseconds timeout = std::chrono::seconds(15));

// An HTTP/1.1 answer cut into its parts; status 0 when the text is not one.
struct HttpAnswer {
    int status = 0;
    std::string head;  // status line and header fields
    std::string body;
};
HttpAnswer ParseHttpAnswer(const std::string& text);

}  // namespace testsupport
