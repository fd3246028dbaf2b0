// Entry point of the end-to-end test programs: a private network namespace first (before any
// thread), so that the fixed command port of each DEDUzodad started here cannot collide with
// another test running at the same time.
#include <gtest/gtest.h>

#include <cstdio>

#include "PrivateNetwork.h"

int main(int argc, char** argv) {
    const bool privateNetwork = testsupport::EnterPrivateNetwork();
    ::testing::InitGoogleTest(&argc, argv);
    if (!privateNetwork)
        std::fprintf(stderr, "note: no private network namespace; tests share port 5083\n");
    return RUN_ALL_TESTS();
}
