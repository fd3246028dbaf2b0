// Parsing of the metrics address.
#include "app/MetricsAddress.h"

#include <arpa/inet.h>

#include <boost/algorithm/string/trim.hpp>
#include <cstdlib>

namespace {

// Decimal digits only, 1 to 65535.
bool Port(const std::string& text, uint16_t& port) {
    // Accepts decimal digits only, at most five, so strtoul never overflows: the largest it can
    // see is 99999. "65536" and "0" pass the text checks but fail the range test. `port` is
    // assigned before that test, so on false it holds a truncated value the caller must not use.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    port = static_cast<uint16_t>(value);
    return value >= 1 && value <= 65535;
}

// inet_pton rather than Asio's parser: it takes IPv4 in dotted form only (no "127.1") and IPv6
// without a zone.
bool Address(const std::string& text, bool v6, boost::asio::ip::address& address) {
    if (v6) {
        boost::asio::ip::address_v6::bytes_type bytes;
        if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1)
            return false;
        address = boost::asio::ip::address_v6(bytes);
        return true;
    }
    boost::asio::ip::address_v4::bytes_type bytes;
    if (inet_pton(AF_INET, text.c_str(), bytes.data()) != 1)
        return false;
    address = boost::asio::ip::address_v4(bytes);
    return true;
}

}  // namespace

bool CMetricsAddress::FromEnvironment(std::string& problem) {
    const char* value = std::getenv(kVariable);
    return Parse(value != nullptr ? value : "", problem);
}

bool CMetricsAddress::Parse(const std::string& text, std::string& problem) {
    // The endpoint is reset before anything else, so an empty or rejected value leaves port 0 and
    // Active() false, even after an earlier successful Parse.
    endpoint_ = boost::asio::ip::tcp::endpoint();
    text_ = boost::algorithm::trim_copy(text);
    if (text_.empty())
        return true;
    const bool v6 = text_.front() == '[';
    // For "[::1]:9464", find("]:") is 4, so colon is 5 and the address is substr(1, 3), "::1".
    // Without "]:", npos + 1 wraps to 0 and the colon == 0 check rejects it. In IPv4 form rfind
    // takes the last ':', so an unbracketed IPv6 address hands the IPv4 parser a text it refuses.
    const std::size_t colon = v6 ? text_.find("]:") + 1 : text_.rfind(':');
    boost::asio::ip::address address;
    uint16_t port = 0;
    if (colon == 0 || colon == std::string::npos ||
        !Address(v6 ? text_.substr(1, colon - 2) : text_.substr(0, colon), v6, address) ||
        !Port(text_.substr(colon + 1), port)) {
        problem = std::string("ERROR: ") + kVariable + ": \"" + text_ +
                  "\" is not an address and port to serve metrics on (e.g. 127.0.0.1:9464, "
                  "[::1]:9464)";
        // The text is cleared on failure so that Text() never shows a rejected value.
        text_.clear();
        return false;
    }
    endpoint_ = boost::asio::ip::tcp::endpoint(address, port);
    return true;
}
