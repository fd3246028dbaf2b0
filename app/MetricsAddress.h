// CMetricsAddress: where the metrics page is served (DEDUZODAD_METRICS=ADDRESS:PORT). By
// default it is not served at all: no socket is opened.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>

// "127.0.0.1:9464" (an IPv4 address in dotted form) or "[::1]:9464" (IPv6 in brackets), a port
// from 1 to 65535. Spaces around the value are allowed. Read once at start by the shell.
class CMetricsAddress {
  public:
    static constexpr const char* kVariable = "DEDUZODAD_METRICS";

    // Reads kVariable from the environment. Unset or empty: not served. False, with an error
    // that names the variable and the value in `problem`, when the value is not such an address.
    bool FromEnvironment(std::string& problem);
    // The same for a text.
    bool Parse(const std::string& text, std::string& problem);

    bool Active() const { return endpoint_.port() != 0; }
    const boost::asio::ip::tcp::endpoint& Endpoint() const { return endpoint_; }
    // As it was given, e.g. "[::1]:9464", for messages.
    const std::string& Text() const { return text_; }

  private:
    boost::asio::ip::tcp::endpoint endpoint_;  // port 0: not served
    std::string text_;
};
