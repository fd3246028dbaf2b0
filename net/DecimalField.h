// Conversion of a decimal field of a sentence or an address text into a 32-bit integer,
// without exceptions: the receive and decode paths run on the network I/O thread.
#pragma once

#include <cstdint>

enum class DecimalStatus { kOk, kNoDigits, kOutOfRange };

// Reads [begin, end): leading white space is skipped, one sign is accepted, digits are read up
// to the first other character. Sets `value` only when the result is kOk.
inline DecimalStatus ParseDecimalInt32(const char* begin, const char* end, int32_t& value) {
    const char* p = begin;
    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) {
        ++p;
    }
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // Magnitude limit: 2147483647, or 2147483648 for a negative number.
    const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : int64_t{INT32_MAX};
    int64_t magnitude = 0;
    bool anyDigit = false;
    bool overflow = false;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        anyDigit = true;
        if (!overflow) {
            magnitude = magnitude * 10 + (*p - '0');
            overflow = magnitude > limit;
        }
    }
    if (!anyDigit) {
        return DecimalStatus::kNoDigits;
    }
    if (overflow) {
        return DecimalStatus::kOutOfRange;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return DecimalStatus::kOk;
}
