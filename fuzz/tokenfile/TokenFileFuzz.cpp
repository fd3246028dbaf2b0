// libFuzzer target: the token store reading an arbitrary token file (JSON parse, record
// conversion, deletion of non-object files) and answering lookups from it.
// Run: fuzz-tokenfile fuzz/tokenfile/corpus (seeds: token files in the suite's form).
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QtGlobal>

#include "db/GetToken.h"

namespace {
CGetToken* store = nullptr;
std::string drivesDir;

void RemoveDrives() {
    std::error_code ignored;
    std::filesystem::remove_all(drivesDir, ignored);
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    if (size > 0)
        std::fwrite(data, 1, size, file);
    std::fclose(file);
}
}  // namespace

// Qt's JSON parser keeps a few internal allocations on some malformed documents; they are not
// ours to fix and would stop every run.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libQt5Core.so\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A private drive tree: lock file, missing-token log and token file live there.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    drivesDir = "/tmp/fuzz-tokenfile-" + std::to_string(getpid());
    const std::string& drives = drivesDir;
    std::atexit(RemoveDrives);
    std::filesystem::create_directories(drives + "/c/temp");
    std::filesystem::create_directories(drives + "/c/ProgramData/Skarvik/nivo");
    setenv("SKARVIK_DRIVES", drives.c_str(), 1);
    unsetenv("ProgramData");
    const char seed[] = R"({"tokens":[{"Name":"A","Type":2,"Value":"1","Descr":""}]})";
    Write(CGetToken::TokenFilePath(), reinterpret_cast<const uint8_t*>(seed), sizeof seed - 1);
    store = new CGetToken();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Write(CGetToken::TokenFilePath(), data, size);
    store->readJson();
    // Every lookup re-reads the file and replaces the map: take the names first.
    std::vector<std::string> names;
    for (const auto& entry : store->tokens())
        names.push_back(entry.first);
    for (const auto& name : names)
        store->getTokValueInt(name.c_str());
    store->getTokValueStr("IMU_FILE");
    return 0;
}
