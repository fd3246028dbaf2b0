// CFsmBase: the root of every state machine.
#include "fsm/FsmBase.h"

CFsmBase::~CFsmBase() = default;
