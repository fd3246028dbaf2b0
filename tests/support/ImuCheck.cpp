// imu-check's verdict for the tests (see ImuCheck.h).
#include "ImuCheck.h"

#include <cstdlib>
#include <sstream>

#include "RunProgram.h"

namespace testsupport {

// Only a line that begins exactly with "name:" matches, so indented lines never do, and the first
// matching line wins. Spaces after the colon are skipped and the rest is kept: "lost:   3 in 1
// gaps" gives "3 in 1 gaps", while "lost:" on its own gives "".
std::string ImuCheckReport::Field(const std::string& name) const {
    std::istringstream lines(output);
    const std::string key = name + ":";
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, key.size(), key) == 0) {
            const std::size_t start = line.find_first_not_of(' ', key.size());
            return start == std::string::npos ? "" : line.substr(start);
        }
    }
    return "<missing " + name + ">";
}

// strtoll reads the leading digits, so "3 in 1 gaps" gives 3. For "<missing lost>" no digit is
// consumed, end stays at the start, and the result is -1.
long long ImuCheckReport::Count(const std::string& name) const {
    const std::string value = Field(name);
    char* end = nullptr;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    return end == value.c_str() ? -1 : n;
}

// A line such as "  missing 10..12" gives the pair (10, 12). Lines without the two-space prefix or
// without ".." are skipped. A non-numeric bound makes std::stoull throw.
std::vector<std::pair<uint64_t, uint64_t>> ImuCheckReport::Missing() const {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    std::istringstream lines(output);
    const std::string key = "  missing ";
    for (std::string line; std::getline(lines, line);) {
        const std::size_t dots = line.find("..");
        if (line.compare(0, key.size(), key) != 0 || dots == std::string::npos)
            continue;
        ranges.emplace_back(std::stoull(line.substr(key.size(), dots - key.size())),
                            std::stoull(line.substr(dots + 2)));
    }
    return ranges;
}

// DEDU_IMU_CHECK names the program that is run. exitCode stays -1 when the program did not exit
// normally.
ImuCheckReport ImuCheck(const std::vector<std::string>& args) {
    const ProgramRun run = RunProgram(DEDU_IMU_CHECK, args);
    return {run.exitCode, run.output};
}

void PrintTo(const ImuCheckReport& report, std::ostream* out) {
    *out << "imu-check exit status " << report.exitCode << ":\n" << report.output;
}

}  // namespace testsupport
