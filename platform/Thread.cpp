// Thread identity and sleeping on Linux.
#include "platform/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace platform {

// Reads the calling thread's id straight from the gettid system call and narrows the kernel's long
// result to 32 bits.
uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(::syscall(SYS_gettid));
}

void SleepMs(unsigned milliseconds) {
    // Splits the time for nanosleep: 1500 ms gives 1 s and 500000000 ns.
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    // An interrupted sleep resumes with the remainder that nanosleep wrote back into left; any
    // other error ends the loop.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace platform
