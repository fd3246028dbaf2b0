// The test-support library in one include, for test programs that use most of it: temporary
// directories, files, polling waits, loopback UDP, child programs, suites and their SQL, the
// token lock held by another process, and standard error captured.
#pragma once

#include "Files.h"
#include "LockHolder.h"
#include "Loopback.h"
#include "Polling.h"
#include "Process.h"
#include "RunProgram.h"
#include "StderrCapture.h"
#include "Suite.h"
#include "TempDir.h"

namespace testsupport {

// A sender is any loopback socket.
using UdpSender = LoopbackSocket;

}  // namespace testsupport
