// CCloseHook with real programs (/bin/true, /bin/false, sh scripts in a temporary directory):
// the settings from the environment, the arguments each run gets, one run at a time, how a run's
// end is reported, a program that overstays, the backlog bound, and what Stop names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Files.h"
#include "Polling.h"
#include "TempDir.h"
#include "app/CloseHook.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::WaitFor;
using Lines = std::vector<std::string>;

// Sets (or unsets, with nullopt) a variable for the object's lifetime.
class ScopedVariable {
  public:
    // The prior value, or nullopt when the variable is unset, is saved before setting, so the
    // destructor restores exactly the earlier state, including being unset.
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* saved = std::getenv(name))
            saved_ = saved;
        Set(value);
    }
    ~ScopedVariable() { Set(saved_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    void Set(const std::optional<std::string>& value) {
        if (value.has_value())
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> saved_;
};

// SplitWords splits only at spaces and tabs. Quotes, backslashes, $, ~, * and ; stay inside words,
// and text that is empty or all blanks gives no words.
TEST(CloseHookSettings, WordsAreSplitAtBlanksAndNothingElse) {
    struct Case {
        const char* text;
        Lines words;
    };
    const Case cases[] = {
        {"ship", {"ship"}},
        {"  ship  --to\tshore ", {"ship", "--to", "shore"}},
        {"echo $HOME ~ *", {"echo", "$HOME", "~", "*"}},
        {"sh -c 'exit 1'", {"sh", "-c", "'exit", "1'"}},
        {"a\\ b \"c d\"", {"a\\", "b", "\"c", "d\""}},
        {"ship;reboot", {"ship;reboot"}},
        {"", {}},
        {" \t ", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CloseHookSettings::SplitWords(c.text), c.words) << "[" << c.text << "]";
}

TEST(CloseHookSettings, TimeoutAndBacklogComeFromTheEnvironment) {
    struct Case {
        std::optional<std::string> program;
        std::optional<std::string> timeout;
        std::optional<std::string> backlog;
        std::size_t words;
        std::chrono::milliseconds expectTimeout;
        std::size_t expectBacklog;
        std::size_t problems;
    };
    // Defaults are 300 s and 100. Accepted ranges shown are timeout 1..86400 and backlog
    // 1..1000000. Zero, out-of-range, fractional, signed or space-padded values each add one
    // problem and keep the default. In the last row an overflowing timeout is one problem, while
    // backlog 10 still applies.
    const Case cases[] = {
        // Without a program nothing else is read, nor complained of.
        {std::nullopt, "x", "x", 0, 300s, 100, 0},
        {"  ", "x", "x", 0, 300s, 100, 0},
        {"/bin/true", std::nullopt, std::nullopt, 1, 300s, 100, 0},
        {"/bin/true", "", "", 1, 300s, 100, 0},
        {"/bin/true a", "60", "5", 2, 60s, 5, 0},
        {"/bin/true", "1", "1", 1, 1s, 1, 0},
        {"/bin/true", "86400", "1000000", 1, 86400s, 1000000, 0},
        {"/bin/true", "0", "0", 1, 300s, 100, 2},
        {"/bin/true", "86401", "1000001", 1, 300s, 100, 2},
        {"/bin/true", "1.5", "-3", 1, 300s, 100, 2},
        {"/bin/true", " 5", "5 ", 1, 300s, 100, 2},
        {"/bin/true", "99999999999999999999", "10", 1, 300s, 10, 1},
    };
    for (const Case& c : cases) {
        // The variables live inside the loop body, so each case starts from the environment as it
        // was before the test.
        ScopedVariable program(CloseHookSettings::kProgramVariable, c.program);
        ScopedVariable timeout(CloseHookSettings::kTimeoutVariable, c.timeout);
        ScopedVariable backlog(CloseHookSettings::kBacklogVariable, c.backlog);
        std::vector<std::string> problems;
        const CloseHookSettings settings = CloseHookSettings::FromEnvironment(problems);
        const std::string what = c.program.value_or("(unset)") + " / " +
                                 c.timeout.value_or("(unset)") + " / " +
                                 c.backlog.value_or("(unset)");
        EXPECT_EQ(settings.words.size(), c.words) << what;
        EXPECT_EQ(settings.limits.timeout, c.expectTimeout) << what;
        EXPECT_EQ(settings.backlog, c.expectBacklog) << what;
        EXPECT_EQ(problems.size(), c.problems)
            << what << ": " << ::testing::PrintToString(problems);
    }
}

// The signal state of the process for the object's lifetime: SIGINT and SIGTERM blocked (they
// are taken by a thread of their own), SIGPIPE and SIGXFSZ ignored. Threads made meanwhile
// inherit the mask.
class ProcessSignals {
  public:
    // Saves the previous mask and both dispositions; the destructor restores them in reverse
    // order.
    ProcessSignals() {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        sigaddset(&blocked, SIGTERM);
        // pthread_sigmask changes only the calling thread. Threads the hook makes later inherit
        // it, which is why the hooks in these tests are made inside this object's lifetime.
        pthread_sigmask(SIG_BLOCK, &blocked, &mask_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &pipe_);
        sigaction(SIGXFSZ, &ignore, &fileSize_);
    }
    ~ProcessSignals() {
        sigaction(SIGXFSZ, &fileSize_, nullptr);
        sigaction(SIGPIPE, &pipe_, nullptr);
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }
    ProcessSignals(const ProcessSignals&) = delete;
    ProcessSignals& operator=(const ProcessSignals&) = delete;

  private:
    sigset_t mask_;
    struct sigaction pipe_ {};
    struct sigaction fileSize_ {};
};

class CloseHookTest : public ::testing::Test {
  protected:
    // An executable sh script in the temporary directory; its path.
    std::string Script(const std::string& name, const std::string& body) {
        const std::string path = tmp_.File(name);
        // EXPECT rather than ASSERT, so a failure is recorded and the path is still returned.
        EXPECT_TRUE(testsupport::WriteFile(path, "#!/bin/sh\n" + body + "\n"));
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    }

    // A script that notes its second argument in DIR/started, DIR being its first, then waits
    // for DIR/go (30 s at most, so that nothing is left behind by a failed test).
    std::string WaitingScript() {
        // 1500 rounds of 0.02 s bound the wait to 30 s.
        return Script(
            "wait.sh",
            "echo \"$2\" >> \"$1/started\"\n"
            "i=0\n"
            "while [ ! -e \"$1/go\" ] && [ $i -lt 1500 ]; do sleep 0.02; i=$((i + 1)); done");
    }

    // The hook, its lines kept as "T text" (trace) and "R text" (report); the line it begins
    // with is left out of Said().
    void Make(Lines words, std::chrono::milliseconds timeout = 30s, std::size_t backlog = 100,
              std::chrono::milliseconds killGrace = 5s) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // Cleared before the new hook exists, so the first line kept is the new hook's start
            // line, which First() returns.
            lines_.clear();
        }
        CloseHookSettings settings;
        settings.words = std::move(words);
        settings.limits.timeout = timeout;
        settings.limits.killGrace = killGrace;
        settings.backlog = backlog;
        // The callbacks capture this and may be called from the hook's own threads, hence the
        // mutex. hook_ is declared after tmp_, so the hook goes away before the directory its
        // scripts use.
        hook_ = std::make_unique<CCloseHook>(
            std::move(settings), [this](const std::string& text) { Keep("T " + text); },
            [this](const std::string& text) { Keep("R " + text); });
    }

    Lines Said() const {
        std::lock_guard<std::mutex> hold(mutex_);
        // Skips the start line so expectations list only what runs said.
        return Lines(lines_.begin() + (lines_.empty() ? 0 : 1), lines_.end());
    }
    std::string First() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return lines_.empty() ? "" : lines_.front();
    }
    bool WaitSaid(std::size_t count) {
        return WaitFor([&] { return Said().size() >= count; });
    }

    testsupport::TempDir tmp_{"dedu-hook"};
    std::unique_ptr<CCloseHook> hook_;

  private:
    void Keep(const std::string& line) {
        std::lock_guard<std::mutex> hold(mutex_);
        lines_.push_back(line);
    }

    mutable std::mutex mutex_;
    Lines lines_;
};

