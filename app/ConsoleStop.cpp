// Console interrupt and termination: the message, then the stop sentence into the machine.
#include "app/ConsoleStop.h"

#include <signal.h>

#include <cstdio>

#include "fsm/FsmBase.h"
#include "fsm/FsmSignal.h"
#include "net/OwnSentences.h"

void CConsoleStop::Attach(CFsmBase* machine) {
    std::lock_guard<std::mutex> lock(mutex_);
    machine_ = machine;
}

void CConsoleStop::Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    machine_ = nullptr;
}

void CConsoleStop::Handle(int signalNumber) {
    // Any signal other than SIGINT gets the termination message.
    std::fputs(signalNumber == SIGINT ? "\nCleaning up after ctrl-C\n"
                                      : "\nCleaning up after termination by OP system.\n",
               stdout);
    std::fflush(stdout);
    // The message is printed before the lock is taken, so it appears even with no machine
    // attached; the lock is held across Input so that Detach waits for a post under way.
    std::lock_guard<std::mutex> lock(mutex_);
    if (machine_ != nullptr)
        machine_->Input(MakeStopSignal(), true);
}
