// CSourceFilter: which senders may speak to the process (DEDUZODAD_IMU_FROM for the data port,
// DEDUZODAD_COMMANDS_FROM for the command port). By default, as the suite has it, anybody may.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A comma-separated list of IPv4 addresses or prefixes, each with an optional port:
// "192.168.1.20", "192.168.1.20:5000", "10.0.0.0/24", "10.0.0.0/24:5000". Spaces around items are
// allowed. Read once at start; then any thread may ask, no lock.
class CSourceFilter {
  public:
    // Reads `variable` from the environment. Unset or empty: no filter (everybody allowed).
    // False, with an error that names the variable and the bad item in `problem`, when the value
    // is not such a list.
    bool FromEnvironment(const char* variable, std::string& problem);
    // The same for a text.
    bool Parse(const std::string& text, const char* variable, std::string& problem);

    bool Active() const { return !items_.empty(); }
    // `address` in network order, `port` in host order.
    bool Allows(uint32_t address, uint16_t port) const;

  private:
    struct Item {
        uint32_t network = 0;  // host order, masked
        uint32_t mask = 0;     // host order
        uint16_t port = 0;     // 0: any
    };
    std::vector<Item> items_;
};