TEST_F(CloseHookTest, ProgramGetsItsWordsThenTheFileAndItsManifestEachAsOneArgument) {
    const std::string out = tmp_.File("args");
    // Each run appends one line, with every argument in its own brackets, so an argument
    // containing blanks shows as one pair.
    const std::string script = Script(
        "args.sh", "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> " + out + "\necho >> " + out);
    // Written as an operator would, with blanks around; "$HOME" reaches the program as it is.
    const std::vector<std::string> words =
        CloseHookSettings::SplitWords(" " + script + "  $HOME\t--to ");
    Make(words);
    EXPECT_EQ(First(),
              "T Closed-file program: " + script + " $HOME --to (timeout 30 s, backlog 100)");
    // A name with spaces checks that the file arrives as one argument. The second file, with an
    // empty manifest, gets no manifest argument at all.
    const std::string blank = tmp_.File("survey line 7.imu");
    hook_->Enqueue(blank, blank + ".json");
    hook_->Enqueue("/data/no-manifest.imu", "");
    ASSERT_TRUE(WaitSaid(2)) << ::testing::PrintToString(Said());
    hook_->Stop();

    EXPECT_EQ(ReadFile(out), "[$HOME][--to][" + blank + "][" + blank + ".json]\n" +
                                 "[$HOME][--to][/data/no-manifest.imu]\n");
    EXPECT_EQ(Said(), (Lines{"T Closed-file program done: " + blank,
                             "T Closed-file program done: /data/no-manifest.imu"}));
}

