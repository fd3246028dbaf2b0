// The job table of CIMUControl: per state a default row and the signal rows, first match wins.
// Row 0 holds {number of rows that follow, default next state, default job}, the count made by
// the compiler; Save is the framework's deferral job.
#include <array>
#include <cstddef>

#include "app/IMUControl.h"
#include "fsm/SignalNumbers.h"

namespace {

using Row = FsmJobRow<CIMUControl, CHYSSignal>;

// The rows of one state behind its default row.
template <std::size_t N>
constexpr std::array<Row, N + 1> StateTable(int32_t defaultState,
                                            void (CIMUControl::*defaultJob)(CHYSSignal*&),
                                            const Row (&rows)[N]) {
    // N is the length of the braced list, so row 0's count always matches the rows given. dbInit's
    // six rows give seven entries, with table[0] = {6, DBINIT, JobDisregardSig}.
    std::array<Row, N + 1> table{};
    // The default state and job apply to any signal that no row matches.
    table[0] = Row{static_cast<int32_t>(N), defaultState, defaultJob};
    for (std::size_t i = 0; i < N; ++i)
        table[i + 1] = rows[i];
    return table;
}

}  // namespace

// The tables are function-local statics: built on the first call and kept for the program's life,
// so the returned pointer stays valid.
const FsmStateDef<CIMUControl, CHYSSignal>* CIMUControl::States() {
    using C = CIMUControl;

    // clang-format off
    static const auto idle = StateTable(IDLE, &C::JobDisregardSig, {
        {sig::QORVA_6,           DBINIT,         &C::JobReadDB},
        {sig::QORVA_15,          IDLE,           &C::JobDropSig},
        {sig::QORVA_24,          IDLE,           &C::JobTerminate},
    });
    // While the database is read, QORVA_176 and QORVA_177 go to Save instead of being disregarded.
    // DB_READ_COMPL leads on to WAIT_LOGGING.
    static const auto dbInit = StateTable(DBINIT, &C::JobDisregardSig, {
        {sig::DB_READ_COMPL,     WAIT_LOGGING,   &C::JobWaitLogging},
        {sig::DB_READ_ERROR,     DBERROR,        &C::JobReadDBError},
        {sig::QORVA_176,         WAIT_LOGGING,   &C::Save},
        {sig::QORVA_177,         WAIT_LOGGING,   &C::Save},
        {sig::QORVA_15,          DBINIT,         &C::JobDropSig},
        {sig::QORVA_24,          IDLE,           &C::JobTerminate},
    });
    // QORVA_6 here goes back to DBINIT for a fresh read. In the logging states, the same signal
    // keeps the state.
    static const auto waitLogging = StateTable(WAIT_LOGGING, &C::JobDisregardSig, {
        {sig::QORVA_176,         PREP_LOGGING,   &C::JobPrepLogging},
        {sig::QORVA_177,         WAIT_LOGGING,   &C::JobDisregardSig},
        {sig::QORVA_15,          WAIT_LOGGING,   &C::JobDropSig},
        {sig::QORVA_6,           DBINIT,         &C::JobReadDB},
        {sig::INPUT_FREQ_REPORT, WAIT_LOGGING,   &C::JobInputFreqReport},
        {sig::QORVA_24,          IDLE,           &C::JobTerminate},
    });
    // The first RAW_DATA both opens the file and leaves for ACTIVE_LOGGING. A read finishing here,
    // well or badly, returns to WAIT_LOGGING.
    static const auto prepLogging = StateTable(PREP_LOGGING, &C::JobDisregardSig, {
        {sig::RAW_DATA,          ACTIVE_LOGGING, &C::JobStartLogging},
        {sig::QORVA_177,         WAIT_LOGGING,   &C::JobStopPrep},
        {sig::QORVA_176,         PREP_LOGGING,   &C::JobPrepLogging},
        {sig::WAIT_DATA_TIMEOUT, PREP_LOGGING,   &C::JobCheckInput},
        {sig::NEW_FILE_TIMEOUT,  PREP_LOGGING,   &C::JobTimedPrepLogging},
        {sig::QORVA_15,          PREP_LOGGING,   &C::JobDropSig},
        {sig::QORVA_6,           PREP_LOGGING,   &C::JobReadDB},
        {sig::DB_READ_COMPL,     WAIT_LOGGING,   &C::JobWaitLogging},
        {sig::DB_READ_ERROR,     WAIT_LOGGING,   &C::JobWaitLogging},
        {sig::INPUT_FREQ_REPORT, PREP_LOGGING,   &C::JobInputFreqReport},
        {sig::QORVA_24,          IDLE,           &C::JobTerminate},
    });
    // When JobStartLogging fails in PREP_LOGGING, the machine has already moved here. Its internal
    // ERROR_NO_LOGFILE is then matched by this table and leads to WAIT_LOGGING through
    // JobNoLogFile. Each signal appears only once in this table, so row order does not decide any
    // match.
    static const auto activeLogging = StateTable(ACTIVE_LOGGING, &C::JobDisregardSig, {
        {sig::RAW_DATA,          ACTIVE_LOGGING, &C::JobLog},
        {sig::QORVA_176,         PREP_LOGGING,   &C::JobNewFile},
        {sig::WAIT_DATA_TIMEOUT, ACTIVE_LOGGING, &C::JobCheckInput},
        {sig::NEW_FILE_TIMEOUT,  PREP_LOGGING,   &C::JobTimedNewFile},
        {sig::ERROR_NO_LOGFILE,  WAIT_LOGGING,   &C::JobNoLogFile},
        {sig::QORVA_177,         WAIT_LOGGING,   &C::JobStopLogging},
        {sig::QORVA_15,          ACTIVE_LOGGING, &C::JobDropSig},
        {sig::QORVA_6,           ACTIVE_LOGGING, &C::JobReadDB},
        {sig::DB_READ_COMPL,     PREP_LOGGING,   &C::JobRestartLog},
        {sig::DB_READ_ERROR,     PREP_LOGGING,   &C::JobErrRestartLog},
        {sig::INPUT_FREQ_REPORT, ACTIVE_LOGGING, &C::JobInputFreqReport},
        {sig::QORVA_24,          IDLE,           &C::JobTerminate},
    });
    // In DBERROR, only QORVA_24 leaves; every other signal takes the default job and stays.
    static const auto dbError = StateTable(DBERROR, &C::JobDisregardSig, {
        {sig::QORVA_24,          IDLE,           &C::JobTerminate},
    });
    // Each entry points at row 0 of its table, next to the state's printable name, in the order
    // IDLE, DBINIT, WAIT_LOGGING, PREP_LOGGING, ACTIVE_LOGGING, DBERROR.
    static const FsmStateDef<CIMUControl, CHYSSignal> states[] = {
        {idle.data(),          "IDLE"},
        {dbInit.data(),        "DBINIT"},
        {waitLogging.data(),   "WAIT_LOGGING"},
        {prepLogging.data(),   "PREP_LOGGING"},
        {activeLogging.data(), "ACTIVE_LOGGING"},
        {dbError.data(),       "DBERROR"},
    };
    // clang-format on
    return states;
}
