// Log file discovery and ordering of imu-check (see LogFileOrder.h).
#include "tools/imu-check/LogFileOrder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace imucheck {
namespace {

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool AllDigits(const std::string& text, std::size_t from, std::size_t to) {
    return from < to && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                                    text.begin() + static_cast<std::ptrdiff_t>(to),
                                    [](char c) { return c >= '0' && c <= '9'; });
}

// Length of the move-aside stamp at the end of stem: "_" and 12 digits (local time), or the ten
// zeros written when the clock could not be read; 0 when there is none.
std::size_t StampLength(const std::string& stem) {
    const std::size_t n = stem.size();
    if (n > 13 && stem[n - 13] == '_' && AllDigits(stem, n - 12, n))
        return 13;
    if (n > 10 && stem.compare(n - 10, 10, "0000000000") == 0)
        return 10;
    return 0;
}

struct SortKey {
    std::string original;  // the name the file had when it was written, without extension
    int rank;              // 0 moved aside, 1 live ".imu", 2 anything else
    std::string stamp;
    unsigned long counter;  // the logger's "_N" that keeps moved-aside names apart
    bool operator<(const SortKey& o) const {
        return std::tie(original, rank, stamp, counter) <
               std::tie(o.original, o.rank, o.stamp, o.counter);
    }
    bool operator!=(const SortKey& o) const { return o < *this || *this < o; }
};

// A moved-aside file is NAME + stamp [+ "_" + counter] + ".IMU" (from NAME.imu); it was written
// before the live NAME.imu, and copies with the same stamp were moved in counter order.
SortKey Key(const std::string& name) {
    if (EndsWith(name, ".IMU")) {
        const std::string stem = name.substr(0, name.size() - 4);
        if (const std::size_t stamp = StampLength(stem))
            return {stem.substr(0, stem.size() - stamp), 0, stem.substr(stem.size() - stamp), 0};
        const std::size_t underscore = stem.rfind('_');
        if (underscore != std::string::npos && AllDigits(stem, underscore + 1, stem.size()) &&
            stem.size() - underscore <= 10) {
            const std::string head = stem.substr(0, underscore);
            if (const std::size_t stamp = StampLength(head))
                return {head.substr(0, head.size() - stamp), 0, head.substr(head.size() - stamp),
                        std::stoul(stem.substr(underscore + 1))};
        }
        return {stem, 0, "", 0};
    }
    if (EndsWith(name, ".imu"))
        return {name.substr(0, name.size() - 4), 1, "", 0};
    return {name, 2, "", 0};
}

}  // namespace

bool LogFileNameBefore(const std::string& a, const std::string& b) {
    const auto ka = Key(a);
    const auto kb = Key(b);
    return ka != kb ? ka < kb : a < b;
}

bool CollectLogFiles(const std::string& path, std::vector<std::string>* files, std::string* error) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        files->push_back(path);
        return true;
    }
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        *error = "cannot list " + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (EndsWith(name, ".imu") || EndsWith(name, ".IMU"))
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), LogFileNameBefore);
    const std::string prefix = EndsWith(path, "/") ? path : path + "/";
    for (const std::string& name : names)
        files->push_back(prefix + name);
    return true;
}

bool CollectToolLogFiles(const char* tool, const std::vector<std::string>& paths,
                         std::vector<std::string>* files) {
    for (const std::string& path : paths) {
        std::string error;
        if (!CollectLogFiles(path, files, &error)) {
            std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
            return false;
        }
    }
    if (files->empty()) {
        std::fprintf(stderr, "%s: no .imu or .IMU file found\n", tool);
        return false;
    }
    return true;
}

}  // namespace imucheck
