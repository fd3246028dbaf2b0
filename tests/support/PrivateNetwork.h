// A network namespace of the test program's own, so that programs it starts can bind fixed
// ports (the command port 5083) without meeting those of tests running at the same time.
#pragma once

namespace testsupport {

// Moves the calling process into a new network namespace with "lo" up. Call first thing in main,
// before any thread. False (and nothing changed) without the privilege.
bool EnterPrivateNetwork();

}  // namespace testsupport