TEST_F(CloseHookTest, RunsOneAtATimeInTheOrderTheFilesWereClosed) {
    const std::string dir = tmp_.path();
    // A second run while one is under way finds "busy" there and says so.
    const std::string script = Script("one.sh",
                                      "mkdir \"$1/busy\" || echo overlap >&2\n"
                                      "echo \"$2\" >> \"$1/order\"\n"
                                      "sleep 0.05\n"
                                      "rmdir \"$1/busy\"");
    // mkdir is atomic, so a second run starting while one is under way fails on busy and writes
    // "overlap" to standard error. That becomes a report line and breaks the check below.
    Make({script, dir});
    std::string expected;
    for (int i = 1; i <= 6; ++i) {
        hook_->Enqueue("/data/" + std::to_string(i) + ".imu", "");
        expected += "/data/" + std::to_string(i) + ".imu\n";
    }
    ASSERT_TRUE(WaitSaid(6)) << ::testing::PrintToString(Said());
    hook_->Stop();
    EXPECT_EQ(ReadFile(dir + "/order"), expected);
    // Every line must be a done trace; an overlap report would fail here.
    for (const std::string& line : Said())
        EXPECT_EQ(line.rfind("T Closed-file program done: ", 0), 0u) << line;
}

TEST_F(CloseHookTest, HowEachRunEndedIsReported) {
    const std::string f = "/data/IMU20261212_143348.imu";
    struct Case {
        const char* what;
        Lines words;  // "script:" or "plain:" (not executable), then a script's body
        Lines said;
    };
    // A failure line ends with the exit status or signal, and a "says" line carries one line of
    // the program's standard error.
    const std::string failed = "R ERROR: closed-file program failed for " + f + ": ";
    const std::string errorSays = "R ERROR: closed-file program for " + f + " says: ";
    // Expected: at exit 3, the failure line comes first, then each standard-error line as an
    // ERROR, with the CR and the empty line dropped. At exit 0 standard error comes as WARNINGs
    // before the done line. A flood is cut at 4096 bytes and then noted. A bare name not found
    // reports the same as a missing path.
    const Case cases[] = {
        {"true", {"/bin/true"}, {"T Closed-file program done: " + f}},
        {"false", {"/bin/false"}, {failed + "exit status 1"}},
        {"stderr and exit 3",
         {"script:", "echo 'cannot reach shore' >&2; printf 'retry later\\r\\n\\n' >&2; exit 3"},
         {failed + "exit status 3", errorSays + "cannot reach shore", errorSays + "retry later"}},
        {"stderr and exit 0",
         {"script:", "echo 'slow link' >&2"},
         {"R WARNING: closed-file program for " + f + " says: slow link",
          "T Closed-file program done: " + f}},
        {"killed", {"script:", "kill -KILL $$"}, {failed + "killed by signal 9 (Killed)"}},
        {"stderr flood",
         {"script:", "head -c 1000000 /dev/zero | tr '\\0' x >&2; exit 1"},
         {failed + "exit status 1", errorSays + std::string(4096, 'x'),
          "R ERROR: closed-file program for " + f + ": standard error cut after 4096 bytes"}},
        {"missing",
         {"/nonexistent/ship"},
         {"R ERROR: closed-file program /nonexistent/ship could not be started for " + f +
          ": No such file or directory"}},
        {"not in PATH",
         {"dedu-no-such-program"},
         {"R ERROR: closed-file program dedu-no-such-program could not be started for " + f +
          ": No such file or directory"}},
        {"not executable",
         {"plain:", "exit 0"},
         {"R ERROR: closed-file program " + tmp_.File("plain.sh") + " could not be started for " +
          f + ": Permission denied"}},
    };
    // Gives each script row its own file name (case1.sh, case2.sh, ...) in the one directory.
    int scripts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lines words = c.words;
        // A script row becomes a single word, the path of an executable script with that body.
        if (words[0] == "script:")
            words = {Script("case" + std::to_string(++scripts) + ".sh", words[1])};
        if (words[0] == "plain:") {
            words = {Script("plain.sh", words[1])};
            // Mode 0644 makes the start fail with EACCES.
            ASSERT_EQ(chmod(words[0].c_str(), 0644), 0);
        }
        Make(words);
        hook_->Enqueue(f, "");
        ASSERT_TRUE(WaitSaid(c.said.size())) << ::testing::PrintToString(Said());
        hook_->Stop();  // nothing more is said after the last line
        EXPECT_EQ(Said(), c.said);
        // Destroys this hook before Make builds the next one.
        hook_.reset();
    }
}

