// Paced sending of recorded datagrams.
#include "tools/imu-replay/Replayer.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace imureplay {
namespace {

// Reads CLOCK_MONOTONIC in nanoseconds. This is the same clock that SleepUntil hands to
// clock_nanosleep, so a schedule built from these values can be slept to directly. Only
// differences and absolute targets built from it are meaningful.
int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Sleeps until the monotonic time `targetNs`; false when a signal cut the sleep short and
// `stop` is set.
bool SleepUntil(int64_t targetNs, const volatile std::sig_atomic_t& stop) {
    // Splits the absolute target into seconds and nanoseconds; for example, 3500000000 becomes 3 s
    // and 500000000 ns.
    timespec target{};
    target.tv_sec = static_cast<time_t>(targetNs / 1000000000);
    target.tv_nsec = static_cast<long>(targetNs % 1000000000);
    // clock_nanosleep returns its error code rather than setting errno. Because the target is
    // absolute, retrying after EINTR waits for the same instant, so repeated signals add no drift.
    // Any other return, including 0, ends the wait with true.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) == EINTR) {
        if (stop)
            return false;
    }
    return true;
}

}  // namespace

// The socket stays -1 until Open succeeds.
Replayer::Replayer(const sockaddr_in& destination, double speed, bool fast)
    : destination_(destination), speed_(speed), fast_(fast) {}

// Closes only a socket that Open actually made. A failed Open leaves fd_ negative, so nothing is
// closed.
Replayer::~Replayer() {
    if (fd_ >= 0)
        close(fd_);
}

// Must be called before Pass, which sends on fd_ as it stands. On failure, `why` gets the strerror
// text.
bool Replayer::Open(std::string& why) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        why = std::string("cannot make a UDP socket: ") + std::strerror(errno);
    return fd_ >= 0;
}

// Builds the schedule from the first successfully read datagram. For example, with speed 2 and a
// first receive time of 10.000 s, a datagram received at 10.400 s is due 200 ms after startNs.
// std::max keeps the target from moving backwards. A receive time of 0 leaves it unchanged, so
// such a datagram goes right after its predecessor.
PassResult Replayer::Pass(const std::vector<std::unique_ptr<recording::RecordedFile>>& files,
                          const volatile std::sig_atomic_t& stop) {
    PassResult result;
    bool started = false;
    int64_t startNs = 0;      // monotonic time of the first send
    int64_t firstRecvNs = 0;  // receive time the schedule counts from
    int64_t targetNs = 0;     // when the previous datagram was due
    int64_t lastSendNs = 0;
    std::string bytes, why;
    for (const auto& file : files) {
        const auto& records = file->index().records;
        for (std::size_t i = 0; i < records.size() && !stop; ++i) {
            // An unreadable datagram is counted and skipped. Nothing is sent, and the schedule
            // does not move.
            if (!file->Datagram(i, bytes, why)) {
                // The post-increment is 0 only for the first failure, so only that failure's
                // reason is kept.
                if (result.failures++ == 0)
                    result.firstFailure = why;
                continue;
            }
            const int64_t receiveNs = records[i].receiveNs;
            if (!started) {
                started = true;
                startNs = targetNs = MonotonicNs();
                firstRecvNs = receiveNs;
            } else if (receiveNs != 0 && firstRecvNs == 0) {
                // The first timed datagram after untimed ones: the schedule starts here.
                firstRecvNs = receiveNs;
                targetNs = MonotonicNs();
            } else if (receiveNs != 0) {
                targetNs = std::max(
                    targetNs, startNs + static_cast<int64_t>((receiveNs - firstRecvNs) / speed_));
            }
            // A sleep cut short with `stop` set leaves this file's loop. Every later file's loop
            // then checks `stop` first and sends nothing.
            if (!fast_ && !SleepUntil(targetNs, stop))
                break;
            // The time is taken before sendto, so lateNs measures wake-up delay rather than the
            // send itself.
            const int64_t sendNs = MonotonicNs();
            const ssize_t sent =
                sendto(fd_, bytes.data(), bytes.size(), 0,
                       reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_);
            // A send that is short or negative counts as a failure. It leaves datagrams, bytes and
            // lastSendNs as they were.
            if (sent != static_cast<ssize_t>(bytes.size())) {
                if (result.failures++ == 0)
                    result.firstFailure = file->path() + ": record " + std::to_string(i) + ": " +
                                          (sent < 0 ? std::strerror(errno) : "sent in part");
                continue;
            }
            ++result.datagrams;
            result.bytes += bytes.size();
            lastSendNs = sendNs;
            // With `fast` there is no target to compare against, so no lateness is recorded.
            if (!fast_)
                result.lateNs.push_back(sendNs - targetNs);
        }
    }
    // Set whenever `stop` was raised, even if that came after the last datagram went out.
    result.interrupted = stop != 0;
    // Measured from the first send to the last whole send, so a single datagram gives 0 s.
    result.seconds = result.datagrams > 0 ? (lastSendNs - startNs) / 1e9 : 0;
    return result;
}

// For an even count this takes the upper middle value. For example, {5, 1, 9, 3} becomes {1, 3, 5,
// 9} in sorted order, and index 2 gives 5. nth_element only partly reorders the vector, so
// max_element still scans all of it.
void MedianAndWorst(std::vector<int64_t>& values, int64_t& median, int64_t& worst) {
    median = worst = 0;
    if (values.empty())
        return;
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    median = *middle;
    worst = *std::max_element(values.begin(), values.end());
}

}  // namespace imureplay
