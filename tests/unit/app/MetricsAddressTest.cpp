// DEDUZODAD_METRICS: the addresses it takes and those it refuses, naming the variable and value.
#include <gtest/gtest.h>

#include <string>

#include "app/MetricsAddress.h"

namespace {

TEST(MetricsAddress, TakesAnAddressAndAPort) {
    const struct {
        const char* text;
        const char* address;  // nullptr: not served
        uint16_t port;
    } cases[] = {
        {"", nullptr, 0},
        {"   ", nullptr, 0},
        {"127.0.0.1:9464", "127.0.0.1", 9464},
        {" 0.0.0.0:1 ", "0.0.0.0", 1},
        {"192.168.1.20:65535", "192.168.1.20", 65535},
        {"[::1]:9464", "::1", 9464},
        {"[fe80::1:2]:80", "fe80::1:2", 80},
        {"[::]:9464", "::", 9464},
    };
    for (const auto& c : cases) {
        CMetricsAddress where;
        std::string problem;
        ASSERT_TRUE(where.Parse(c.text, problem)) << c.text << ": " << problem;
        EXPECT_EQ(where.Active(), c.address != nullptr) << c.text;
        if (c.address != nullptr) {
            EXPECT_EQ(where.Endpoint().address().to_string(), c.address) << c.text;
            EXPECT_EQ(where.Endpoint().port(), c.port) << c.text;
        }
    }
}

TEST(MetricsAddress, RefusesWhatItCannotReadNamingVariableAndValue) {
    for (const char* text : {
             "9464",                 // no address
             "127.0.0.1",            // no port
             "127.0.0.1:",           // empty port
             ":9464",                // empty address
             "127.0.0.1:0",          // no port to be scraped on
             "127.0.0.1:65536",      // beyond the ports
             "127.0.0.1:94x4",       // not a number
             "127.0.0.1:+9464",      // a sign is not a digit
             "127.1:9464",           // not dotted in full
             "127.0.0.256:9464",     // not an address
             "localhost:9464",       // names are not looked up
             "::1:9464",             // IPv6 without brackets
             "[::1]",                // no port
             "[::1]9464",            // no colon
             "[127.0.0.1]:9464",     // IPv4 in brackets
             "[]:9464",              // empty address
             "[fe80::1%lo]:9464",    // zones are not taken
             "127.0.0.1:9464:9465",  // two ports
         }) {
        CMetricsAddress where;
        std::string problem;
        EXPECT_FALSE(where.Parse(text, problem)) << text;
        EXPECT_EQ(problem.rfind("ERROR: DEDUZODAD_METRICS: \"" + std::string(text) + "\"", 0), 0u)
            << text << ": " << problem;
        EXPECT_FALSE(where.Active()) << text;
    }
}

}  // namespace
