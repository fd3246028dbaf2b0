// Thread identity and sleeping.
#pragma once

#include <cstdint>

namespace platform {

// The kernel's id of the calling thread (unique in the system while the thread lives).
uint32_t CurrentThreadId();

// Sleeps at least the given time; resumes after interruptions by signals.
void SleepMs(unsigned milliseconds);

}  // namespace platform
