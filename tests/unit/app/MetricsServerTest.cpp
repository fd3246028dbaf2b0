// The metrics server on a real socket on 127.0.0.1: what each request is answered with, requests
// one after the other on one connection, an address it cannot listen on, and its end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "TcpLoopback.h"
#include "app/MetricsServer.h"

using testsupport::HttpAnswer;
using testsupport::ParseHttpAnswer;
using testsupport::TcpExchange;

namespace {

// A minimal page: answer bodies are compared with it to show that the server passes the callback's
// text through unchanged.
constexpr const char* kPage = "# TYPE x gauge\nx 1\n";

class MetricsServerTest : public ::testing::Test {
  protected:
    // Starts a server on a free port; false when it could not listen.
    bool Serve() {
        // A port of 0 from FreeTcpPort is treated as failure below, just like an address that does
        // not parse.
        port_ = testsupport::FreeTcpPort();
        std::string problem;
        CMetricsAddress where;
        if (port_ == 0 || !where.Parse("127.0.0.1:" + std::to_string(port_), problem))
            return false;
        // The callback counts every page it builds, so the tests can tell whether a request
        // reached the renderer.
        server_ = std::make_unique<CMetricsServer>([this] {
            ++pages_;
            return std::string(kPage);
        });
        return server_->Start(where, problem);
    }

