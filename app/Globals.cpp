// Definitions of the process-wide objects (static initialisation, before main).
#include "app/Globals.h"

CDBoperations gDBoperations("DUDEdo");
CMessages gMessages;
CGetToken gTokens;
ACE_Semaphore gTerminationSemaphore(0, USYNC_THREAD, nullptr, nullptr, 0x7fffffff);
