// Numbers of the signals this process produces or serves. Printable names come from the
// suite-wide SignalNameTable (SignalNames.h).
#pragma once

#include <cstdint>

namespace sig {
constexpr int32_t WAKEUP = -1;   // wakes the dispatch thread; never dispatched from outside
constexpr int32_t TIMEOUT = -2;  // number of every timer record; never dispatched
constexpr int32_t UNKNOWN = -99;
constexpr int32_t QORVA_BASE = 50000;  // command sentence n becomes QORVA_BASE + n
constexpr int32_t QORVA_6 = 50006;
constexpr int32_t QORVA_15 = 50015;
constexpr int32_t QORVA_24 = 50024;
constexpr int32_t QORVA_176 = 50176;
constexpr int32_t QORVA_177 = 50177;
constexpr int32_t DB_READ_ERROR = 52001;
constexpr int32_t DB_READ_COMPL = 52002;
constexpr int32_t NEW_FILE_TIMEOUT = 56101;
constexpr int32_t ERROR_NO_LOGFILE = 56102;
constexpr int32_t WAIT_DATA_TIMEOUT = 56103;
constexpr int32_t RAW_DATA = 57001;
constexpr int32_t INPUT_FREQ_REPORT = 60042;
}  // namespace sig
