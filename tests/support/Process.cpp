// Child programs beside the test (see Process.h).
#include "Process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "Files.h"
#include "Polling.h"

namespace testsupport {

// Closing the stdin pipe first lets the child see end-of-file. The SIGKILL and waitpid then make
// sure a child that is still running is ended and reaped.
Process::~Process() {
    if (stdinFd_ >= 0)
        close(stdinFd_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

// The output paths are set even when Start fails, so Stdout() and Stderr() then read from those
// paths.
bool Process::Start(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const std::string& outputDir,
                    const std::string& workingDir) {
    stdoutPath_ = outputDir + "/stdout.txt";
    stderrPath_ = outputDir + "/stderr.txt";
    // The child reads from input[0]; the parent keeps input[1] as stdinFd_ for WriteStdin.
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        return false;
    // Everything the child needs is prepared before fork: the child only calls async-safe
    // functions (the test may have threads).
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // Collecting the inherited environment into a map lets entries in `env` replace inherited ones
    // with the same name. Inherited entries without '=' are dropped, and the child receives the
    // variables sorted by name.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq != nullptr)
            merged[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [name, value] : env)
        merged[name] = value;
    std::vector<std::string> envWords;
    for (const auto& [name, value] : merged)
        envWords.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& word : envWords)
        envp.push_back(word.data());
    envp.push_back(nullptr);
    // O_TRUNC gives every start empty files. O_CLOEXEC closes these descriptors at exec, while the
    // dup2 copies on 0, 1 and 2 do not carry the flag and so survive.
    const int out = open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0) {
        close(input[0]);
        close(input[1]);
        if (out >= 0)
            close(out);
        if (err >= 0)
            close(err);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input[0], 0);
        dup2(out, 1);
        dup2(err, 2);
        // The test's blocked signals must not be inherited: the child blocks its own.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Exit status 126 means the chdir failed and 127 means execve failed, so a test can tell
        // the two apart from the wait status.
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0)
            _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent closes its copies because the child now holds them. Keeping input[0] open here
    // would prevent the child from ever seeing end-of-file on stdin.
    close(input[0]);
    close(out);
    close(err);
    // When fork fails, pid_ stays -1, so running() is false and the destructor does nothing.
    if (pid < 0) {
        close(input[1]);
        return false;
    }
    pid_ = pid;
    stdinFd_ = input[1];
    return true;
}

// This does nothing after CloseStdin or for empty text. It makes a single write and ignores the
// result.
void Process::WriteStdin(const std::string& text) {
    if (stdinFd_ >= 0 && !text.empty()) {
        const ssize_t ignored = write(stdinFd_, text.data(), text.size());
        (void)ignored;
    }
}

// Once the write end is closed, the child's reads return end-of-file.
void Process::CloseStdin() {
    if (stdinFd_ >= 0) {
        close(stdinFd_);
        stdinFd_ = -1;
    }
}

// After WaitExit has reaped the child, pid_ is -1, so no signal can reach a process that later
// reuses the same pid.
void Process::Signal(int signalNumber) {
    if (pid_ > 0)
        kill(pid_, signalNumber);
}

// WNOHANG polling through WaitFor keeps this from blocking past the timeout. On success pid_
// becomes -1, so running() turns false and the destructor neither kills nor waits. The value is
// the raw wait status, to be decoded with WIFEXITED, WEXITSTATUS and the like.
std::optional<int> Process::WaitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return std::nullopt;
    std::optional<int> ended;
    WaitFor(
        [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                ended = status;
            return ended.has_value();
        },
        timeout);
    if (ended.has_value())
        pid_ = -1;
    return ended;
}

// This reads the file as it is right now, which may be incomplete while the child is still
// running.
std::string Process::Stdout() const {
    return ReadFile(stdoutPath_);
}

std::string Process::Stderr() const {
    return ReadFile(stderrPath_);
}

}  // namespace testsupport
