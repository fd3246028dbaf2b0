// Log file names and the directory and rename work behind them.
#include "app/LogFileNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "platform/FileRename.h"
#include "platform/HostPath.h"

namespace {

// This bounds the counter search in MoveAsideNoReplace: after this many taken names it stops and
// returns EEXIST.
constexpr unsigned kMaxMoveAsideCounter = 10000;

// The search restarts from the start after each replacement. This ends only because the values
// used here are digits and cannot recreate a token.
void ReplaceAll(std::string& text, const char* token, const char* value) {
    const std::string key(token);
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key))
        text.replace(at, key.size(), value);
}

}  // namespace

// The 16-byte buffers hold any int field, even out-of-range ones. Year is four digits and the rest
// are two: tm_mon 0 gives "01" and tm_hour 9 gives "09".
std::string ExpandFileTemplate(std::string text, const std::tm& utc) {
    char year[16];
    char month[16];
    char day[16];
    char hour[16];
    char minute[16];
    char second[16];
    std::snprintf(year, sizeof year, "%04d", utc.tm_year + 1900);
    std::snprintf(month, sizeof month, "%02d", utc.tm_mon + 1);
    std::snprintf(day, sizeof day, "%02d", utc.tm_mday);
    std::snprintf(hour, sizeof hour, "%02d", utc.tm_hour);
    std::snprintf(minute, sizeof minute, "%02d", utc.tm_min);
    std::snprintf(second, sizeof second, "%02d", utc.tm_sec);
    ReplaceAll(text, "_TOKY_", year);
    ReplaceAll(text, "_TOKM_", month);
    ReplaceAll(text, "_TOKD_", day);
    ReplaceAll(text, "_TOKH_", hour);
    ReplaceAll(text, "_TOKN_", minute);
    ReplaceAll(text, "_TOKS_", second);
    return text;
}

// Cuts at the last "." anywhere in the text, then appends ".imu": "a\\b.IMU" becomes "a\\b.imu"
// and "a\\b" becomes "a\\b.imu".
std::string WithImuExtension(std::string path) {
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos)
        path.erase(dot);
    return path + ".imu";
}

// For example, dir "C:\\imu" and template "IMU_TOKH__TOKN__TOKS_" at 14:33:48 UTC give
// "C:\\imu\\IMU143348.imu".
std::string ComposeSuiteLogPath(const std::string& dir, const std::string& fileTemplate,
                                const std::tm& utc) {
    return WithImuExtension(ExpandFileTemplate(dir + "\\" + fileTemplate, utc));
}

