// The source filters: what a list lets in, what it refuses to read, and how what it keeps out is
// counted and told.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "app/IgnoredSources.h"
#include "app/SourceFilter.h"

namespace {

// Network byte order, as inet_pton stores it. The texts passed in are all valid, so the result is
// not checked.
uint32_t Address(const char* text) {
    in_addr address{};
    inet_pton(AF_INET, text, &address);
    return address.s_addr;
}

TEST(SourceFilter, LetsInWhatTheListNames) {
    const struct {
        const char* list;
        const char* address;
        uint16_t port;
        bool allowed;
    } cases[] = {
        {"", "10.0.0.7", 4000, true},
        {"  ", "10.0.0.7", 4000, true},
        {"192.168.1.20", "192.168.1.20", 1, true},
        {"192.168.1.20", "192.168.1.21", 1, false},
        {"192.168.1.20:5000", "192.168.1.20", 5000, true},
        {"192.168.1.20:5000", "192.168.1.20", 5001, false},
        {"10.0.0.0/24", "10.0.0.255", 9, true},
        {"10.0.0.0/24", "10.0.1.0", 9, false},
        {"10.0.0.9/24", "10.0.0.1", 9, true},  // the host bits of a prefix do not count
        {"0.0.0.0/0", "203.0.113.5", 9, true},
        {"10.0.0.0/8:7000", "10.200.3.4", 7000, true},
        {"10.0.0.0/8:7000", "10.200.3.4", 7001, false},
        {"127.0.0.1, 10.0.0.0/24", "10.0.0.3", 9, true},
        {"127.0.0.1 , 10.0.0.0/24", "127.0.0.2", 9, false},
    };
    for (const auto& c : cases) {
        CSourceFilter filter;
        std::string problem;
        ASSERT_TRUE(filter.Parse(c.list, "X", problem)) << c.list << ": " << problem;
        // Active exactly when the list holds a non-blank character; the blank lists let everything
        // in without being active.
        EXPECT_EQ(filter.Active(), std::string(c.list).find_first_not_of(' ') != std::string::npos)
            << c.list;
        EXPECT_EQ(filter.Allows(Address(c.address), c.port), c.allowed)
            << c.list << " " << c.address << ":" << c.port;
    }
}

// The problem names only the bad item, not the whole list: "::1" from the last case, and an empty
// item after a trailing comma as "". Ports 0 and 65536 and host names are refused.
TEST(SourceFilter, RefusesWhatItCannotReadNamingVariableAndItem) {
    const struct {
        const char* list;
        const char* item;
    } cases[] = {
        {"192.168.1", "192.168.1"},
        {"192.168.1.256", "192.168.1.256"},
        {"10.0.0.0/33", "10.0.0.0/33"},
        {"10.0.0.1:0", "10.0.0.1:0"},
        {"10.0.0.1:65536", "10.0.0.1:65536"},
        {"10.0.0.1,", ""},
        {"host.example", "host.example"},
        {"10.0.0.1:x", "10.0.0.1:x"},
        {"127.0.0.1, ::1", "::1"},
    };
    for (const auto& c : cases) {
        CSourceFilter filter;
        std::string problem;
        EXPECT_FALSE(filter.Parse(c.list, "DEDUZODAD_IMU_FROM", problem)) << c.list;
        EXPECT_EQ(problem.rfind("ERROR: DEDUZODAD_IMU_FROM: \"" + std::string(c.item) + "\"", 0),
                  0u)
            << problem;
        EXPECT_FALSE(filter.Active()) << "a refused list lets nobody through unseen";
    }
}

TEST(IgnoredSources, ToldAtOnceThenGatheredThenInTotal) {
    boost::asio::io_context io;
    std::vector<std::string> reports;
    CIgnoredSources ignored(io, "datagrams",
                            [&](const std::string& text) { reports.push_back(text); });
    // The first ignored datagram is told at once, with a count of 1.
    ignored.Count(Address("10.0.0.7"), 4000);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("WARNING: datagrams from 10.0.0.7:4000 ignored: 1 since ", 0), 0u)
        << reports[0];
    // Within the minute: gathered (its timer has not run).
    ignored.Count(Address("10.0.0.7"), 4000);
    // A new source in the same period is not told at once either: only the first report of all
    // came immediately.
    ignored.Count(Address("10.0.0.8"), 4000);
    // poll runs only handlers that are already due, so the pending timer stays pending and no
    // report is added.
    io.poll();
    EXPECT_EQ(reports.size(), 1u);
    ignored.ReportTotals();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1], "WARNING: datagrams from 10.0.0.7:4000 ignored since start: 2");
    EXPECT_EQ(reports[2], "WARNING: datagrams from 10.0.0.8:4000 ignored since start: 1");
}

}  // namespace
