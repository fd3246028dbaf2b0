// Sending loop of imu-sim (see Simulator.h).
#include "tools/imu-sim/Simulator.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "tools/imu-sim/ShipMotion.h"
#include "tools/imurecord/CommandLine.h"
#include "tools/imurecord/ImuRecord.h"

namespace imusim {
namespace {

// Returns the given clock in nanoseconds. A monotonic value is used for pacing, a realtime value
// for timestamps.
int64_t Nanos(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Sleeps to an absolute monotonic target without retrying, and ignores any error. The caller's
// loop rechecks time and the stop flag anyway.
void SleepUntil(int64_t monotonicNanos) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(monotonicNanos / 1000000000);
    ts.tv_nsec = static_cast<long>(monotonicNanos % 1000000000);
    // An interruption by a signal returns early, so the loop sees the stop flag at once.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

}  // namespace

// After the socket is made, every return path closes it.
SimResult RunSimulator(const SimOptions& options, const std::atomic<bool>& stop) {
    SimResult result;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result.ok = false;
        result.error = std::string("socket: ") + std::strerror(errno);
        return result;
    }
    // A large send buffer keeps fast mode from stalling on short bursts; failure is harmless.
    const int sendBuffer = 4 << 20;
    // Asks for a 4 MiB send buffer (4 << 20 bytes). The return value is ignored.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // Connected, so the kernel skips the route lookup per datagram.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&options.destination),
                sizeof options.destination) != 0) {
        result.ok = false;
        result.error =
            "connect " + imurecord::EndpointText(options.destination) + ": " + std::strerror(errno);
        close(fd);
        return result;
    }

    // One buffer slot per batch entry. The padding of each slot is prepared once here; each record
    // later only goes through Encode.
    const imurecord::Encoder encoder(options.size);
    const std::size_t size = encoder.Size();
    // main already rejects batch values outside 1..1024, but other callers are clamped here as
    // well.
    const unsigned batch = std::clamp(options.batch, 1u, 1024u);
    std::vector<unsigned char> buffers(static_cast<std::size_t>(batch) * size);
    std::vector<iovec> iov(batch);
    std::vector<mmsghdr> messages(batch);
    // Each mmsghdr points at its own iovec and slot. msg_name stays empty because the socket is
    // connected.
    for (unsigned i = 0; i < batch; ++i) {
        unsigned char* buffer = buffers.data() + static_cast<std::size_t>(i) * size;
        encoder.PreparePadding(buffer);
        iov[i] = iovec{buffer, size};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }

    // Pacing uses the monotonic start, while record timestamps and the motion model's time use the
    // realtime start.
    const int64_t start = Nanos(CLOCK_MONOTONIC);
    const int64_t startUtc = Nanos(CLOCK_REALTIME);
    // Without a duration, `end` is INT64_MAX and never reached.
    const int64_t end =
        options.duration > 0 ? start + static_cast<int64_t>(options.duration * 1e9) : INT64_MAX;
    int64_t nextProgress = start + 2000000000;
    uint64_t sequence = options.firstSequence;

    while (!stop.load(std::memory_order_relaxed)) {
        const int64_t now = Nanos(CLOCK_MONOTONIC);
        if (now >= end || (options.count > 0 && result.sent >= options.count))
            break;
        if (options.progress && now >= nextProgress) {
            const double elapsed = (now - start) / 1e9;
            std::fprintf(stderr, "imu-sim: %llu sent in %.0f s (%.0f/s)\n",
                         static_cast<unsigned long long>(result.sent), elapsed,
                         result.sent / elapsed);
            nextProgress += 2000000000;
        }
        // How many are due by now; the first datagram is due at once.
        uint64_t due = UINT64_MAX;
        if (options.rate > 0) {
            due = static_cast<uint64_t>(std::floor((now - start) / 1e9 * options.rate)) + 1;
            if (due <= result.sent) {
                const int64_t at =
                    start + static_cast<int64_t>(
                                std::ceil(static_cast<double>(result.sent) / options.rate * 1e9));
                SleepUntil(std::min(at, end));
                continue;
            }
        }
        // With rate 0, `due` is UINT64_MAX, so each round fills a whole batch. With a count, the
        // last batch is cut to what remains.
        uint64_t wanted = std::min<uint64_t>(due - result.sent, batch);
        if (options.count > 0)
            wanted = std::min(wanted, options.count - result.sent);

        // One timestamp and one motion sample serve the whole batch, so its records differ only in
        // sequence.
        const int64_t utc = Nanos(CLOCK_REALTIME);
        imurecord::Record record;
        ShipMotion((utc - startUtc) / 1e9, record);
        record.utcNanos = utc;
        for (uint64_t i = 0; i < wanted; ++i) {
            record.sequence = sequence + i;
            encoder.Encode(record, buffers.data() + i * size);
        }
        unsigned done = 0;
        // sendmmsg may take fewer messages than offered, so the loop resends from the first one
        // not yet taken.
        while (done < wanted) {
            const int n =
                sendmmsg(fd, messages.data() + done, static_cast<unsigned>(wanted - done), 0);
            if (n > 0) {
                done += static_cast<unsigned>(n);
                continue;
            }
            if (errno == ECONNREFUSED) {
                ++result.refused;  // the error belonged to an earlier datagram; send again
            } else if (errno == ENOBUFS || errno == EAGAIN) {
                // Waits 100 microseconds when the kernel has no room, then retries the same
                // datagrams.
                usleep(100);
            } else if (errno == EINTR) {
                if (stop.load(std::memory_order_relaxed))
                    break;
            } else {
                result.ok = false;
                result.error = "send to " + imurecord::EndpointText(options.destination) + ": " +
                               std::strerror(errno);
                break;
            }
        }
        // Only datagrams the kernel took are counted, so `sequence` continues right after the last
        // one sent.
        result.sent += done;
        sequence += done;
        // An error, or a batch cut short by stop, ends the run.
        if (!result.ok || done < wanted)
            break;
    }
    // Measured up to now, so any final sleep is included.
    result.seconds = (Nanos(CLOCK_MONOTONIC) - start) / 1e9;
    close(fd);
    return result;
}

}  // namespace imusim
