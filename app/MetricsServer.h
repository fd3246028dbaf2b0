// CMetricsServer: the metrics page over HTTP (GET /metrics), on a thread and an io_context of its
// own, so that no scrape, however frequent or malformed, takes time from the network I/O thread
// or the dispatch thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "app/MetricsAddress.h"

// Responsibility: accept connections on the one address given, read each request within
// bounds, answer GET /metrics with what `page` makes, anything else with an error status.
// Threads: the constructor, Start and the destructor run on the shell's thread; accepting,
// reading, `page` and writing run on the server's own thread. No lock.
// Bounds: at most kMaxConnections connections at a time (more wait in the listen backlog); a
// request's header within kHeaderLimit bytes and kReadTimeout, no body (400, or 431 for a header
// too large, then the connection is closed); at most kRequestsPerSecond requests answered a
// second, more get 503 and the connection is closed.
// Shutdown: the destructor stops the thread, then closes every socket; `page` is not called once
// it has begun.
class CMetricsServer {
  public:
    static constexpr std::size_t kHeaderLimit = 8192;
    static constexpr std::chrono::seconds kReadTimeout{5};
    static constexpr int kMaxConnections = 4;
    static constexpr int kRequestsPerSecond = 50;

    // Makes the page; on the server's thread, once per GET /metrics.
    using Page = std::function<std::string()>;

    explicit CMetricsServer(Page page);
    ~CMetricsServer();
    CMetricsServer(const CMetricsServer&) = delete;
    CMetricsServer& operator=(const CMetricsServer&) = delete;

    // Listens on `where` and starts the thread. False, with an error naming the address and the
    // reason in `problem`, when it cannot listen there; nothing is served then.
    bool Start(const CMetricsAddress& where, std::string& problem);

  private:
    class Session;
    using Clock = std::chrono::steady_clock;

    void Run();
    void Accept();
    void SessionBegun() { ++sessions_; }
    void SessionEnded();
    // False when the request is one too many for this second.
    bool Admit();

    Page page_;
    bool stopped_ = false;    // set by the destructor once the thread has ended
    bool accepting_ = false;  // an accept, or the pause after a failed one, is pending
    int sessions_ = 0;
    Clock::time_point second_{};  // the second requests are counted in
    int requestsThisSecond_ = 0;
    // Destroyed in reverse: the pending handlers (and the sessions they hold) go with the
    // io_context, after the acceptor.
    boost::asio::io_context ioContext_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer acceptPause_;
    std::thread thread_;
};
