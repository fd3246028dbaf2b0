// The suite-wide table of printable signal names and its lookup, used for trace lines only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SignalNameRow {
    int32_t number;
    const char* name;
};

// Not sorted; where a number occurs twice the first row wins. The last row is
// {0, "END_OF_TABLE"}, and a lookup stops at the first row numbered 0.
extern const SignalNameRow SignalNameTable[];
extern const std::size_t SignalNameTableRows;  // including the end row

// The row's name for a number, or nullptr when the table has none (and always for 0).
const char* FindSignalName(int32_t number);

// The row's name, or the number in decimal ("%d"); 0 gives "0".
std::string SignalName(int32_t number);

// As SignalName without allocating: the decimal form, when needed, is written to `decimal`.
const char* SignalNameText(int32_t number, char (&decimal)[16]);
