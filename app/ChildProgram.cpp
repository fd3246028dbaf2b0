// One run of an outside program: posix_spawnp, its standard error through a pipe, the timeout and
// the signals that end it, the wait.
#include "app/ChildProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How often the run looks whether the program has ended while its standard error stays open,
// and once that is closed (it may close it early, or a child of its may hold it open).
constexpr std::chrono::milliseconds kPipeOpenTick(100);
constexpr std::chrono::milliseconds kPipeClosedTick(10);

// Owns a descriptor.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

// The spawn's attributes and file actions, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// errno of the first step that failed; 0 when all are set. See NOTE 1.
int Prepare(SpawnSetup& setup, int stderrWriter) {
    int error =
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (error == 0)
        error = posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null",
                                                 O_WRONLY, 0);
    if (error == 0)
        error = posix_spawn_file_actions_adddup2(&setup.actions, stderrWriter, STDERR_FILENO);
    if (error == 0)
        error = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    if (error == 0)
        error = posix_spawnattr_setsigmask(&setup.attributes, &none);
    if (error == 0)
        error = posix_spawnattr_setsigdefault(&setup.attributes, &all);
    if (error == 0)
        error = posix_spawnattr_setpgroup(&setup.attributes, 0);
    if (error == 0)
        error = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK |
                                                                POSIX_SPAWN_SETSIGDEF |
                                                                POSIX_SPAWN_SETPGROUP);
    return error;
}

// Keeps the first `limit` bytes of what the pipe holds now; false at its end or on an error.
bool ReadAvailable(int fd, std::size_t limit, ChildOutcome& outcome) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            const std::size_t room = limit - std::min(limit, outcome.stderrText.size());
            const std::size_t kept = std::min(room, static_cast<std::size_t>(got));
            outcome.stderrText.append(buffer, kept);
            outcome.stderrCut = outcome.stderrCut || kept < static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return got < 0 && errno == EAGAIN;
    }
}

}  // namespace

bool ChildOutcome::Succeeded() const {
    return startError == 0 && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
}

std::string DescribeWaitStatus(int waitStatus) {
    if (WIFEXITED(waitStatus))
        return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
    if (WIFSIGNALED(waitStatus)) {
        const int number = WTERMSIG(waitStatus);
        const char* name = strsignal(number);
        return "killed by signal " + std::to_string(number) + " (" +
               (name != nullptr ? name : "unknown") + ")";
    }
    return "wait status " + std::to_string(waitStatus);
}

ChildOutcome RunChildProgram(const std::vector<std::string>& argv, const ChildLimits& limits,
                             const std::atomic<bool>& stopping, int wakeFd) {
    ChildOutcome outcome;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        outcome.startError = errno;
        return outcome;
    }
    Fd reader(ends[0]);
    Fd writer(ends[1]);
    SpawnSetup setup;
    outcome.startError = Prepare(setup, writer.get());
    if (outcome.startError != 0)
        return outcome;
    std::vector<char*> words;
    for (const std::string& word : argv)
        words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    pid_t pid = 0;
    outcome.startError =
        posix_spawnp(&pid, words[0], &setup.actions, &setup.attributes, words.data(), environ);
    writer.Close();  // the program's end of the pipe is the program's alone now
    if (outcome.startError != 0)
        return outcome;
    ::fcntl(reader.get(), F_SETFL, O_NONBLOCK);

    const Clock::time_point deadline = Clock::now() + limits.timeout;
    Clock::time_point killAt = Clock::time_point::max();
    bool pipeOpen = true;
    for (;;) {
        const Clock::time_point now = Clock::now();
        const bool terminated = outcome.timedOut || outcome.stopped;
        if (!terminated && (now >= deadline || stopping.load())) {
            (now >= deadline ? outcome.timedOut : outcome.stopped) = true;
            ::kill(-pid, SIGTERM);  // the whole group: a script's own children too
            killAt = now + limits.killGrace;
        }
        if (!outcome.killed && now >= killAt) {
            outcome.killed = true;
            ::kill(-pid, SIGKILL);
        }
        pid_t ended = 0;
        do {
            ended = ::waitpid(pid, &outcome.waitStatus, WNOHANG);
        } while (ended < 0 && errno == EINTR);
        if (ended != 0) {  // ended, or not ours to wait for any more
            if (pipeOpen)
                ReadAvailable(reader.get(), limits.stderrBytes, outcome);
            return outcome;
        }

        // The next signal due: SIGTERM at the deadline, then SIGKILL; none once SIGKILL is sent.
        const Clock::time_point due = outcome.killed ? Clock::time_point::max()
                                      : outcome.timedOut || outcome.stopped ? killAt
                                                                            : deadline;
        const Clock::time_point next =
            std::min(now + (pipeOpen ? kPipeOpenTick : kPipeClosedTick), due);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
        pollfd watched[2] = {{wakeFd, POLLIN, 0}, {reader.get(), POLLIN, 0}};
        const int ready =
            ::poll(watched, pipeOpen ? 2 : 1, static_cast<int>(std::max<int64_t>(1, wait.count())));
        if (ready <= 0)
            continue;
        if ((watched[0].revents & POLLIN) != 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t ignored = ::read(wakeFd, &count, sizeof count);
        }
        if (pipeOpen && watched[1].revents != 0)
            pipeOpen = ReadAvailable(reader.get(), limits.stderrBytes, outcome);
    }
}

// NOTE 1: what the program must not get from us. The process blocks SIGINT and SIGTERM in every
// thread (they are taken by a thread of their own) and ignores SIGPIPE and SIGXFSZ; a mask and
// ignored signals survive exec, so a program would neither stop on SIGTERM nor see a broken pipe.
// Every descriptor above standard error is closed in the child (the sockets, the log file, the
// trace file), whatever its close-on-exec flag: a program that outlives us must not keep the data
// port bound or a log file open. Its own process group lets the timeout end a script together
// with what it started.
