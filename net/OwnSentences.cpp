// The sentences the process puts into its own state machine, built here and nowhere else so
// that they stay byte for byte what the command decoder and the jobs expect.
#include "net/OwnSentences.h"

#include <cstring>
#include <memory>

#include "fsm/FsmSignal.h"
#include "fsm/SignalNumbers.h"

namespace {

constexpr char kStopSentence[] = "$QORVA,24,\n\r";
constexpr char kAutoStartHead[] = "$QORVA,176,";
constexpr char kLineEnd[] = "\n\r";

// A new signal without owner carrying its own copy of `bytes` (no terminating zero).
CHYSSignal* MakeSentenceSignal(int32_t number, const char* bytes, std::size_t length) {
    std::unique_ptr<unsigned char[]> copy(new unsigned char[length]);
    std::memcpy(copy.get(), bytes, length);
    auto* signal = new CHYSSignal(number, copy.get(), static_cast<int32_t>(length));
    copy.release();  // the consuming job frees it
    return signal;
}

}  // namespace

CHYSSignal* MakeStopSignal() {
    return MakeSentenceSignal(sig::QORVA_24, kStopSentence, sizeof(kStopSentence) - 1);
}

std::string AutoStartSentence(const std::string& dir, const std::string& fileTemplate,
                              const std::string& interval, int dataPort) {
    std::string sentence(kAutoStartHead);
    sentence.append(dir).append(",");
    sentence.append(fileTemplate).append(",");
    sentence.append(interval).append(",");
    sentence.append(std::to_string(dataPort)).append(kLineEnd);
    return sentence;
}

CHYSSignal* MakeAutoStartSignal(const std::string& sentence) {
    return MakeSentenceSignal(sig::QORVA_176, sentence.data(), sentence.size());
}
