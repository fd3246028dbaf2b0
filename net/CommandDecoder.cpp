// Command sentence decoding: "$QORVA,<n>,..." becomes signal 50000 + n carrying the whole
// datagram. Numbers that would pose as the process's own signals are refused (-99).
#include "net/CommandDecoder.h"

#include <cstring>
#include <memory>

#include "fsm/FsmBase.h"
#include "fsm/FsmSignal.h"
#include "fsm/SignalNumbers.h"
#include "net/DecimalField.h"

namespace {

constexpr char kIdentifier[] = "$QORVA";
constexpr std::size_t kIdentifierLength = sizeof(kIdentifier) - 1;

// Signals that only the process itself makes; a sentence must not be able to forge them.
bool IsOwnSignal(int32_t number) {
    switch (number) {
        case sig::WAKEUP:
        case sig::TIMEOUT:
        case sig::DB_READ_ERROR:
        case sig::DB_READ_COMPL:
        case sig::NEW_FILE_TIMEOUT:
        case sig::ERROR_NO_LOGFILE:
        case sig::WAIT_DATA_TIMEOUT:
        case sig::RAW_DATA:
        case sig::INPUT_FREQ_REPORT:
            return true;
        default:
            return false;
    }
}

}  // namespace

int32_t CommandSignalNumber(const unsigned char* data, std::size_t count) {
    if (count < kIdentifierLength || std::memcmp(data, kIdentifier, kIdentifierLength) != 0) {
        return sig::UNKNOWN;
    }
    // The sentence text ends at the datagram's end or its first zero byte.
    const char* text = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(text, '\0', count);
    const char* end = zero != nullptr ? static_cast<const char*>(zero) : text + count;

    // Field 2 lies between the first comma and the next comma (or the end). A comma at the very
    // end gives no field 2; an empty field 2 has no digits: both are refused below.
    const char* firstComma = static_cast<const char*>(std::memchr(text, ',', end - text));
    if (firstComma == nullptr) {
        return sig::UNKNOWN;
    }
    const char* fieldBegin = firstComma + 1;
    const void* nextComma = std::memchr(fieldBegin, ',', end - fieldBegin);
    const char* fieldEnd = nextComma != nullptr ? static_cast<const char*>(nextComma) : end;

    int32_t command = 0;
    if (ParseDecimalInt32(fieldBegin, fieldEnd, command) != DecimalStatus::kOk) {
        return sig::UNKNOWN;
    }
    const int64_t number = int64_t{sig::QORVA_BASE} + command;
    if (number > INT32_MAX || IsOwnSignal(static_cast<int32_t>(number))) {
        return sig::UNKNOWN;
    }
    return static_cast<int32_t>(number);
}

CHYSSignal* MakeCommandSignal(CFsmBase* owner, const unsigned char* buffer, std::uint64_t count) {
    const auto length = static_cast<std::size_t>(count);
    std::unique_ptr<unsigned char[]> copy;
    if (length != 0) {
        copy.reset(new unsigned char[length]);
        std::memcpy(copy.get(), buffer, length);
    }
    auto* signal = new CHYSSignal(CommandSignalNumber(buffer, length), owner, copy.get(),
                                  static_cast<int32_t>(length));
    copy.release();  // the signal carries it now; the consuming job frees it
    return signal;
}
