// The port registry: exact names only, in table order.
#include <gtest/gtest.h>

#include "net/PortRegistry.h"

namespace {

// A name and the port expected for it, where 0 means the name is unknown.
struct PortCase {
    const char* what;
    std::string name;
    uint16_t port;
};

// The whole name must match. A change of case, a leading or trailing blank, a prefix, or a known
// name followed by an embedded zero and more bytes all give 0. Of two names where one begins the
// other, each gets its own port.
TEST(PortRegistry, MapsExactNamesOnly) {
    const PortCase cases[] = {
        {"own command port", "DEDUZODAD_CMD", 5083},
        {"own data port row", "DEDUZODAD_DATA", 3011},
        {"another process", "ZOREVAVEVA_CMD", 5081},
        {"first row", "ZUD_CMD", 4001},
        {"name that begins another", "DEZ_RS", 5057},
        {"the longer one", "DEZ_RS_CONF", 5056},
        {"lower case", "deduzodad_cmd", 0},
        {"trailing blank", "DEDUZODAD_CMD ", 0},
        {"leading blank", " DEDUZODAD_CMD", 0},
        {"prefix of a name", "DEZ_R", 0},
        {"unknown process", "NOBODY_CMD", 0},
        {"empty", "", 0},
        {"embedded zero", std::string("DEZ_RS\0X", 8), 0},
    };
    for (const PortCase& c : cases) {
        EXPECT_EQ(GetPort(c.name), c.port) << c.what;
    }
}

}  // namespace
