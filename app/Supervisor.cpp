// CSupervisor: the thread that looks at the machine, its messages to the service manager and
// the disk samples behind the forecast.
#include "app/Supervisor.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/IMUControl.h"
#include "app/ServiceNotify.h"
#include "app/SupervisorStatus.h"

namespace {

constexpr auto kStatusInterval = std::chrono::seconds(1);
constexpr auto kSampleInterval = std::chrono::seconds(5);
// Until the machine is ready: READY=1 is what a service started after this one waits for.
constexpr auto kStartLook = std::chrono::milliseconds(50);

int64_t UtcNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "C:\imu" of "C:\imu\IMU20261212_143348.imu"; the host form the same with "/".
std::string DirectoryOf(const std::string& path, char separator) {
    const std::size_t end = path.rfind(separator);
    return end == std::string::npos ? "." : path.substr(0, end);
}

}  // namespace

CSupervisor::CSupervisor(Sources sources)
    : sources_(std::move(sources)),
      forecast_(CDiskForecast::WarnMinutesFromEnvironment(warnProblem_)),
      watchdog_(CServiceNotify::WatchdogInterval()) {}

CSupervisor::~CSupervisor() {
    End();
}

void CSupervisor::Start() {
    if (!warnProblem_.empty())
        sources_.warn("\n\t" + warnProblem_);
    thread_ = std::thread([this] { Run(); });
}

void CSupervisor::Stop() {
    End();
    // After the thread: no status line can follow it.
    Notify("STOPPING=1");
}

void CSupervisor::End() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void CSupervisor::Run() {
    try {
        std::unique_lock<std::mutex> hold(lock_);
        while (!stopping_) {
            hold.unlock();
            const Clock::time_point next = Step(Clock::now());
            hold.lock();
            wake_.wait_until(hold, next, [this] { return stopping_; });
        }
    } catch (const std::exception& error) {
        // Without this thread no ping comes: the manager restarts the process.
        sources_.warn(std::string("\n\tERROR: service supervisor ended: ") + error.what());
    }
}

CSupervisor::Clock::time_point CSupervisor::Step(Clock::time_point now) {
    const int32_t state = sources_.state();
    const bool logging = state == PREP_LOGGING || state == ACTIVE_LOGGING;
    if (logging && !logging_)
        loggingSinceNs_ = UtcNowNs();
    logging_ = logging;

    const bool becomesReady = !ready_ && state >= WAIT_LOGGING;
    if (becomesReady || now >= nextStatus_)
        Status(now, state, becomesReady);
    if (watchdog_.count() > 0 && now >= nextPing_) {
        Ping();
        nextPing_ = now + watchdog_ / 2;
    }
    const bool fileOpen = sources_.counters->fileOpen.load(std::memory_order_relaxed);
    if (fileOpen && now >= nextSample_) {
        SampleDisk(now);
        nextSample_ = now + kSampleInterval;
    } else if (!fileOpen) {
        sources_.counters->diskFreeBytes.store(-1, std::memory_order_relaxed);
        sources_.counters->diskFullSeconds.store(-1, std::memory_order_relaxed);
    }

    if (!ready_)
        return now + kStartLook;
    Clock::time_point next = nextStatus_;
    if (watchdog_.count() > 0)
        next = std::min(next, nextPing_);
    if (fileOpen)
        next = std::min(next, nextSample_);
    return next;
}

void CSupervisor::Status(Clock::time_point now, int32_t state, bool becomesReady) {
    const ImuCounters& counters = *sources_.counters;
    const uint64_t written = counters.datagramsWritten.load(std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(now - lastStatus_).count();

    ServiceStatus status;
    status.state = state;
    status.filePath = counters.FilePath();
    status.datagramsPerSecond = lastStatus_ != Clock::time_point{} && seconds > 0
                                    ? static_cast<double>(written - lastWritten_) / seconds
                                    : 0.0;
    status.lost = counters.lostQueueLimit.load(std::memory_order_relaxed) +
                  counters.lostKernel.load(std::memory_order_relaxed) +
                  counters.lostNoMemory.load(std::memory_order_relaxed) +
                  counters.writeFailures.load(std::memory_order_relaxed);
    status.diskFullSeconds = counters.diskFullSeconds.load(std::memory_order_relaxed);
    // A datagram from before the start command says nothing of the data since.
    const int64_t lastNs =
        std::max(counters.lastDatagramNs.load(std::memory_order_relaxed), loggingSinceNs_);
    status.quietSeconds = std::max<int64_t>(0, (UtcNowNs() - lastNs) / 1000000000);
    status.maxWaitSeconds = sources_.maxWaitSeconds;
    lastWritten_ = written;
    lastStatus_ = now;
    nextStatus_ = now + kStatusInterval;

    const std::string text = ServiceStatusText(status);
    if (becomesReady) {
        ready_ = true;
        Notify("READY=1\nSTATUS=" + CServiceNotify::Value(text));
    } else if (text != status_) {
        Notify("STATUS=" + CServiceNotify::Value(text));
    }
    status_ = text;
}

// A job that does not end (a blocked open, a hung network write) stops the pings; the manager
// then ends and restarts the process. An idle machine is no fault.
void CSupervisor::Ping() {
    const DispatchCount progress = sources_.progress();
    if (progress.ended != lastEnded_ || progress.begun == progress.ended)
        Notify("WATCHDOG=1");
    lastEnded_ = progress.ended;
}

void CSupervisor::SampleDisk(Clock::time_point now) {
    ImuCounters& counters = *sources_.counters;
    const std::string directory = DirectoryOf(counters.FileHostPath(), '/');
    if (directory != sampledDirectory_) {
        forecast_.Restart();
        sampledDirectory_ = directory;
    }
    struct statvfs disk {};
    if (statvfs(directory.c_str(), &disk) != 0) {
        // The log writer tells what goes wrong with the directory; no forecast meanwhile.
        counters.diskFreeBytes.store(-1, std::memory_order_relaxed);
        counters.diskFullSeconds.store(-1, std::memory_order_relaxed);
        return;
    }
    const int64_t freeBytes = static_cast<int64_t>(disk.f_bavail) * disk.f_frsize;
    const CDiskForecast::Outcome outcome = forecast_.Add(
        {std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count(),
         freeBytes, counters.bytesWritten.load(std::memory_order_relaxed)});
    counters.diskFreeBytes.store(freeBytes, std::memory_order_relaxed);
    counters.diskFullSeconds.store(outcome.fullSeconds, std::memory_order_relaxed);
    if (outcome.alert != CDiskForecast::Alert::kNone) {
        sources_.warn("\n\t" + CDiskForecast::AlertText(outcome.alert,
                                                        DirectoryOf(counters.FilePath(), '\\'),
                                                        outcome.fullSeconds, freeBytes));
    }
}

void CSupervisor::Notify(const std::string& assignments) {
    const std::error_code error = CServiceNotify::Send(assignments);
    if (!error || notifyFailed_)
        return;
    notifyFailed_ = true;
    sources_.warn("\n\tWARNING: cannot notify the service manager: " + error.message());
}

// NOTE: statvfs of a directory on a hung network share blocks this thread as well, and the
// pings stop with it: the log writer on that share is stuck the same way, and the restart is
// what the watchdog is for. Stop waits for the thread then; systemd ends the process once
// TimeoutStopSec has passed.
