// Test helper: a token store constructed during static initialisation, before main, as in the
// process; prints two token values.
#include <cstdio>

#include "db/GetToken.h"

static CGetToken tokens;

int main() {
    std::printf("%d %s\n", tokens.getTokValueInt("IMU_DATAPORT"),
                tokens.getTokValueStr("IMU_FILE").c_str());
    return 0;
}
