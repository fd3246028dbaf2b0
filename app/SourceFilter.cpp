// Parsing and matching of the source filters.
#include "app/SourceFilter.h"

#include <arpa/inet.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <cstdlib>

namespace {

// Decimal digits only, within [0, limit].
bool Number(const std::string& text, unsigned long limit, unsigned long& value) {
    // The five-digit cap keeps strtoul far from overflow: "65535" passes, while "065535" is
    // refused by length.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoul(text.c_str(), nullptr, 10);
    return value <= limit;
}

}  // namespace

bool CSourceFilter::FromEnvironment(const char* variable, std::string& problem) {
    const char* value = std::getenv(variable);
    return Parse(value != nullptr ? value : "", variable, problem);
}

bool CSourceFilter::Parse(const std::string& text, const char* variable, std::string& problem) {
    items_.clear();
    // A blank value means no filter, like an unset variable.
    if (boost::algorithm::trim_copy(text).empty())
        return true;
    std::vector<std::string> parts;
    // Empty parts are kept: "a,,b" or a trailing comma yields an empty item, which inet_pton
    // refuses, so the whole list fails.
    boost::algorithm::split(parts, text, boost::algorithm::is_any_of(","));
    for (std::string part : parts) {
        boost::algorithm::trim(part);
        const auto bad = [&] {
            problem = std::string("ERROR: ") + variable + ": \"" + part +
                      "\" is not an IPv4 address or prefix with an optional port (e.g. "
                      "192.168.1.20, 192.168.1.20:5000, 10.0.0.0/24)";
            // One bad item clears every item, so a failed parse leaves no partial filter and
            // Active is false.
            items_.clear();
            return false;
        };
        std::string address = part;
        Item item;
        const std::size_t colon = address.find(':');
        if (colon != std::string::npos) {
            unsigned long port = 0;
            if (!Number(address.substr(colon + 1), 65535, port) || port == 0)
                return bad();
            item.port = static_cast<uint16_t>(port);
            address.erase(colon);
        }
        unsigned long length = 32;
        const std::size_t slash = address.find('/');
        if (slash != std::string::npos) {
            if (!Number(address.substr(slash + 1), 32, length))
                return bad();
            address.erase(slash);
        }
        in_addr parsed{};
        if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
            return bad();
        // Length 0 is taken apart because shifting a 32-bit value by 32 is undefined; /24 gives
        // 0xFFFFFF00.
        item.mask = length == 0 ? 0 : ~uint32_t{0} << (32 - length);
        item.network = ntohl(parsed.s_addr) & item.mask;
        items_.push_back(item);
    }
    return true;
}

bool CSourceFilter::Allows(uint32_t address, uint16_t port) const {
    // Without items everybody is allowed.
    if (items_.empty())
        return true;
    const uint32_t host = ntohl(address);
    for (const Item& item : items_) {
        // Any one matching item admits the sender.
        if ((host & item.mask) == item.network && (item.port == 0 || item.port == port))
            return true;
    }
    return false;
}
