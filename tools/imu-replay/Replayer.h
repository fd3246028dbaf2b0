// imu-replay's sending side: the datagrams of recorded log files, cut by their indexes, sent in
// order to one UDP destination with the spacing of their receive times.
#pragma once

#include <netinet/in.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Recording/RecordedFile.h"

namespace imureplay {

struct PassResult {
    uint64_t datagrams = 0;  // sent whole
    uint64_t bytes = 0;
    uint64_t failures = 0;  // sends or reads that failed
    std::string firstFailure;
    double seconds = 0;  // from the first send to the last
    // Per datagram: how much later than its recorded offset (scaled by the speed) it went out.
    std::vector<int64_t> lateNs;
    bool interrupted = false;
};

// Responsibility: one pass over the files per call, on the calling thread, through one socket of
// its own. The schedule: the first datagram goes at once; each next one at the first one's send
// time plus the difference of their receive times divided by the speed. A datagram without a
// receive time (inferred by a repair), or one whose time lies before its predecessor's, goes
// right after its predecessor. A datagram that fails to go is counted and the pass goes on.
// `stop` (set by a signal handler) ends the pass early.
class Replayer {
  public:
    // `speed` > 0; `fast`: no waiting at all.
    Replayer(const sockaddr_in& destination, double speed, bool fast);
    ~Replayer();
    Replayer(const Replayer&) = delete;
    Replayer& operator=(const Replayer&) = delete;

    // False with the reason when the socket cannot be made.
    bool Open(std::string& why);
    PassResult Pass(const std::vector<std::unique_ptr<recording::RecordedFile>>& files,
                    const volatile std::sig_atomic_t& stop);

  private:
    sockaddr_in destination_;
    double speed_;
    bool fast_;
    int fd_ = -1;
};

// Median and largest of `values` (0 when empty); reorders them.
void MedianAndWorst(std::vector<int64_t>& values, int64_t& median, int64_t& worst);

}  // namespace imureplay
