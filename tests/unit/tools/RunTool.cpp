// Child-process runner and small fixtures of the tool tests (see RunTool.h).
#include "RunTool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace tooltest {

ToolRun RunTool(const std::string& program, const std::vector<std::string>& args) {
    ToolRun run;
    int pipeFds[2];
    // When no pipe can be made, the result keeps exitCode -1 and empty output.
    if (pipe(pipeFds) != 0)
        return run;
    // argv is built before fork, so the child only has to redirect, close and exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard output and standard error share one pipe, so output holds both in the order
        // they were written.
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execv(program.c_str(), argv.data());
        // When exec fails the child exits with 127, which the caller sees as the exit code.
        _exit(127);
    }
    // The parent must close its write end, or read would never see end of file.
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t n;
    // Reading to end of file before waitpid keeps a child that fills the pipe from blocking
    // forever.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    // pid > 0 excludes a failed fork, which leaves exitCode at -1.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

std::string Field(const std::string& output, const std::string& name) {
    std::istringstream lines(output);
    std::string line;
    const std::string key = name + ":";
    while (std::getline(lines, line)) {
        if (line.compare(0, key.size(), key) == 0) {
            // Skips the spaces after the colon; a line holding only "name:" gives an empty string.
            const std::size_t start = line.find_first_not_of(' ', key.size());
            return start == std::string::npos ? "" : line.substr(start);
        }
    }
    return "<missing " + name + ">";
}

long long Count(const std::string& output, const std::string& name) {
    const std::string value = Field(output, name);
    char* end = nullptr;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    // Example: "3 in 1 gaps" gives 3; a value with no leading digits, such as the "<missing ...>"
    // placeholder, gives -1.
    return end == value.c_str() ? -1 : n;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dedu-tools-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty.
    if (mkdtemp(pattern.data()) != nullptr)
        path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Removal errors are ignored, and an empty path_ means nothing was created to remove.
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

}  // namespace tooltest
