// File helpers of the tests (see Files.h).
#include "Files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

// Binary mode keeps bytes as written, with no newline translation. A file that cannot be opened
// inserts nothing, so the result is empty.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The close flushes the stream, so a write that only fails during the final flush still shows up
// in fail().
bool WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    return !out.fail();
}

// The error_code overload turns an unreadable path into false instead of an exception.
bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// When the directory cannot be opened, the error_code overload yields an end iterator, so the list
// stays empty. Sorting removes any dependence on the order in which the filesystem returns
// entries.
std::vector<std::string> ListDirectory(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Only the exact suffixes ".imu" and ".IMU" count, so "x.Imu" and "x.imu.idx" do not. A name
// shorter than four characters gets an empty tail and is rejected.
bool IsLogFileName(const std::string& name) {
    const std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : "";
    return tail == ".imu" || tail == ".IMU";
}

}  // namespace

std::vector<std::string> ListLogFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const std::string& name : ListDirectory(dir)) {
        if (IsLogFileName(name))
            names.push_back(name);
    }
    return names;
}

// The directory_iterator does not descend into subdirectories, and is_regular_file keeps out a
// directory that happens to be named "*.imu".
uint64_t LogFileBytes(const std::string& dir) {
    uint64_t total = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        std::error_code ignored;
        if (entry.is_regular_file(ignored) && IsLogFileName(entry.path().filename().string()))
            total += entry.file_size(ignored);
    }
    return total;
}

// Each search resumes just past the previous match, so "aaaa" with needle "aa" counts 2, not 3.
std::size_t CountOccurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace testsupport
