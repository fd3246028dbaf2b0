// Row types of the per-state job tables of a state machine.
#pragma once

#include <cstdint>

// Row 0 of a state's table: signal = number of rows that follow, nextState = the default next
// state, job = the default job (run for a signal without a row). Rows 1..count: on signal run
// job, then enter nextState (a 1-based state number; 0 does not mean "stay").
// A job takes the dispatcher's slot; a job that keeps or deletes the signal sets it to nullptr.
template <class App, class Signal>
struct FsmJobRow {
    int32_t signal;
    int32_t nextState;
    void (App::*job)(Signal*&);
};

// Entry k-1 of a machine's state list describes state k.
template <class App, class Signal>
struct FsmStateDef {
    const FsmJobRow<App, Signal>* jobs;
    const char* name;
};
