// The suite's fixed table of UDP port names and numbers, and its lookup.
// The process asks it once, at start, for its own command port.
#pragma once

#include <cstdint>
#include <string>

// Port number of `name`, or 0 when no row has exactly that name (case counts, no trimming).
uint16_t GetPort(const std::string& name);