// "C:\\imu\\x.imu" gives "C:\\imu\\", and "C:x.imu" gives "C:".
std::string DirectoryOf(const std::string& path) {
    const std::size_t last = path.find_last_of(":\\/");
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

// Splits on either separator and rebuilds with "/", calling mkdir on each prefix in turn.
// "/data\\imu/" creates "/data/" and then "/data/imu/". Empty segments from doubled separators are
// skipped, and a leading separator keeps the path rooted. The result does not depend on mkdir.
bool CreateDirectoryLevels(const std::string& directory) {
    if (directory.size() >= kMaxDirectoryText)
        return false;
    std::string running;
    if (!directory.empty() && (directory[0] == '/' || directory[0] == '\\'))
        running = "/";
    std::size_t start = 0;
    while (start < directory.size()) {
        const std::size_t end = directory.find_first_of("\\/", start);
        const std::size_t stop = end == std::string::npos ? directory.size() : end;
        if (stop > start) {
            running += directory.substr(start, stop - start) + "/";
            mkdir(running.c_str(), 0777);  // an existing level is fine
        }
        start = stop + 1;
    }
    return true;
}

// A successful stamp is 13 characters starting with "_". The fallback has no underscore.
std::string MoveAsideStamp(const std::tm* local) {
    if (local == nullptr)
        return "0000000000";
    char stamp[32];
    if (std::strftime(stamp, sizeof stamp, "_%y%m%d%H%M%S", local) == 0)
        return "0000000000";
    return stamp;
}

// For example, "C:\\imu\\IMU143348.imu" with stamp "_S" and counter 0 gives
// "C:\\imu\\IMU143348_S.IMU". With counter 2 it gives "..._S_2.IMU". For "x.imu.gz", five
// characters are replaced, giving "x_Sgz.IMU".
std::string MoveAsideName(const std::string& path, const std::string& stamp, unsigned counter) {
    // Only the file-name part is searched, so a ".imu" inside a directory name stays put.
    const std::size_t nameStart =
        path.find_last_of("\\/") == std::string::npos ? 0 : path.find_last_of("\\/") + 1;
    std::string name = path;
    // The bound i + 4 <= size keeps name[i + 3] inside the string.
    for (std::size_t i = nameStart; i + 4 <= name.size(); ++i) {
        if (name[i] == '.' && std::tolower(static_cast<unsigned char>(name[i + 1])) == 'i' &&
            std::tolower(static_cast<unsigned char>(name[i + 2])) == 'm' &&
            std::tolower(static_cast<unsigned char>(name[i + 3])) == 'u') {
            // The fifth character is included only when one follows ".imu"; at the end of the
            // name, only four are replaced.
            name.replace(i, i + 5 <= name.size() ? 5 : 4, stamp);
            break;
        }
    }
    if (counter != 0)
        name += "_" + std::to_string(counter);
    return name + ".IMU";
}

// lstat counts a symbolic link as present without following it. With neither the file nor a
// companion present, ENOENT is returned before any name is tried.
int MoveAsideNoReplace(const std::string& suitePath, const std::string& stamp,
                       std::string* usedName, const std::vector<std::string>& companions) {
    const std::string hostPath = platform::HostPath(suitePath);
    struct stat status;
    const bool fileExists = lstat(hostPath.c_str(), &status) == 0;
    bool anyCompanion = false;
    for (const std::string& suffix : companions)
        anyCompanion = anyCompanion || lstat((hostPath + suffix).c_str(), &status) == 0;
    if (!fileExists && !anyCompanion)
        return ENOENT;
    std::string hostName;
    int error = EEXIST;
    // A candidate is skipped when any companion target already exists. Otherwise RenameNoReplace
    // decides: EEXIST moves on to the next counter, and any other result ends the loop. With only
    // companions present, the first free name gives 0.
    for (unsigned counter = 0; counter < kMaxMoveAsideCounter && error == EEXIST; ++counter) {
        *usedName = MoveAsideName(suitePath, stamp, counter);
        hostName = platform::HostPath(*usedName);
        bool taken = false;
        for (const std::string& suffix : companions)
            taken = taken || lstat((hostName + suffix).c_str(), &status) == 0;
        if (taken)
            continue;  // error stays EEXIST: the next name
        error = fileExists ? platform::RenameNoReplace(hostPath, hostName) : 0;
    }
    // On failure no companion has moved, so the file and its companions stay together.
    if (error != 0)
        return error;
    // Companions move only after the file. Their rename results are not checked, so a companion
    // that cannot move stays put.
    for (const std::string& suffix : companions) {
        if (lstat((hostPath + suffix).c_str(), &status) == 0)
            platform::RenameNoReplace(hostPath + suffix, hostName + suffix);
    }
    // MoveAsideName changes only the file-name part, so the new name is in the same directory as
    // the old one.
    SyncDirectoryOf(hostName);
    return 0;
}

// "/x" syncs "/", and a bare name syncs ".". O_DIRECTORY makes the open fail when the path is not
// a directory.
void SyncDirectoryOf(const std::string& hostPath) {
    const std::size_t slash = hostPath.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : hostPath.substr(0, slash);
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

// Only runs of the same character collapse: "a//b\\\\c" gives "a/b\\c", while "a/\\b" stays
// unchanged.
std::string CollapseSeparatorRuns(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if ((c == '/' || c == '\\') && !result.empty() && result.back() == c)
            continue;
        result += c;
    }
    return result;
}
