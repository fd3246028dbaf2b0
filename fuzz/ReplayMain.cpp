// Runs a fuzz target's entry point once on every file of the given folders, so that the kept
// corpus (seeds and every crash ever found) is replayed by ordinary builds and CI runs.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Optional, as with libFuzzer: a target that needs set-up defines it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

int ReplayFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);
    int failures = 0;
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        DIR* dir = opendir(argv[i]);
        if (dir == nullptr) {
            failures += ReplayFile(argv[i]);
            ++replayed;
            continue;
        }
        while (dirent* entry = readdir(dir)) {
            const std::string path = std::string(argv[i]) + "/" + entry->d_name;
            struct stat info {};
            if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                failures += ReplayFile(path);
                ++replayed;
            }
        }
        closedir(dir);
    }
    std::printf("replayed %d inputs, %d unreadable\n", replayed, failures);
    return failures == 0 && replayed > 0 ? 0 : 1;
}
