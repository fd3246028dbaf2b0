// CFsmBase: the root of every state machine; the one operation producers need.
#pragma once

class CFsmSignal;

class CFsmBase {
  public:
    virtual ~CFsmBase();
    // Thread-safe entry into the machine. The machine takes ownership of the signal (and of
    // its data) whether or not it can queue it. toBack false puts it at the front.
    virtual void Input(CFsmSignal* signal, bool toBack) = 0;
};
