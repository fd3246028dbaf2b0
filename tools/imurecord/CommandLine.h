// Small command-line helpers shared by the tools: strict number parsing and "HOST:PORT" endpoints.
// Every parser accepts the whole text or nothing, so "12x" or "" is an error, never a silent 12 or
// 0.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace imurecord {

bool ParseUnsigned(const std::string& text, uint64_t min, uint64_t max, uint64_t* out);
bool ParseSeconds(const std::string& text, double* out);  // decimal, >= 0

// "HOST:PORT" with a dotted IPv4 host (or localhost) and a port 1..65535.
// On failure returns false and says why in *error.
bool ParseEndpoint(const std::string& text, sockaddr_in* out, std::string* error);

// "a.b.c.d:port" for messages.
std::string EndpointText(const sockaddr_in& address);

}  // namespace imurecord
