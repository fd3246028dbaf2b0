// Child programs run to their end (see RunProgram.h).
#include "RunProgram.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {
namespace {

// Runs argv[0] with its output (and also its standard error when `withStderr`) into a pipe.
ProgramRun Run(const std::vector<std::string>& words, bool withStderr) {
    ProgramRun run;
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return run;
    // Prepared before fork: the child calls only async-signal-safe functions (tests have threads).
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(output[1], STDOUT_FILENO);
        if (withStderr)
            dup2(output[1], STDERR_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(output[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(output[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<std::size_t>(n));
    close(output[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    return Run(words, true);
}

ProgramRun RunShell(const std::string& command) {
    return Run({"/bin/sh", "-c", command}, false);
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace testsupport