TEST_F(CloseHookTest, AProgramThatOverstaysIsStoppedThenKilled) {
    struct Case {
        const char* what;
        Lines words;       // "script:" then a script's body, or a program
        std::string file;  // what the program follows
        std::chrono::milliseconds killGrace;
        Lines said;
    };
    const auto prefix = [](const std::string& file) {
        return "R ERROR: closed-file program for " + file + " still running ";
    };
    const std::string hang = "/data/hang.imu";
    // tail -f /dev/null runs until signalled and should die from the SIGTERM sent after the 200 ms
    // timeout. The second program traps TERM, so SIGKILL follows after its 200 ms grace.
    const Case cases[] = {
        // Not a shell: sh would unblock SIGTERM itself.
        {"stops on SIGTERM",
         {"tail", "-f"},
         "/dev/null",
         30s,
         {prefix("/dev/null") + "after 0.2 s: sent SIGTERM",
          "R ERROR: closed-file program failed for /dev/null: killed by signal 15 (Terminated)"}},
        {"ignores SIGTERM",
         {"script:", "trap '' TERM; sleep 60"},
         hang,
         200ms,
         {prefix(hang) + "after 0.2 s: sent SIGTERM",
          prefix(hang) + "0.2 s after SIGTERM: sent SIGKILL",
          "R ERROR: closed-file program failed for " + hang + ": killed by signal 9 (Killed)"}},
    };
    // SIGTERM is blocked in this thread. tail can end with signal 15 only if it does not run with
    // that mask.
    const ProcessSignals asInTheProcess;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lines words = c.words;
        if (words[0] == "script:")
            words = {Script("hang.sh", words[1])};
        // A 200 ms timeout, so each program overstays at once.
        Make(words, 200ms, 100, c.killGrace);
        hook_->Enqueue(c.file, "");
        // EXPECT rather than ASSERT, so the hook is still stopped and reset when lines are
        // missing.
        EXPECT_TRUE(WaitSaid(c.said.size())) << ::testing::PrintToString(Said());
        hook_->Stop();
        EXPECT_EQ(Said(), c.said);
        hook_.reset();
    }
}

TEST_F(CloseHookTest, ABrokenPipeEndsAProgramsWriterQuietly) {
    // SIGPIPE is ignored in the test process here. A single done line shows that yes had nothing
    // to say on standard error.
    const ProcessSignals asInTheProcess;
    // With SIGPIPE ignored, yes would go on to fail with "Broken pipe" on standard error.
    Make({Script("pipe.sh", "yes | head -c 1 > /dev/null")});
    hook_->Enqueue("/data/a.imu", "");
    ASSERT_TRUE(WaitSaid(1)) << ::testing::PrintToString(Said());
    hook_->Stop();
    EXPECT_EQ(Said(), Lines{"T Closed-file program done: /data/a.imu"});
}

TEST_F(CloseHookTest, AProgramsLeftoverChildDoesNotHoldTheRunOpen) {
    const std::string pidFile = tmp_.File("leftover.pid");
    // The background sleep keeps the program's standard error open after the program ends.
    Make({Script("leave.sh", "sleep 60 &\necho $! > \"$1\""), pidFile});
    hook_->Enqueue("/data/a.imu", "");
    const bool done = WaitSaid(1);
    // The done state is read first, then the leftover sleep is killed before the ASSERT, so a
    // failing run does not leave a 60 s sleep behind.
    const pid_t leftover = std::atoi(ReadFile(pidFile).c_str());
    if (leftover > 0)
        kill(leftover, SIGKILL);
    ASSERT_TRUE(done) << ::testing::PrintToString(Said());
    EXPECT_EQ(Said(), Lines{"T Closed-file program done: /data/a.imu"});
}

