// libFuzzer target: a start command datagram split into its fields as the start command parsing
// does, then the directory and template fields through the log file name composition, the
// directory head, the moved-aside name, the separator collapsing of event 1450 and the host path
// of a drive-letter name, which never leaves the drives directory. The input's
// first six bytes choose the UTC time fields; the rest is the datagram.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/LogFileNames.h"
#include "app/StartCommand.h"
#include "platform/HostPath.h"

namespace {

constexpr std::size_t kLargestDatagram = 65535;
constexpr const char* kTokens[] = {"_TOKY_", "_TOKM_", "_TOKD_", "_TOKH_", "_TOKN_", "_TOKS_"};

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckFields(const uint8_t* data, std::size_t size, const std::vector<std::string>& fields) {
    // The sentence as parsed: up to the first zero byte, then up to the line end.
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    text = text.substr(0, text.find_first_of("\r\n"));
    std::string withoutCommas;
    for (char c : text) {
        if (c != ',') {
            withoutCommas += c;
        }
    }
    std::string joined;
    for (const std::string& field : fields) {
        Check(!field.empty());
        Check(field.find_first_of(std::string(",\r\n\0", 4)) == std::string::npos);
        joined += field;
    }
    Check(joined == withoutCommas);
}

void CheckPath(const std::string& dir, const std::string& fileTemplate, const std::tm& utc) {
    const std::string path = ComposeSuiteLogPath(dir, fileTemplate, utc);
    Check(path.size() >= 4 && path.compare(path.size() - 4, 4, ".imu") == 0);
    // Every token is replaced; a replacement (digits) never forms a new one.
    for (const char* token : kTokens) {
        Check(path.find(token) == std::string::npos);
    }
    const std::string head = DirectoryOf(path);
    Check(path.compare(0, head.size(), head) == 0);
    Check(head.empty() || std::strchr(":\\/", head.back()) != nullptr);

    // A file moved aside stays in its directory: everything up to the last separator is kept
    // (":" is an ordinary name character on the host).
    const std::string aside = MoveAsideName(path, MoveAsideStamp(&utc), 3);
    Check(aside.size() >= 4 && aside.compare(aside.size() - 4, 4, ".IMU") == 0);
    const std::size_t lastSeparator = path.find_last_of("\\/");
    const std::size_t kept = lastSeparator == std::string::npos ? 0 : lastSeparator + 1;
    Check(aside.compare(0, kept, path, 0, kept) == 0);

    // A drive-letter path (or one with a single leading backslash) stays under its drive.
    const bool onDrive =
        (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) ||
        (path[0] == '\\' && (path.size() == 1 || path[1] != '\\'));
    if (onDrive) {
        const std::string host = platform::HostPath(path);
        const std::string drives = platform::DrivesDirectory() + "/";
        Check(host.compare(0, drives.size(), drives) == 0);
        Check(host.find("/../") == std::string::npos);
        Check(host.size() < 3 || host.compare(host.size() - 3, 3, "/..") != 0);
    }

    const std::string collapsed = CollapseSeparatorRuns(path);
    Check(collapsed.find("//") == std::string::npos);
    Check(collapsed.find("\\\\") == std::string::npos);
    Check(CollapseSeparatorRuns(collapsed) == collapsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 6 || size - 6 > kLargestDatagram) {
        return -1;
    }
    std::tm utc{};
    utc.tm_year = 100 + data[0];  // 2000..2255
    utc.tm_mon = data[1] % 12;
    utc.tm_mday = 1 + data[2] % 31;
    utc.tm_hour = data[3] % 24;
    utc.tm_min = data[4] % 60;
    utc.tm_sec = data[5] % 61;
    data += 6;
    size -= 6;

    const std::vector<std::string> fields = StartCommandFields(data, size);
    CheckFields(data, size, fields);
    const std::string dir = fields.size() > 2 ? fields[2] : "C:\\imu";
    const std::string fileTemplate = fields.size() > 3 ? fields[3] : "IMU_TOKY_.imu";
    CheckPath(dir, fileTemplate, utc);
    return 0;
}
