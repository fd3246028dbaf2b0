// The process-wide objects of DEDUzodad, constructed before main: the suite database object,
// the message catalogue, the token store and the termination semaphore. Only the process shell
// (main.cpp) refers to them; the application gets them handed in (ImuServices).
#pragma once

#include <ace/Semaphore.h>

#include "db/DBoperations.h"
#include "db/GetToken.h"
#include "db/Messages.h"

extern CDBoperations gDBoperations;          // trace name "DUDEdo"; connected by main
extern CMessages gMessages;                  // given gDBoperations by main
extern CGetToken gTokens;                    // loads its tokens at construction
extern ACE_Semaphore gTerminationSemaphore;  // released by JobTerminate; main waits on it
