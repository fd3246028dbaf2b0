// Polling waits of the tests (see Polling.h).
#include "Polling.h"

#include <algorithm>
#include <thread>

namespace testsupport {

// The pause doubles from 250 µs (0.5, 1, 2, 4, 8, 16 ms) and is then capped at 20 ms. Once the
// deadline passes, the condition is evaluated one last time, so a change that happened during the
// last sleep still counts.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::chrono::microseconds pause(250);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testsupport
