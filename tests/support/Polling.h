// Waits that poll a condition against a deadline, the one way tests wait for another thread or
// process (never a bare sleep).
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Polls `condition` until it holds or `timeout` has passed; returns its last value. The first
// polls follow each other within a millisecond, later ones 20 ms apart, so that a quick
// condition is seen at once and an expensive one (reading a growing trace) costs little.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace testsupport