TEST_F(CloseHookTest, AFullBacklogKeepsTheOldestAndNamesTheFileLeftOut) {
    const std::string dir = tmp_.path();
    const std::string script = WaitingScript();
    // Backlog 2: A runs while B and C wait, and D is refused.
    Make({script, dir}, 30s, 2);
    hook_->Enqueue("/data/A.imu", "");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir + "/started") == "/data/A.imu\n"; }));
    hook_->Enqueue("/data/B.imu", "");
    hook_->Enqueue("/data/C.imu", "");
    hook_->Enqueue("/data/D.imu", "");
    // Checked without waiting, so the refusal must already have been reported by the time Enqueue
    // returned.
    EXPECT_EQ(Said(), Lines{"R ERROR: closed-file program backlog full (2 waiting): not "
                            "handed over: /data/D.imu"});
    // Creating go releases A and every later run. Four lines: the refusal plus three done traces.
    ASSERT_TRUE(testsupport::WriteFile(dir + "/go", ""));
    ASSERT_TRUE(WaitSaid(4)) << ::testing::PrintToString(Said());
    hook_->Stop();
    EXPECT_EQ(ReadFile(dir + "/started"), "/data/A.imu\n/data/B.imu\n/data/C.imu\n");
    EXPECT_EQ(Said().size(), 4u) << ::testing::PrintToString(Said());
}

TEST_F(CloseHookTest, StopNamesEveryFileNotHandedOver) {
    const std::string dir = tmp_.path();
    const std::string script = WaitingScript();
    Make({script, dir});
    hook_->Enqueue("/data/A.imu", "/data/A.imu.json");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dir + "/started") == "/data/A.imu\n"; }));
    hook_->Enqueue("/data/B.imu", "/data/B.imu.json");
    hook_->Enqueue("/data/C.imu", "");
    // Stop comes while A runs and B and C wait. Expected: SIGTERM to A and its failure, then A, B,
    // C and D (closed after the stop) each named as not handed over.
    hook_->Stop();
    hook_->Enqueue("/data/D.imu", "");  // closed after the stop
    const std::string notHanded = "R WARNING: not handed over to the closed-file program: ";
    EXPECT_EQ(Said(),
              (Lines{"R WARNING: closed-file program for /data/A.imu cut short at shutdown: sent "
                     "SIGTERM",
                     "R ERROR: closed-file program failed for /data/A.imu: killed by signal 15 "
                     "(Terminated)",
                     notHanded + "/data/A.imu", notHanded + "/data/B.imu",
                     notHanded + "/data/C.imu", notHanded + "/data/D.imu"}));
    // Only A ever started.
    EXPECT_EQ(ReadFile(dir + "/started"), "/data/A.imu\n");
}

TEST_F(CloseHookTest, NoDescriptorOfOursReachesTheProgram) {
    // Opened the way a library might, without close-on-exec.
    const std::string marker = tmp_.File("leak-marker");
    // No O_CLOEXEC, so it would reach the program unless the hook closes it.
    const int leaked = open(marker.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(leaked, 0);
    const std::string fds = tmp_.File("fds");
    // Listed before the script's own redirection moves its standard output.
    Make({Script("fds.sh", "list=$(ls -l /proc/$$/fd)\necho \"$list\" > \"$1\""), fds});
    hook_->Enqueue("/data/a.imu", "");
    ASSERT_TRUE(WaitSaid(1)) << ::testing::PrintToString(Said());
    hook_->Stop();
    // Closed only after Stop, so it was open for the whole run.
    close(leaked);
    const std::string list = ReadFile(fds);
    // The program's standard input and output are /dev/null and its standard error a pipe. No
    // file, socket or eventfd of the test process may appear.
    EXPECT_NE(list.find(" 0 -> /dev/null"), std::string::npos) << list;
    EXPECT_NE(list.find(" 1 -> /dev/null"), std::string::npos) << list;
    EXPECT_NE(list.find(" 2 -> pipe:"), std::string::npos) << list;
    EXPECT_EQ(list.find("leak-marker"), std::string::npos) << list;
    EXPECT_EQ(list.find("socket:"), std::string::npos) << list;
    EXPECT_EQ(list.find("eventfd"), std::string::npos) << list;
}

}  // namespace
