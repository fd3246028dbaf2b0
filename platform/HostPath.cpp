// Drive-letter mapping and the suite data folder.
#include "platform/HostPath.h"

#include <cctype>
#include <cstdlib>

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

std::string HostPath(const std::string& suitePath) {
    std::string path(suitePath);
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
        std::string rest = path.substr(2);
        if (!rest.empty() && rest.front() != '/')
            rest.insert(rest.begin(), '/');
        return DrivesDirectory() + "/" + drive + rest;
    }
    return path;
}

std::string DataDirectory() {
    const char* programData = std::getenv("ProgramData");
    const std::string base = programData != nullptr ? programData : "C:\\ProgramData";
    return base + "\\Skarvik\\" + "nivo\\";
}

}  // namespace platform
