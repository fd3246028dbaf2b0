// The wall clock, for file names, event stamps and the token file's save time.
#pragma once

#include <ctime>

namespace platform {

// Seconds and nanoseconds since the epoch (UTC).
timespec WallClockNow();

}  // namespace platform
