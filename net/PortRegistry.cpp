// The suite's port registry: a constant table searched in order, exact match only.
#include "net/PortRegistry.h"

#include <cstring>

namespace {

struct PortRow {
    const char* name;
    uint16_t port;
};

// clang-format off
constexpr PortRow kPorts[] = {
    {"ZUD_CMD",         4001},
    {"DEDUZODAD_DATA",  3011},
    {"DEDUZODAD_CMD",   5083},
    {"ZOREVAVEVA_CMD",  5081},
    {"MOVIGAT_CTRL",    5076},
    {"TXBLOGGER_DATA",  3021},
    {"TXBLOGGER_CMD",   5093},
    {"VEZURODOR_DATA",  3041},
    {"VEZURODOR_CMD",   5094},
    {"APPLANIX_DATA",   5602},
    {"APPLANIX_CMD",    5071},
    {"ZEZUZUZER_CMD",   1111},
    {"Z2IRERAZE_CMD",   2222},
    {"DEZ_DATA",        5058},
    {"DEZ_CMD",         5055},
    {"DEZ_RS",          5057},
    {"DEZ_RS_CONF",     5056},
};
// clang-format on

}  // namespace

uint16_t GetPort(const std::string& name) {
    for (const PortRow& row : kPorts) {
        // Equal length and equal bytes: a name that begins another name does not match it.
        if (name.size() == std::strlen(row.name) &&
            std::memcmp(name.data(), row.name, name.size()) == 0) {
            return row.port;
        }
    }
    return 0;
}
