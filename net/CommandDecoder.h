// Decoding of "$QORVA" command sentences received on the command port into signals of the
// application state machine. Runs on the network I/O thread, one datagram at a time.
#pragma once

#include <cstddef>
#include <cstdint>

class CFsmBase;
class CHYSSignal;

// Signal number of a command datagram: 50000 + the decimal number in field 2 of a sentence whose
// first six bytes are "$QORVA". sig::UNKNOWN (-99) for any other datagram, for a missing field 2,
// one without digits or outside the 32-bit range, for a sum outside the 32-bit range, and for a
// sum that is one of the process's own signals (wake-up, timer, database, timeout, raw data).
int32_t CommandSignalNumber(const unsigned char* data, std::size_t count);

// The signal of one command datagram: a CHYSSignal addressed to `owner`, numbered by
// CommandSignalNumber, carrying a copy of the `count` bytes (at most one UDP datagram, 65,535
// bytes; no data for an empty datagram). Every datagram becomes a signal; the consuming job
// frees its data. Throws std::bad_alloc when there is no memory for it.
CHYSSignal* MakeCommandSignal(CFsmBase* owner, const unsigned char* buffer, std::uint64_t count);
