// CCloseHook: the settings from the environment, the queue of closed files, the hook's thread and
// the reports of each run.
#include "app/CloseHook.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// A whole number from 1 up to `most`, digits only; 0 when the text is not one.
uint64_t WholeNumber(const char* text, uint64_t most) {
    // A leading digit is required because strtoull would otherwise accept blanks and a minus sign,
    // so " 7" and "-5" give 0 instead of passing or wrapping to a huge value.
    if (*text < '0' || *text > '9')
        return 0;
    // Cleared so that an ERANGE seen below can only come from this call.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Trailing text ("30s"), overflow or a value above `most` gives 0, and so does "0" itself,
    // which callers treat as not a valid number; for example WholeNumber("90000", 86400) gives 0.
    if (*end != '\0' || errno == ERANGE || value > most)
        return 0;
    return value;
}

// "300", "0.25": the seconds of a duration, as a person sets them.
std::string Seconds(std::chrono::milliseconds duration) {
    char text[32];
    // %g gives the shortest form, so 300000 ms prints as "300" and 250 ms as "0.25".
    std::snprintf(text, sizeof text, "%g", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

}  // namespace

std::vector<std::string> CloseHookSettings::SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    for (;;) {
        // Each word starts at the first non-blank at or after `at` and runs to the next blank; for
        // example " a\tb  c " gives "a", "b", "c", and the last search from 7 finds no non-blank
        // and returns.
        const std::size_t begin = text.find_first_not_of(" \t", at);
        if (begin == std::string::npos)
            return words;
        const std::size_t end = text.find_first_of(" \t", begin);
        // With no blank after the word, a length of npos takes the rest of the text.
        words.push_back(text.substr(begin, end == std::string::npos ? end : end - begin));
        if (end == std::string::npos)
            return words;
        at = end;
    }
}

// An unset or all-blank DEDUZODAD_ON_CLOSE returns the defaults with no words, and the timeout and
// backlog variables are then neither read nor warned about.
CloseHookSettings CloseHookSettings::FromEnvironment(std::vector<std::string>& problems) {
    CloseHookSettings settings;
    const char* program = std::getenv(kProgramVariable);
    if (program == nullptr)
        return settings;
    settings.words = SplitWords(program);
    if (settings.words.empty())
        return settings;

    // A day at most: longer is surely a slip, and keeps the milliseconds far from overflow.
    const char* timeout = std::getenv(kTimeoutVariable);
    // An empty value counts as unset: the default stays and no warning is added.
    if (timeout != nullptr && *timeout != '\0') {
        const uint64_t seconds = WholeNumber(timeout, 86400);
        if (seconds != 0)
            settings.limits.timeout = std::chrono::seconds(seconds);
        else
            problems.push_back(std::string("WARNING: ") + kTimeoutVariable + "=\"" + timeout +
                               "\" is not a whole number of seconds from 1 to 86400; the "
                               "closed-file program may run " +
                               std::to_string(kDefaultTimeoutSeconds) + " s");
    }
    const char* backlog = std::getenv(kBacklogVariable);
    if (backlog != nullptr && *backlog != '\0') {
        const uint64_t files = WholeNumber(backlog, 1000000);
        if (files != 0)
            settings.backlog = files;
        else
            problems.push_back(std::string("WARNING: ") + kBacklogVariable + "=\"" + backlog +
                               "\" is not a whole number of files from 1 to 1000000; up to " +
                               std::to_string(kDefaultBacklog) +
                               " closed files wait for the closed-file program");
    }
    return settings;
}

// wakeFd_ is declared before thread_, so the eventfd exists before the thread starts; the thread
// is started last, once every member it reads is set.
CCloseHook::CCloseHook(CloseHookSettings settings, Say trace, Say report)
    : settings_(std::move(settings)),
      trace_(std::move(trace)),
      report_(std::move(report)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // The words are joined with single spaces for the trace line, whatever blanks separated them
    // in the variable.
    std::string program;
    for (const std::string& word : settings_.words)
        program += (program.empty() ? "" : " ") + word;
    trace_("Closed-file program: " + program + " (timeout " + Seconds(settings_.limits.timeout) +
           " s, backlog " + std::to_string(settings_.backlog) + ")");
    thread_ = std::thread([this] { Run(); });
}

