// Job tables of the test machine.
#include "TestMachine.h"

// clang-format off
const TestMachine::Row TestMachine::kFirst[] = {
    {11,            FIRST,       &TestMachine::JobRecord},
    {sig::RAW_DATA, FIRST,       &TestMachine::JobRecord},
    {ts::A,         FIRST,       &TestMachine::Save},
    {ts::B,         FIRST,       &TestMachine::Save},
    {ts::C,         FIRST,       &TestMachine::Save},
    {ts::GO,        SECOND,      &TestMachine::JobGo},
    {ts::STAY,      FIRST,       &TestMachine::JobRecord},
    {ts::TWICE,     FIRST,       &TestMachine::JobRecord},
    {ts::TWICE,     SECOND,      &TestMachine::JobOther},
    {ts::SCRIPT,    FIRST,       &TestMachine::JobScript},
    {ts::KEEP,      FIRST,       &TestMachine::JobKeep},
    {ts::TO_EMPTY,  EMPTY_TABLE, &TestMachine::JobRecord},
};
// In SECOND every test signal is recorded without a state change, except BACK, which returns to
// FIRST. The X posted by JobGo lands here.
const TestMachine::Row TestMachine::kSecond[] = {
    {5,             SECOND,      &TestMachine::JobRecord},
    {ts::A,         SECOND,      &TestMachine::JobRecord},
    {ts::B,         SECOND,      &TestMachine::JobRecord},
    {ts::C,         SECOND,      &TestMachine::JobRecord},
    {ts::X,         SECOND,      &TestMachine::JobRecord},
    {ts::BACK,      FIRST,       &TestMachine::JobRecord},
};
// TO_EMPTY leads to this state. Its only row uses signal number 0, which none of the test signals
// in ts use.
const TestMachine::Row TestMachine::kEmpty[] = {
    {0,             EMPTY_TABLE, &TestMachine::JobOther},
};
// The tables are listed in the order of the State values 1, 2 and 3. Each one is paired with the
// state name that traces print, which differs from the enum name.
const FsmStateDef<TestMachine, CHYSSignal> TestMachine::kStates[] = {
    {kFirst,  "ACTIVE_LOGGING"},
    {kSecond, "PREP_LOGGING"},
    {kEmpty,  "EMPTY_TABLE"},
};
// clang-format on
