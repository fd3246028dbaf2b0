// Test helpers: temporary directories, suites, child processes, UDP sending, waits.
#include "TestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr)
        path_ = buffer.data();
}

TempDir::~TempDir() {
    // Removes the directory whenever it was made; errors from the removal are ignored.
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

Suite::Suite(const std::string& dir, const std::vector<std::string>& options) : dir_(dir) {
    std::string command = DEDU_MAKE_SUITE;
    for (const std::string& option : options)
        command += " '" + option + "'";
    command += " '" + dir + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return;
    char buffer[512];
    std::size_t n;
    // Reads until end of file before pclose, so the script never blocks on a full pipe. pclose
    // then yields its wait status.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output_.append(buffer, n);
    const int status = pclose(pipe);
    // A script killed by a signal or exiting nonzero leaves ok_ false, with output_ kept for the
    // failure message.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return;
    // Lines: export NAME='value'
    std::istringstream lines(ReadFile(dir + "/env"));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t eq = line.find('=');
        if (line.rfind("export ", 0) != 0 || eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        env_[line.substr(7, eq - 7)] = value;
    }
    ok_ = !env_.empty();
}

// Closes the child's input first so a reader sees end of file, then kills and reaps the child so
// no zombie is left. After WaitExit has reaped the child, pid_ is -1 and this step is skipped.
Process::~Process() {
    if (stdinFd_ >= 0)
        close(stdinFd_);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

bool Process::Start(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const std::string& outputDir,
                    const std::string& workingDir) {
    // Both output paths are stored before anything can fail, so Stdout and Stderr read these
    // files, also after the child has exited.
    stdoutPath_ = outputDir + "/stdout.txt";
    stderrPath_ = outputDir + "/stderr.txt";
    int input[2];
    // Both pipe ends are close-on-exec, so they do not reach other programs. dup2 in the child
    // makes a copy on fd 0 without that flag.
    if (pipe2(input, O_CLOEXEC) != 0)
        return false;
    // Everything the child needs is prepared before fork: the child only calls async-safe
    // functions (the test may have threads).
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // argv points into the buffers of words, so words must not change or go away before execve.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::map<std::string, std::string> merged;
    // The child gets this process's environment with env laid over it by name. std::map keeps one
    // entry per name, so env {"PATH": "/x"} replaces the inherited PATH.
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
    const int out = open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // On failure, every descriptor opened so far is closed before returning false.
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
        // dup2 clears close-on-exec on fds 0, 1 and 2, so only these survive execve, while the
        // originals close at exec.
        dup2(input[0], 0);
        dup2(out, 1);
        dup2(err, 2);
        // The test's blocked signals must not be inherited: the child blocks its own.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // A failed chdir exits 126 and a failed execve exits 127; WaitExit reports either as an
        // ordinary exit status.
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0)
            _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent keeps only the write end of the input pipe; the child's ends and the output files
    // are closed here.
    close(input[0]);
    close(out);
    close(err);
    if (pid < 0) {
        close(input[1]);
        return false;
    }
    pid_ = pid;
    stdinFd_ = input[1];
    return true;
}

void Process::WriteStdin(const std::string& text) {
    if (stdinFd_ >= 0 && !text.empty()) {
        // One write call: a short write is not retried and its result is ignored.
        const ssize_t ignored = write(stdinFd_, text.data(), text.size());
        (void)ignored;
    }
}

void Process::CloseStdin() {
    if (stdinFd_ >= 0) {
        // Closing gives the child end of file on its standard input; the -1 makes later calls do
        // nothing.
        close(stdinFd_);
        stdinFd_ = -1;
    }
}

void Process::Signal(int signalNumber) {
    if (pid_ > 0)
        kill(pid_, signalNumber);
}

// Polls with WNOHANG every 20 ms until the deadline. The result is the raw wait status, to be read
// with WIFEXITED and similar macros. Once the child is reaped, pid_ becomes -1, so later waits
// return nullopt and Signal does nothing.
std::optional<int> Process::WaitExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            return status;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string Process::Stdout() const {
    return ReadFile(stdoutPath_);
}

std::string Process::Stderr() const {
    return ReadFile(stderrPath_);
}

UdpSender::UdpSender() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const int size = 4 * 1024 * 1024;
    // Asks for a 4 MiB send buffer; the kernel may grant less.
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

UdpSender::~UdpSender() {
    if (fd_ >= 0)
        close(fd_);
}

bool UdpSender::Send(uint16_t port, const void* data, std::size_t size) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t sent =
        sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // True only when the whole datagram was accepted in one sendto.
    return sent == static_cast<ssize_t>(size);
}

// Binds port 0 on loopback, reads back the port the system chose, and closes. The result is 0 on
// failure, and the port may be taken by someone else once it is closed.
uint16_t FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls every 20 ms. After the deadline the condition is checked once more, so one that became
    // true during the last sleep still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as empty text.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> ListDirectory(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code makes a missing or unreadable directory give an empty list rather than throw.
    // Names are sorted so comparisons do not depend on directory order.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t CountOccurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    // Matches do not overlap: the search resumes past each match, so "aa" occurs twice in "aaaaa".
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

bool EnterPrivateNetwork() {
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
        return false;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Reads the current flags first so that setting IFF_UP keeps the others.
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

std::vector<std::string> QueryColumn(const std::string& databaseFile, const std::string& sql) {
    std::vector<std::string> rows;
    const std::string suiteDir = databaseFile.substr(0, databaseFile.rfind('/'));
    std::string quoted;
    for (char c : sql)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command =
        std::string(DEDU_SUITE_SQL) + " '" + suiteDir + "' '" + quoted + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return rows;
    std::string output;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    if (pclose(pipe) != 0)
        return {};
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
        rows.push_back(line);
    return rows;
}

}  // namespace testsupport
