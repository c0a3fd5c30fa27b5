/*
 * Moves the run totals of one side between the block and a PhaseTotals, so that code can work on
 * them without asking which side it serves. A fold changes the copy only, and store must follow
 * for the block to see it.
 */
#include "workmode/PhaseHost.h"

PhaseTotals PhaseTotals::of(const QBMS_F_Data_t& b, PhaseSide side) {
    PhaseTotals t;
    if (side == PhaseSide::Discharge) {
        t.saved_capacity = b.dsg_saved_capacity;
        t.run_capacity = b.dsg_run_capacity;
        t.saved_time = b.dsg_saved_time;
        t.run_time = b.dsg_run_time;
    } else {
        t.saved_capacity = b.chg_saved_capacity;
        t.run_capacity = b.chg_run_capacity;
        t.saved_time = b.chg_saved_time;
        t.run_time = b.chg_run_time;
    }
    return t;
}

void PhaseTotals::store(QBMS_F_Data_t& b, PhaseSide side) const {
    if (side == PhaseSide::Discharge) {
        b.dsg_saved_capacity = saved_capacity;
        b.dsg_run_capacity = run_capacity;
        b.dsg_saved_time = saved_time;
        b.dsg_run_time = run_time;
    } else {
        b.chg_saved_capacity = saved_capacity;
        b.chg_run_capacity = run_capacity;
        b.chg_saved_time = saved_time;
        b.chg_run_time = run_time;
    }
}

// With 10 saved and 2.5 run, 12.5 is saved and 0 run afterwards. test_seconds gives the same
// before and after, and a second fold adds nothing.
void PhaseTotals::fold() {
    saved_capacity += run_capacity;
    saved_time += run_time;
    run_capacity = 0.0f;
    run_time = 0;
}

void set_start_status(QBMS_F_Data_t& b, PhaseSide side, uint16_t status) {
    if (side == PhaseSide::Discharge)
        b.dsg_start_status = status;
    else
        b.chg_start_status = status;
}
