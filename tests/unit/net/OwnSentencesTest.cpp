// The sentences the process makes itself: exact bytes, numbers, and that the decoder reads
// them back as the same commands.
#include <gtest/gtest.h>

#include <memory>

#include "fsm/FsmSignal.h"
#include "fsm/SignalNumbers.h"
#include "net/CommandDecoder.h"
#include "net/OwnSentences.h"

namespace {

// Owns a signal made by the code under test and frees its data as a job would.
struct Made {
    // Takes ownership of the signal. The destructor frees the data first, and then the unique_ptr
    // deletes the signal.
    explicit Made(CHYSSignal* made) : signal(made) {}
    ~Made() { signal->FreeData(); }
    // Built from dataLength, so data without a terminating zero compares exactly.
    std::string Data() const {
        return std::string(reinterpret_cast<const char*>(signal->data), signal->dataLength);
    }
    std::unique_ptr<CHYSSignal> signal;
};

// The twelve bytes are "$QORVA,24," followed by "\n\r". The signal has no owner, and the decoder
// maps its data back to QORVA_24.
TEST(OwnSentences, StopSignalCarriesTheTwelveBytesOfCommand24) {
    Made stop(MakeStopSignal());
    EXPECT_EQ(stop.signal->GetSignalNumber(), sig::QORVA_24);
    EXPECT_EQ(stop.signal->dataLength, 12);
    EXPECT_EQ(stop.Data(), "$QORVA,24,\n\r");
    EXPECT_EQ(stop.signal->owner, nullptr);
    EXPECT_EQ(CommandSignalNumber(stop.signal->data, stop.signal->dataLength), sig::QORVA_24);
}

// Inputs of AutoStartSentence and the sentence expected from them.
struct StartCase {
    const char* what;
    std::string dir;
    std::string interval;
    int port;
    std::string sentence;
};

// Fields go in the order 176, directory, file template, interval, port, each followed by a comma
// except the port, which is followed by "\n\r". The interval is copied as stored, an empty field
// leaves two commas in a row, and the port is written in decimal without padding.
TEST(OwnSentences, AutoStartSentenceIsBuiltFieldByField) {
    const std::string t = kAutoStartFileTemplate;
    const StartCase cases[] = {
        {"settings of a survey", "D:\\Survey\\IMU", "30", 3011,
         "$QORVA,176,D:\\Survey\\IMU," + t + ",30,3011\n\r"},
        {"interval as stored, not reformatted", "D:\\x", " 015", 3011,
         "$QORVA,176,D:\\x," + t + ", 015,3011\n\r"},
        {"empty directory", "", "30", 4000, "$QORVA,176,," + t + ",30,4000\n\r"},
        {"empty interval", "D:\\x", "", 3011, "$QORVA,176,D:\\x," + t + ",,3011\n\r"},
        {"port without leading zeros", "D:\\x", "5", 7, "$QORVA,176,D:\\x," + t + ",5,7\n\r"},
    };
    for (const StartCase& c : cases) {
        EXPECT_EQ(AutoStartSentence(c.dir, t, c.interval, c.port), c.sentence) << c.what;
    }
}

// dataLength equals the sentence length, so the last byte is '\r' and no terminating zero is
// counted. The decoder reads the data back as QORVA_176.
TEST(OwnSentences, AutoStartSignalCarriesTheSentenceWithoutTerminatingZero) {
    const std::string sentence =
        AutoStartSentence("D:\\Survey", kAutoStartFileTemplate, "30", 3011);
    Made start(MakeAutoStartSignal(sentence));
    EXPECT_EQ(start.signal->GetSignalNumber(), sig::QORVA_176);
    EXPECT_EQ(start.signal->dataLength, static_cast<int32_t>(sentence.size()));
    EXPECT_EQ(start.Data(), sentence);
    EXPECT_EQ(start.Data().back(), '\r');
    EXPECT_EQ(start.signal->owner, nullptr);
    EXPECT_EQ(CommandSignalNumber(start.signal->data, start.signal->dataLength), sig::QORVA_176);
}

}  // namespace
