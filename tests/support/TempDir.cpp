// Temporary directories of the tests (see TempDir.h).
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    const std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr)
        path_ = buffer.data();
}

TempDir::~TempDir() {
    // DEDU_TEST_KEEP_DIRS set to any value, even empty, keeps the directory. Errors while removing
    // are swallowed.
    if (!path_.empty() && std::getenv("DEDU_TEST_KEEP_DIRS") == nullptr) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

}  // namespace testsupport
