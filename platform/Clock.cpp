// Wall clock on Linux.
#include "platform/Clock.h"

namespace platform {

timespec WallClockNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace platform