CCloseHook::~CCloseHook() {
    Stop();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

// Sayers are called only after unlocking, so `report` never runs under lock_; files queued while
// Stop is still joining go into its swapped-out queue and are named there.
void CCloseHook::Enqueue(const std::string& logFile, const std::string& manifest) {
    std::unique_lock<std::mutex> hold(lock_);
    if (stopped_) {
        hold.unlock();
        ReportNotHandedOver(logFile);
        return;
    }
    // When the queue is full, the new file is dropped and the oldest ones stay queued.
    if (queue_.size() >= settings_.backlog) {
        hold.unlock();
        report_("ERROR: closed-file program backlog full (" + std::to_string(settings_.backlog) +
                " waiting): not handed over: " + logFile);
        return;
    }
    queue_.push_back({logFile, manifest});
    queued_.notify_one();
}

void CCloseHook::Stop() {
    // exchange lets only the first caller proceed; any later call, including the destructor's,
    // returns at once, even while the first is still joining.
    if (stopping_.exchange(true))
        return;
    {
        // Under the lock, so that the thread cannot miss the flag between its test and its wait.
        std::lock_guard<std::mutex> hold(lock_);
        // This wakes Run if it is waiting on an empty queue, so it rechecks stopping_ and returns.
        queued_.notify_one();
    }
    const uint64_t one = 1;
    if (wakeFd_ >= 0) {
        // The eventfd makes a RunChildProgram under way notice stopping_ at once instead of at its
        // next timeout.
        [[maybe_unused]] const ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    }
    // The join must come first: until the thread ends, only it touches cut_.
    thread_.join();

    std::deque<ClosedFile> waiting;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Setting stopped_ together with the swap, under one lock, means every Enqueue either
        // lands in `waiting` or sees stopped_ and names its file itself, so none goes unreported.
        stopped_ = true;
        waiting.swap(queue_);
    }
    // The run cut short is named first, then the queued files in the order they were closed.
    for (const std::string& logFile : cut_)
        ReportNotHandedOver(logFile);
    for (const ClosedFile& file : waiting)
        ReportNotHandedOver(file.logFile);
}

void CCloseHook::Run() {
    for (;;) {
        ClosedFile file;
        {
            std::unique_lock<std::mutex> hold(lock_);
            // stopping_ wins over a non-empty queue: files still queued are left for Stop to name
            // rather than run.
            queued_.wait(hold, [this] { return stopping_.load() || !queue_.empty(); });
            if (stopping_.load())
                return;
            file = std::move(queue_.front());
            queue_.pop_front();
        }
        RunOne(file);
    }
}

void CCloseHook::RunOne(const ClosedFile& file) {
    // For example, words {"ship","-q"}, log "a.imu" and manifest "" give argv
    // {"ship","-q","a.imu"}.
    std::vector<std::string> argv = settings_.words;
    argv.push_back(file.logFile);
    if (!file.manifest.empty())
        argv.push_back(file.manifest);
    const ChildOutcome outcome = RunChildProgram(argv, settings_.limits, stopping_, wakeFd_);
    ReportOutcome(file, outcome);
    // Only a run that was stopped and that Succeeded() rejects counts as not handed over; a run
    // that exits accepted after the shutdown SIGTERM counts as handed over.
    if (outcome.stopped && !outcome.Succeeded())
        cut_.push_back(file.logFile);
}

void CCloseHook::ReportOutcome(const ClosedFile& file, const ChildOutcome& outcome) {
    const std::string& log = file.logFile;
    // A failed start gives a single line: there is no wait status and no standard error to report.
    if (outcome.startError != 0) {
        report_("ERROR: closed-file program " + settings_.words[0] + " could not be started for " +
                log + ": " + std::strerror(outcome.startError));
        return;
    }
    // The timeout, stop and kill lines are independent, so a run that overstays and is then killed
    // gets both lines.
    if (outcome.timedOut)
        report_("ERROR: closed-file program for " + log + " still running after " +
                Seconds(settings_.limits.timeout) + " s: sent SIGTERM");
    if (outcome.stopped)
        report_("WARNING: closed-file program for " + log + " cut short at shutdown: sent SIGTERM");
    if (outcome.killed)
        report_("ERROR: closed-file program for " + log + " still running " +
                Seconds(settings_.limits.killGrace) + " s after SIGTERM: sent SIGKILL");
    const bool succeeded = outcome.Succeeded();
    if (!succeeded)
        report_("ERROR: closed-file program failed for " + log + ": " +
                DescribeWaitStatus(outcome.waitStatus));

    // What it said, line by line; after a run that went well, as warnings.
    const std::string prefix =
        std::string(succeeded ? "WARNING" : "ERROR") + ": closed-file program for " + log;
    const std::string& said = outcome.stderrText;
    // The text is split at '\n', one trailing '\r' is dropped and empty lines are skipped; for
    // example "a\r\n\nb" reports "a" and then "b", and begin ends at 6, past the size of 5.
    for (std::size_t begin = 0; begin < said.size();) {
        std::size_t end = said.find('\n', begin);
        if (end == std::string::npos)
            end = said.size();
        std::string line = said.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            report_(prefix + " says: " + line);
        begin = end + 1;
    }
    if (outcome.stderrCut)
        report_(prefix + ": standard error cut after " +
                std::to_string(settings_.limits.stderrBytes) + " bytes");
    // Only success goes to `trace`; every failure has already gone to `report` above.
    if (succeeded)
        trace_("Closed-file program done: " + log);
}

void CCloseHook::ReportNotHandedOver(const std::string& logFile) {
    report_("WARNING: not handed over to the closed-file program: " + logFile);
}
