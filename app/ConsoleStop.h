// What the process does on a console interrupt (SIGINT) or termination (SIGTERM): print the
// message and ask the running machine to stop with the suite's own stop sentence.
#pragma once

#include <mutex>

class CFsmBase;

// The machine that console signals stop. Set once the machine has started (its queues exist)
// and cleared before it is destroyed; the lock keeps a handler from posting into a machine
// that is going away. Handlers run on the console-signal thread, never in signal context.
class CConsoleStop {
  public:
    void Attach(CFsmBase* machine);
    // After Detach no handler touches the machine; a handler already posting has finished.
    void Detach();
    // Prints the signal's message on standard output and, when a machine is attached, Inputs
    // the stop signal (50024, "$QORVA,24,\n\r") at the back of its queue.
    void Handle(int signalNumber);

  private:
    std::mutex mutex_;
    CFsmBase* machine_ = nullptr;
};
