// Drive-letter mapping and the suite data folder.
#include "platform/HostPath.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace platform {

std::string DrivesDirectory() {
    const char* drives = std::getenv("SKARVIK_DRIVES");
    if (drives == nullptr || *drives == '\0')
        return "/var/lib/skarvik/drives";
    std::string dir(drives);
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

namespace {

bool IsDrivePath(const std::string& path) {
    return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

// The components of `rest` ("/"-separated) with "." dropped and ".." taking the previous one
// away; at the root ".." stays there, as on the suite's own system.
std::string ResolveUnderRoot(const std::string& rest) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t slash = std::min(rest.find('/', start), rest.size());
        const std::string part = rest.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string resolved;
    for (const std::string& part : parts)
        resolved += "/" + part;
    // A trailing separator names a directory: keep it.
    if (!rest.empty() && rest.back() == '/' && !resolved.empty())
        resolved += '/';
    return resolved;
}

}  // namespace

std::string HostPath(const std::string& suitePath) {
    std::string path(suitePath);
    // One leading backslash is the root of the current drive, which is C: for this process;
    // two begin a network name and stay as they are.
    if (path.size() >= 1 && path[0] == '\\' && (path.size() == 1 || path[1] != '\\'))
        path.insert(0, "C:");
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    if (!IsDrivePath(path))
        return path;
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    return DrivesDirectory() + "/" + drive + ResolveUnderRoot(path.substr(2));
}

std::string DataDirectory() {
    const char* programData = std::getenv("ProgramData");
    const std::string base = programData != nullptr ? programData : "C:\\ProgramData";
    return base + "\\Skarvik\\" + "nivo\\";
}

}  // namespace platform
