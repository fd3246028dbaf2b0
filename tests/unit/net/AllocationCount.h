// Counts heap allocations (operator new) made on threads that opt in, so that a test can show
// the receive path allocates nothing per datagram. Linking it replaces the global operator new.
#pragma once

namespace nettest {

void CountAllocationsOnThisThread();  // from now on, this thread's allocations are counted
long CountedAllocations();

}  // namespace nettest
