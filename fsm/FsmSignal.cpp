// Constructors and data handling of the framework's signal classes.
#include "fsm/FsmSignal.h"

#include <cstring>

namespace {

// A signal's or a timer record's buffer: freed once, then forgotten.
void FreeBuffer(unsigned char*& data, int32_t& length) {
    // Clearing the pointer and length after delete[] makes a second FreeData harmless, since
    // deleting nullptr does nothing.
    delete[] data;
    data = nullptr;
    length = 0;
}

}  // namespace

CFsmSignal::CFsmSignal(int32_t number) : signalNumber(number) {
    std::memset(userArea, 0, sizeof userArea);
    // The marker is ten 'X' with no terminator; a CFsmTimeSignal overwrites it with 'T' once this
    // base constructor has run.
    std::memset(marker, 'X', sizeof marker);
}

CFsmSignal::~CFsmSignal() = default;

CHYSSignal::CHYSSignal(int32_t number, unsigned char* buffer, int32_t length)
    : CFsmSignal(number), dataLength(length), data(buffer) {}

CHYSSignal::CHYSSignal(int32_t number, CFsmBase* addressee, unsigned char* buffer, int32_t length)
    : CFsmSignal(number), dataLength(length), data(buffer) {
    owner = addressee;
}

CHYSSignal::CHYSSignal(const CFsmTimeSignal& record) : CFsmSignal(record.signalToPost) {
    owner = record.owner;
    std::memcpy(userArea, record.userArea, sizeof userArea);
    timerFlag = 1;
    // With no data in the record, the expiry keeps its default nullptr and length 0; otherwise it
    // gets its own copy, so freeing the record's buffer at expiry leaves the expiry's data intact.
    if (record.dataLength > 0 && record.data != nullptr) {
        data = new unsigned char[static_cast<std::size_t>(record.dataLength)];
        std::memcpy(data, record.data, static_cast<std::size_t>(record.dataLength));
        dataLength = record.dataLength;
    }
}

CHYSSignal::~CHYSSignal() {
    // The consuming job owns the buffer; the signal only forgets it.
    dataLength = 0;
    data = nullptr;
}

void CHYSSignal::FreeData() {
    FreeBuffer(data, dataLength);
}

CFsmTimeSignal::CFsmTimeSignal(int32_t number, int32_t signal, int32_t delayMs,
                               unsigned char* buffer, int32_t length)
    : CFsmSignal(number),
      signalToPost(signal),
      remaining(delayMs),
      dataLength(length),
      data(buffer) {
    std::memset(marker, 'T', sizeof marker);
    timerFlag = 1;
}

// Like the CHYSSignal destructor, this only forgets the buffer; the buffer is released only
// through FreeData.
CFsmTimeSignal::~CFsmTimeSignal() {
    dataLength = 0;
    data = nullptr;
}

void CFsmTimeSignal::FreeData() {
    FreeBuffer(data, dataLength);
}
