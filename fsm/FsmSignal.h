// Signal classes of the state-machine framework: CFsmSignal (the common part), CHYSSignal
// (a signal with an optional byte buffer) and CFsmTimeSignal (the record of an armed timer).
#pragma once

#include <cstdint>

class CFsmBase;
class CFsmSignalList;

// The unit of work. Owned by the queue that holds it, then by the dispatch step, which deletes
// it after the job unless the job emptied the slot. Deleting a signal never frees its data.
class CFsmSignal {
  public:
    explicit CFsmSignal(int32_t number);
    virtual ~CFsmSignal();
    CFsmSignal(const CFsmSignal&) = delete;
    CFsmSignal& operator=(const CFsmSignal&) = delete;

    int32_t GetSignalNumber() const { return signalNumber; }

    unsigned char userArea[100];  // zero-filled; copied from a timer record to its expiries
    char marker[10];              // ten 'X' in signals, ten 'T' in timer records; not terminated
    int32_t signalNumber;
    CFsmBase* owner = nullptr;  // addressee; carried along, not consulted by the engine
    uint8_t timerFlag = 0;      // 1 in timer records and in the signals they produce

  private:
    friend class CFsmSignalList;
    CFsmSignal* listNext_ = nullptr;  // link of the one framework list that holds the signal
};

class CFsmTimeSignal;

// A signal with an optional byte buffer. The buffer is always allocated with
// new unsigned char[n]; the job that consumes the signal frees it (FreeData).
class CHYSSignal : public CFsmSignal {
  public:
    CHYSSignal(int32_t number, unsigned char* data, int32_t length);
    CHYSSignal(int32_t number, CFsmBase* owner, unsigned char* data, int32_t length);
    // The expiry of a timer: number, owner and user area from the record, its own copy of
    // the record's data, timer flag 1. Throws std::bad_alloc when the copy cannot be made.
    explicit CHYSSignal(const CFsmTimeSignal& record);
    ~CHYSSignal() override;  // clears length and data, does not free the buffer

    void FreeData();  // delete[] data; data = nullptr; dataLength = 0

    int32_t dataLength = 0;
    unsigned char* data = nullptr;
};

// The record of one armed timer (its own number is sig::TIMEOUT). Owns its data buffer
// while armed; the timer object frees it when the record is removed at its expiry or stop.
class CFsmTimeSignal : public CFsmSignal {
  public:
    CFsmTimeSignal(int32_t number, int32_t signalToPost, int32_t delayMs, unsigned char* data,
                   int32_t length);
    ~CFsmTimeSignal() override;  // clears length and data, does not free the buffer

    void FreeData();

    int32_t signalToPost;
    int32_t remaining;  // milliseconds, counted down by 100 per timer scan; one-shot
    int32_t dataLength;
    unsigned char* data;
};
