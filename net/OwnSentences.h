// The command sentences the process makes for its own state machine: the stop sentence of the
// console handlers and the automatic start sentence made when the settings say logging is on.
#pragma once

#include <string>

class CHYSSignal;

// File name template that the automatic start sentence carries.
constexpr const char kAutoStartFileTemplate[] = "IMU_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.imu";

// A new signal 50024 with the 12 bytes "$QORVA,24,\n\r" and no owner; the caller hands it to
// Input at the back.
CHYSSignal* MakeStopSignal();

// "$QORVA,176,<dir>,<fileTemplate>,<interval>,<dataPort>\n\r"; the texts are taken as they are,
// so an empty one leaves two commas in a row.
std::string AutoStartSentence(const std::string& dir, const std::string& fileTemplate,
                              const std::string& interval, int dataPort);

// A new signal 50176 with no owner carrying the sentence's bytes, without a terminating zero;
// the caller appends it to the internal queue (SendInternal).
CHYSSignal* MakeAutoStartSignal(const std::string& sentence);
