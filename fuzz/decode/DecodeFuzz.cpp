// libFuzzer target: arbitrary command-port datagrams through CommandSignalNumber and
// MakeCommandSignal. The number is checked against a second reading of the sentence grammar built
// on strtoll, and the signal against the datagram it came from.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fsm/FsmBase.h"
#include "fsm/FsmSignal.h"
#include "net/CommandDecoder.h"

namespace {

constexpr std::size_t kLargestDatagram = 65535;

// The expected number, read independently of the decoder.
int32_t ReferenceNumber(const uint8_t* data, std::size_t size) {
    if (size < 6 || std::memcmp(data, "$QORVA", 6) != 0) {
        return -99;
    }
    const std::string datagram(reinterpret_cast<const char*>(data), size);
    const std::string text = datagram.substr(0, datagram.find('\0'));
    const auto firstComma = text.find(',');
    if (firstComma == std::string::npos) {
        return -99;
    }
    const auto nextComma = text.find(',', firstComma + 1);
    const std::string field =
        text.substr(firstComma + 1, nextComma == std::string::npos ? std::string::npos
                                                                   : nextComma - firstComma - 1);
    errno = 0;
    char* end = nullptr;
    const long long command = std::strtoll(field.c_str(), &end, 10);
    if (end == field.c_str() || errno == ERANGE || command < INT32_MIN || command > INT32_MAX) {
        return -99;
    }
    const long long number = 50000 + command;
    const long long own[] = {-1, -2, 52001, 52002, 56101, 56102, 56103, 57001, 60042};
    for (long long reserved : own) {
        if (number == reserved) {
            return -99;
        }
    }
    return number > INT32_MAX ? -99 : static_cast<int32_t>(number);
}

// Checks the one signal MakeCommandSignal makes, then frees it as the consuming job would.
class CheckingMachine : public CFsmBase {
  public:
    CheckingMachine(const uint8_t* data, std::size_t size, int32_t number)
        : data_(data), size_(size), number_(number) {}

    void Input(CFsmSignal* signal, bool toBack) override {
        auto* received = dynamic_cast<CHYSSignal*>(signal);
        if (received == nullptr || !toBack || received->owner != this ||
            received->GetSignalNumber() != number_ ||
            received->dataLength != static_cast<int32_t>(size_) ||
            (size_ != 0 && std::memcmp(received->data, data_, size_) != 0)) {
            std::abort();
        }
        received->FreeData();
        delete received;
        ++signals_;
    }

    int Signals() const { return signals_; }

  private:
    const uint8_t* data_;
    std::size_t size_;
    int32_t number_;
    int signals_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size > kLargestDatagram) {
        return -1;  // no UDP datagram is larger: not an input the decoder can meet
    }
    const int32_t number = CommandSignalNumber(data, size);
    if (number != ReferenceNumber(data, size)) {
        std::abort();
    }
    CheckingMachine machine(data, size, number);
    machine.Input(MakeCommandSignal(&machine, data, size), true);
    if (machine.Signals() != 1) {
        std::abort();
    }
    return 0;
}
