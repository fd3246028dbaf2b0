// Command sentence decoding: the signal number of every kind of datagram, and the signal made
// of each datagram for the machine.
#include <gtest/gtest.h>

#include <cstring>

#include "RecordingMachine.h"
#include "fsm/SignalNumbers.h"
#include "net/CommandDecoder.h"

namespace {

// A datagram and the signal number expected for it. The what field names the case in failure
// messages.
struct DecodeCase {
    const char* what;
    std::string datagram;
    int32_t number;
};

// Builds a string of exactly length bytes, so zero bytes inside stay part of the datagram.
std::string Bytes(const char* text, std::size_t length) {
    return std::string(text, length);
}

// A command n gives signal 50000 + n, so "24" gives 50024 and "-5" gives 49995. At the bounds,
// 2147433647 + 50000 is INT32_MAX and -2147483648 + 50000 is -2147433648. Both 2147433648 and
// 2147483647 would leave 32 bits in the sum and give UNKNOWN. A leading blank, tab or plus is
// skipped, text after the digits is ignored, and a zero byte ends the number, so "$QORVA,1" then a
// zero gives 50001. "$QORVA" is compared case-sensitively, and extra characters before the comma
// do not matter.
const DecodeCase kCases[] = {
    // Sentences of the suite.
    {"stop", "$QORVA,24,\n\r", 50024},
    {"line end right behind the digits", "$QORVA,32\n\r", 50032},
    {"read settings", "$QORVA,6,\n\r", 50006},
    {"start logging", "$QORVA,176,D:\\Survey\\Imu,IMU_TOKY_.imu,30,3011\n\r", 50176},
    {"stop logging without line end", "$QORVA,177", 50177},
    {"leading blank", "$QORVA, 31,\n\r", 50031},
    {"leading tab", "$QORVA,\t31,\n\r", 50031},
    {"plus sign", "$QORVA,+31,\n\r", 50031},
    {"letters behind the digits", "$QORVA,31abc,\n\r", 50031},
    {"longer identifier", "$QORVAX,31,\n\r", 50031},
    {"negative command", "$QORVA,-5,\n\r", 49995},
    {"zero byte ends the text",
     Bytes("$QORVA,1\0"
           "99,\n\r",
           14),
     50001},
    {"largest sum that fits", "$QORVA,2147433647", INT32_MAX},
    {"smallest command", "$QORVA,-2147483648", -2147433648},
    {"close to an own signal", "$QORVA,7000", 57000},
    {"other side of an own signal", "$QORVA,2003", 52003},
    // Not a command: -99, which no state table lists.
    {"IMU bytes", "\x01\x02\x03\x04\x05\x06\x07", sig::UNKNOWN},
    {"shorter than the identifier", "$QORV", sig::UNKNOWN},
    {"lower-case identifier", "$qorva,24,\n\r", sig::UNKNOWN},
    {"zero byte inside the identifier", Bytes("$QOR\0A,24", 9), sig::UNKNOWN},
    {"zero byte before field 2", Bytes("$QORVA\0,24", 10), sig::UNKNOWN},
    {"no field 2", "$QORVA", sig::UNKNOWN},
    {"comma at the very end", "$QORVA,", sig::UNKNOWN},
    {"empty field 2", "$QORVA,,24,\n\r", sig::UNKNOWN},
    {"no digits", "$QORVA,abc,\n\r", sig::UNKNOWN},
    {"sign without digits", "$QORVA,-,\n\r", sig::UNKNOWN},
    {"only white space", "$QORVA,  \n\r", sig::UNKNOWN},
    {"above 32 bits", "$QORVA,2147483648,\n\r", sig::UNKNOWN},
    {"below 32 bits", "$QORVA,-2147483649,\n\r", sig::UNKNOWN},
    {"many digits", "$QORVA,99999999999999999999999999,\n\r", sig::UNKNOWN},
    {"sum above 32 bits", "$QORVA,2147433648", sig::UNKNOWN},
    {"32-bit maximum", "$QORVA,2147483647", sig::UNKNOWN},
    // A sentence must not pose as one of the process's own signals.
    {"raw data", "$QORVA,7001,\n\r", sig::UNKNOWN},
    {"new-file timeout", "$QORVA,6101,\n\r", sig::UNKNOWN},
    {"no log file", "$QORVA,6102,\n\r", sig::UNKNOWN},
    {"wait-data timeout", "$QORVA,6103,\n\r", sig::UNKNOWN},
    {"database read error", "$QORVA,2001,\n\r", sig::UNKNOWN},
    {"database read complete", "$QORVA,2002,\n\r", sig::UNKNOWN},
    {"input frequency report", "$QORVA,10042,\n\r", sig::UNKNOWN},
    {"wake-up", "$QORVA,-50001,\n\r", sig::UNKNOWN},
    {"timer record", "$QORVA,-50002,\n\r", sig::UNKNOWN},
};

// Each datagram goes in with its byte count, so zero bytes and missing terminators reach the
// decoder as they are.
TEST(CommandSignalNumber, GivesTheNumberOfEveryKindOfDatagram) {
    for (const DecodeCase& c : kCases) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(c.datagram.data());
        EXPECT_EQ(CommandSignalNumber(bytes, c.datagram.size()), c.number) << c.what;
    }
}

// Every datagram, unknown ones included, becomes exactly one signal in input order. Each carries
// its number, all its bytes including those past a zero byte, and the machine as owner.
TEST(MakeCommandSignal, HandsEveryDatagramOnWithAWholeCopy) {
    nettest::RecordingMachine machine;
    for (const DecodeCase& c : kCases) {
        machine.Input(
            MakeCommandSignal(&machine, reinterpret_cast<const unsigned char*>(c.datagram.data()),
                              c.datagram.size()),
            true);
    }
    const auto signals = machine.Signals();
    ASSERT_EQ(signals.size(), std::size(kCases));
    for (std::size_t i = 0; i < signals.size(); ++i) {
        EXPECT_EQ(signals[i].number, kCases[i].number) << kCases[i].what;
        EXPECT_EQ(signals[i].data, kCases[i].datagram) << kCases[i].what;
        EXPECT_EQ(signals[i].owner, &machine) << kCases[i].what;
        EXPECT_TRUE(signals[i].toBack) << kCases[i].what;
    }
}

// The buffer holds 13 bytes with its terminating zero, and 12 leaves the zero out. Overwriting the
// buffer after the signal is made must not change the signal's data.
TEST(MakeCommandSignal, CopiesTheBufferSoTheReceiverMayReuseIt) {
    nettest::RecordingMachine machine;
    unsigned char buffer[] = "$QORVA,24,\n\r";
    machine.Input(MakeCommandSignal(&machine, buffer, 12), true);
    std::memset(buffer, 'Z', sizeof(buffer));
    const auto signals = machine.Signals();
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].number, sig::QORVA_24);
    EXPECT_EQ(signals[0].data, "$QORVA,24,\n\r");
    EXPECT_EQ(signals[0].data.size(), 12u);
}

// A one-byte array gives a valid pointer while the length is 0. The signal gets number UNKNOWN and
// no data.
TEST(MakeCommandSignal, EmptyDatagramBecomesAnUnknownSignalWithoutData) {
    nettest::RecordingMachine machine;
    const unsigned char nothing[1] = {0};
    machine.Input(MakeCommandSignal(&machine, nothing, 0), true);
    const auto signals = machine.Signals();
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].number, sig::UNKNOWN);
    EXPECT_FALSE(signals[0].hasData);
}

}  // namespace