    // Atomic, so reading it from the test is race-free whichever thread runs the server's
    // callback.
    std::atomic<int> pages_{0};
    uint16_t port_ = 0;
    std::unique_ptr<CMetricsServer> server_;
};

TEST_F(MetricsServerTest, EachRequestGetsItsAnswer) {
    ASSERT_TRUE(Serve());
    // The filler alone is kHeaderLimit bytes, and the request line adds more, so the header is
    // over the limit and must get 431.
    const std::string oversized =
        "GET /metrics HTTP/1.1\r\nX-Filler: " + std::string(CMetricsServer::kHeaderLimit, 'a') +
        "\r\n\r\n";
    // The cases fix the order of checks. A non-GET method gets 405 when there is no body, but any
    // body, whether Content-Length or chunked, gets 400 first. Only the exact path /metrics
    // matches, with a query string allowed, and a request without a version is 400.
    const struct {
        const char* what;
        std::string request;
        int status;
        bool page;
    } cases[] = {
        {"the page", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 200, true},
        {"with a query", "GET /metrics?a=b HTTP/1.1\r\n\r\n", 200, true},
        {"HTTP/1.0", "GET /metrics HTTP/1.0\r\n\r\n", 200, true},
        {"another path", "GET /other HTTP/1.1\r\n\r\n", 404, false},
        {"the root", "GET / HTTP/1.1\r\n\r\n", 404, false},
        {"a longer path", "GET /metricsx HTTP/1.1\r\n\r\n", 404, false},
        {"HEAD", "HEAD /metrics HTTP/1.1\r\n\r\n", 405, false},
        {"POST without body", "POST /metrics HTTP/1.1\r\n\r\n", 405, false},
        {"POST with a body", "POST /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 400,
         false},
        {"chunked body",
         "PUT /metrics HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400,
         false},
        {"garbage", std::string("\x00\x01\x02\xff garbage\r\n\r\n", 16), 400, false},
        {"no version", "GET /metrics\r\n\r\n", 400, false},
        {"header too large", oversized, 431, false},
        {"cut short", "GET /metrics HTTP/1.1\r\nHo", 400, false},
    };
    // Each case goes over its own connection through TcpExchange, so one case's malformed bytes
    // cannot affect the next.
    for (const auto& c : cases) {
        const int pagesBefore = pages_;
        const HttpAnswer answer = ParseHttpAnswer(TcpExchange(port_, c.request));
        EXPECT_EQ(answer.status, c.status) << c.what << "\n" << answer.head;
        // Exactly one page built for a 200 and none for any error answer.
        EXPECT_EQ(pages_ - pagesBefore, c.page ? 1 : 0) << c.what;
        if (c.page) {
            EXPECT_EQ(answer.body, kPage) << c.what;
            // The content type with version=0.0.4 is the one the text exposition format uses; it
            // must appear as a whole header line.
            EXPECT_NE(answer.head.find("\r\nContent-Type: text/plain; version=0.0.4; "
                                       "charset=utf-8\r\n"),
                      std::string::npos)
                << c.what << "\n"
                << answer.head;
        }
    }
}

TEST_F(MetricsServerTest, RequestsOnOneConnectionAreAnsweredInTurn) {
    ASSERT_TRUE(Serve());
    const std::string get = "GET /metrics HTTP/1.1\r\n\r\n";
    // The three requests are written in one go, so the server has to split them itself and answer
    // each in turn.
    const std::string answers = TcpExchange(port_, get + "GET /nothing HTTP/1.1\r\n\r\n" + get);
    const HttpAnswer first = ParseHttpAnswer(answers);
    ASSERT_EQ(first.status, 200) << answers;
    const std::size_t second = answers.find("HTTP/1.1 404 ");
    // Starting the search at 1 skips the first answer at offset 0, so this finds the third answer,
    // which must come after the 404.
    const std::size_t third = answers.find("HTTP/1.1 200 ", 1);
    EXPECT_NE(second, std::string::npos) << answers;
    EXPECT_NE(third, std::string::npos) << answers;
    EXPECT_LT(second, third) << answers;
    // Two pages, not three: the 404 for /nothing builds none.
    EXPECT_EQ(pages_, 2);
}

TEST_F(MetricsServerTest, AnAddressInUseIsToldAndNothingIsServed) {
    // The holder keeps the port bound, so Start on the same address must fail.
    testsupport::TcpListener holder;
    ASSERT_NE(holder.Port(), 0);
    CMetricsAddress where;
    std::string problem;
    const std::string text = "127.0.0.1:" + std::to_string(holder.Port());
    ASSERT_TRUE(where.Parse(text, problem));
    CMetricsServer server([] { return std::string(kPage); });
    EXPECT_FALSE(server.Start(where, problem));
    // rfind with position 0 is a prefix test: the message starts with this text and the address,
    // and a reason follows.
    EXPECT_EQ(problem.rfind("ERROR: metrics not served: cannot listen on " + text + ": ", 0), 0u)
        << problem;
}

TEST_F(MetricsServerTest, AtItsEndConnectionsAreDroppedAndThePortIsFree) {
    ASSERT_TRUE(Serve());
    ASSERT_EQ(ParseHttpAnswer(TcpExchange(port_, "GET /metrics HTTP/1.1\r\n\r\n")).status, 200);
    // A connection in the middle of a request when the server ends: its session goes with it.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    const std::string half = "GET /metrics HTTP/1.1\r\n";
    ASSERT_EQ(send(client, half.data(), half.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(half.size()));
    // Destroying the server while the request is incomplete. The page count is taken after this so
    // that any later build would show.
    server_.reset();
    const int pages = pages_;
    char byte = 0;
    // recv gives 0 on an orderly close and -1 on a reset; either is accepted, as long as no byte
    // of an answer arrives.
    EXPECT_LE(recv(client, &byte, 1, 0), 0) << "closed (or reset) without an answer";
    close(client);
    // An empty exchange means nothing is listening any more.
    EXPECT_EQ(TcpExchange(port_, "GET /metrics HTTP/1.1\r\n\r\n"), "");
    EXPECT_EQ(pages_, pages);
    // The port is free again at once: a new server listens on it.
    CMetricsAddress where;
    std::string problem;
    ASSERT_TRUE(where.Parse("127.0.0.1:" + std::to_string(port_), problem));
    // Start on the same port must succeed right away, with no wait for the old listening socket to
    // clear.
    CMetricsServer again([] { return std::string(kPage); });
    EXPECT_TRUE(again.Start(where, problem)) << problem;
}

}  // namespace
