// Command-line helpers of the tools (see CommandLine.h).
#include "tools/imurecord/CommandLine.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace imurecord {

// Accepts only ASCII digits, so a sign, a space or a "0x" prefix that strtoull would take is
// refused; 20 characters is the digit count of the largest uint64_t, and min and max are both
// inclusive. *out is left untouched on any failure.
bool ParseUnsigned(const std::string& text, uint64_t min, uint64_t max, uint64_t* out) {
    if (text.empty() || text.size() > 20)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    // strtoull sets errno only on overflow, so it is cleared first. A 20-digit text above the
    // uint64_t range, such as "99999999999999999999", gets through the length check and is refused
    // here through ERANGE.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < min || value > max)
        return false;
    *out = value;
    return true;
}

bool ParseSeconds(const std::string& text, double* out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // Checking *end rejects trailing text such as "1.5s", isfinite rejects "inf" and "nan", and
    // the sign check rejects negative values.
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(value) || value < 0)
        return false;
    *out = value;
    return true;
}

bool ParseEndpoint(const std::string& text, sockaddr_in* out, std::string* error) {
    // Splits at the last colon. colon == 0 means an empty host and colon + 1 == size means an
    // empty port, so ":80" and "host:" fail here.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        *error = "'" + text + "' is not HOST:PORT";
        return false;
    }
    const std::string host = text.substr(0, colon);
    uint64_t port = 0;
    if (!ParseUnsigned(text.substr(colon + 1), 1, 65535, &port)) {
        *error = "'" + text.substr(colon + 1) + "' is not a port (1-65535)";
        return false;
    }
    // Numeric only, so a typo never turns into a name-server query.
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    // inet_pton with AF_INET returns 1 only for a dotted IPv4 text; "localhost" is the single name
    // mapped, to 127.0.0.1.
    if (inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &out->sin_addr) != 1) {
        *error = "'" + host + "' is not a dotted IPv4 address (or localhost)";
        return false;
    }
    out->sin_port = htons(static_cast<uint16_t>(port));
    return true;
}

std::string EndpointText(const sockaddr_in& address) {
    // INET_ADDRSTRLEN holds the longest dotted form; the port is turned back from network byte
    // order before printing.
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace imurecord
