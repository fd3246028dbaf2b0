// Finding and running the plot script.
#include "tools/imu-info/Plot.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace imuinfo {
namespace {

constexpr const char* kScript = "imu-plot.py";

// readlink does not add a terminating NUL, so the returned length bounds the string. Any failure
// falls back to "."; the directory is everything before the last slash.
std::string ProgramDirectory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    const std::string program(path, static_cast<std::size_t>(length));
    return program.substr(0, program.rfind('/'));
}

// The first candidate that is executable wins; an empty result means neither place has the script.
std::string FindScript() {
    const std::string directory = ProgramDirectory();
    for (const std::string& candidate :
         {directory + "/" + kScript, directory + "/../share/dedu-zodad/" + kScript}) {
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

}  // namespace

bool DrawPlot(const std::string& csvPath, const std::string& pngPath, double gapThresholdS,
              std::string& why) {
    const std::string script = FindScript();
    if (script.empty()) {
        why = std::string("cannot find ") + kScript + " beside " + ProgramDirectory() +
              " or in ../share/dedu-zodad";
        return false;
    }
    char gap[32];
    // %g gives the shortest form, for example 1.0 as "1" and 0.25 as "0.25".
    std::snprintf(gap, sizeof gap, "%g", gapThresholdS);
    std::vector<std::string> args = {script, csvPath, pngPath, "--gap", gap};
    std::vector<char*> argv;
    // execv wants non-const char pointers; these point into args, which must stay alive until
    // execv, and the array ends with nullptr.
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    // Flushing every stream before fork keeps buffered output from being written a second time by
    // the child.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        why = std::string("cannot start ") + script + ": " + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Whatever the script prints goes to standard error: standard output may be JSON.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execv(script.c_str(), argv.data());
        std::fprintf(stderr, "imu-info: cannot run %s: %s\n", script.c_str(), std::strerror(errno));
        // _exit skips atexit handlers and stdio flushing in the child; 127 is the usual status for
        // a program that could not be run.
        _exit(127);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    // Any status that is not a normal exit is reported as killed.
    why = script + (WIFEXITED(status) ? " failed with status " + std::to_string(WEXITSTATUS(status))
                                      : std::string(" was killed"));
    return false;
}

}  // namespace imuinfo
