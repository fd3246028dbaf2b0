// The metrics server: its listening socket, the bounds on connections and requests, and one
// session per connection that reads a request and writes the answer.
#include "app/MetricsServer.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>

namespace beast = boost::beast;
namespace http = beast::http;
using boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr const char* kPageType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";
// A failed accept (no descriptor left) is tried again after this pause, not at once.
constexpr std::chrono::milliseconds kAcceptPause{100};

bool IsParseError(const error_code& error) {
    return error.category() == http::make_error_code(http::error::bad_method).category() &&
           error != http::error::end_of_stream;
}

}  // namespace

// One connection: requests read one after the other (keep-alive), each answered, until the
// client closes, a bound is hit or the time is up. Lives as long as an operation of the
// server's thread holds it.
class CMetricsServer::Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, CMetricsServer& server)
        : stream_(std::move(socket)), server_(server) {
        server_.SessionBegun();
    }
    ~Session() { server_.SessionEnded(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Read() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        stream_.expires_after(kReadTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](const error_code& error, std::size_t) {
                             self->OnRead(error);
                         });
    }

  private:
    void OnRead(const error_code& error) {
        if (error == http::error::header_limit)
            return Write(http::status::request_header_fields_too_large, "header too large\n", true);
        if (IsParseError(error))
            return Write(http::status::bad_request, "malformed request\n", true);
        if (error)
            return;  // closed by the client, timed out or reset: nothing to answer
        const http::request<http::empty_body>& request = parser_->get();
        if (!server_.Admit())
            return Write(http::status::service_unavailable, "too many requests\n", true);
        const beast::string_view target = request.target();
        const bool close = !request.keep_alive();
        if (target != "/metrics" && target.substr(0, 9) != "/metrics?")
            return Write(http::status::not_found, "not found; the page is /metrics\n", close);
        if (request.method() != http::verb::get)
            return Write(http::status::method_not_allowed, "only GET\n", close);
        Write(http::status::ok, server_.page_(), close);
    }

    void Write(http::status status, std::string body, bool close) {
        response_ = {};
        response_.version(11);
        response_.result(status);
        response_.set(http::field::content_type,
                      status == http::status::ok ? kPageType : kTextType);
        if (status == http::status::method_not_allowed)
            response_.set(http::field::allow, "GET");
        if (status == http::status::service_unavailable)
            response_.set(http::field::retry_after, "1");
        response_.keep_alive(!close);
        response_.body() = std::move(body);
        response_.prepare_payload();
        stream_.expires_after(kReadTimeout);
        http::async_write(stream_, response_,
                          [self = shared_from_this(), close](const error_code& error, std::size_t) {
                              if (error)
                                  return;
                              if (!close)
                                  return self->Read();
                              error_code ignored;
                              self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          });
    }

    beast::tcp_stream stream_;
    CMetricsServer& server_;
    // Room for a header at its limit and a little of what follows it.
    beast::flat_buffer buffer_{kHeaderLimit + 4096};
    std::optional<http::request_parser<http::empty_body>> parser_;
    http::response<http::string_body> response_;
};

CMetricsServer::CMetricsServer(Page page)
    : page_(std::move(page)), acceptor_(ioContext_), acceptPause_(ioContext_) {}

CMetricsServer::~CMetricsServer() {
    if (thread_.joinable()) {
        ioContext_.stop();
        thread_.join();
    }
    stopped_ = true;
}

bool CMetricsServer::Start(const CMetricsAddress& where, std::string& problem) {
    const tcp::endpoint& endpoint = where.Endpoint();
    error_code error;
    acceptor_.open(endpoint.protocol(), error);
    // A restart finds the port free although connections of the last run linger in TIME_WAIT.
    if (!error)
        acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error && endpoint.address().is_v6())
        acceptor_.set_option(boost::asio::ip::v6_only(true), error);
    if (!error)
        acceptor_.bind(endpoint, error);
    if (!error)
        acceptor_.listen(kMaxConnections * 4, error);
    if (error) {
        problem =
            "ERROR: metrics not served: cannot listen on " + where.Text() + ": " + error.message();
        error_code ignored;
        acceptor_.close(ignored);
        return false;
    }
    Accept();
    thread_ = std::thread([this] { Run(); });
    return true;
}

void CMetricsServer::Run() {
    for (;;) {
        try {
            ioContext_.run();
            return;
        } catch (const std::exception&) {
            // A request that could not be answered (no memory): its connection is gone with
            // the handler that threw; the server goes on.
            if (!accepting_ && sessions_ < kMaxConnections)
                Accept();
        }
    }
}

void CMetricsServer::Accept() {
    accepting_ = true;
    acceptor_.async_accept([this](const error_code& error, tcp::socket socket) {
        accepting_ = false;
        if (error == boost::asio::error::operation_aborted)
            return;
        if (error) {
            accepting_ = true;
            acceptPause_.expires_after(kAcceptPause);
            acceptPause_.async_wait([this](const error_code& waited) {
                accepting_ = false;
                if (!waited)
                    Accept();
            });
            return;
        }
        std::make_shared<Session>(std::move(socket), *this)->Read();
        if (sessions_ < kMaxConnections)
            Accept();
    });
}

void CMetricsServer::SessionEnded() {
    if (stopped_)
        return;  // the sessions left are destroyed with the io_context
    --sessions_;
    if (!accepting_)
        Accept();
}

bool CMetricsServer::Admit() {
    const Clock::time_point now = Clock::now();
    if (now - second_ >= std::chrono::seconds(1)) {
        second_ = now;
        requestsThisSecond_ = 0;
    }
    return ++requestsThisSecond_ <= kRequestsPerSecond;
}
