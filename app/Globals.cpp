// Definitions of the process-wide objects (static initialisation, before main).
#include "app/Globals.h"

#include "platform/ConsoleSignals.h"

namespace {

// The objects below already write to standard output and standard error while they are built
// (the token store reports its load): a pipe whose reader has gone must not end the process
// even then. A constructor of priority 101 runs before every ordinary static object.
__attribute__((constructor(101))) void IgnoreWriteSignalsFirst() {
    platform::IgnoreWriteSignals();
}

}  // namespace

CDBoperations gDBoperations("DUDEdo");
CMessages gMessages;
CGetToken gTokens;
ACE_Semaphore gTerminationSemaphore(0, USYNC_THREAD, nullptr, nullptr, 0x7fffffff);
