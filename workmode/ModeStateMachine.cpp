#include "workmode/ModeStateMachine.h"

namespace {

constexpr PhaseSide D = PhaseSide::Discharge;
constexpr PhaseSide C = PhaseSide::Charge;
constexpr FsmAction Start = FsmAction::Start;
constexpr FsmAction Pause = FsmAction::Pause;
constexpr FsmAction Finish = FsmAction::Finish;
constexpr FsmAction Enter = FsmAction::Enter;
constexpr FsmAction Mode = FsmAction::Mode;
constexpr FsmAction Update = FsmAction::Update;

// A test of one phase. A start from a pause, a fault or a completed test goes through the same start
// step as one from standby; the start kind alone decides what is reset or carried over. A stop while
// paused runs the finish again. New settings reach a running test at once; a paused one takes them at
// its continue.
const FsmRow kOnePhaseRows[] = {
    {ONE_PHASE_STANDBY, ONE_PHASE_EV_START, Start, D, ONE_PHASE_RUNNING, 0},
    {ONE_PHASE_RUNNING, ONE_PHASE_EV_STOP, Pause, D, 0, 0},
    {ONE_PHASE_RUNNING, ONE_PHASE_EV_UPDATE, Update, D, 0, 0},
    {ONE_PHASE_RUNNING, ONE_PHASE_EV_EXIT, Finish, D, 0, 0},
    {ONE_PHASE_RUNNING, ONE_PHASE_EV_LIMIT, Finish, D, 0, 0},
    {ONE_PHASE_RUNNING, ONE_PHASE_EV_FAULT, Finish, D, 0, 0},
    {ONE_PHASE_PAUSED, ONE_PHASE_EV_START, Start, D, ONE_PHASE_RUNNING, 0},
    {ONE_PHASE_PAUSED, ONE_PHASE_EV_STOP, Pause, D, 0, 0},
    {ONE_PHASE_PAUSED, ONE_PHASE_EV_EXIT, Finish, D, 0, 0},
    {ONE_PHASE_FAULT, ONE_PHASE_EV_START, Start, D, ONE_PHASE_RUNNING, 0},
    {ONE_PHASE_FAULT, ONE_PHASE_EV_EXIT, Enter, D, ONE_PHASE_STANDBY, 0},
    {ONE_PHASE_COMPLETED, ONE_PHASE_EV_START, Start, D, ONE_PHASE_RUNNING, 0},
    {ONE_PHASE_COMPLETED, ONE_PHASE_EV_EXIT, Enter, D, ONE_PHASE_STANDBY, 0},
};

// Tests of two phases. A limit counts only in the running state of its own phase; the end of a phase
// (its finish) chooses the rest (WAIT) or the end of the whole test (ALL_DONE).
const FsmRow kTwoPhaseRows[] = {
    {STANDBY, TWO_PHASE_EV_DSG_START, Start, D, DSG_RUN, 0},
    {STANDBY, TWO_PHASE_EV_CHG_START, Start, C, CHG_RUN, 0},
    {STANDBY, TWO_PHASE_EV_CYCLE_START, Mode, D, 0, TWO_PHASE_FIRST_PHASE},
    {DSG_RUN, TWO_PHASE_EV_DSG_STOP, Pause, D, 0, 0},
    {DSG_RUN, TWO_PHASE_EV_DSG_EXIT, Finish, D, 0, 0},
    {DSG_RUN, TWO_PHASE_EV_DSG_LIMIT, Finish, D, 0, 0},
    {DSG_RUN, TWO_PHASE_EV_DSG_UPDATE, Update, D, 0, 0},
    {DSG_PAUSE, TWO_PHASE_EV_DSG_START, Start, D, DSG_RUN, 0},
    {DSG_PAUSE, TWO_PHASE_EV_DSG_STOP, Pause, D, 0, 0},
    {DSG_PAUSE, TWO_PHASE_EV_DSG_EXIT, Finish, D, 0, 0},
    {DSG_FAULT, TWO_PHASE_EV_DSG_START, Start, D, DSG_RUN, 0},
    {DSG_FAULT, TWO_PHASE_EV_DSG_EXIT, Enter, D, STANDBY, 0},
    {DSG_DONE, TWO_PHASE_EV_DSG_START, Start, D, DSG_RUN, 0},
    {DSG_DONE, TWO_PHASE_EV_DSG_EXIT, Enter, D, STANDBY, 0},
    {WAIT, TWO_PHASE_EV_WAIT_TIMEOUT, Mode, D, 0, TWO_PHASE_WAIT_END},
    {WAIT, TWO_PHASE_EV_DSG_EXIT, Mode, D, 0, TWO_PHASE_WAIT_EXIT},
    {WAIT, TWO_PHASE_EV_CHG_EXIT, Mode, C, 0, TWO_PHASE_WAIT_EXIT},
    {CHG_RUN, TWO_PHASE_EV_CHG_STOP, Pause, C, 0, 0},
    {CHG_RUN, TWO_PHASE_EV_CHG_EXIT, Finish, C, 0, 0},
    {CHG_RUN, TWO_PHASE_EV_CHG_LIMIT, Finish, C, 0, 0},
    {CHG_RUN, TWO_PHASE_EV_CHG_UPDATE, Update, C, 0, 0},
    {CHG_PAUSE, TWO_PHASE_EV_CHG_START, Start, C, CHG_RUN, 0},
    {CHG_PAUSE, TWO_PHASE_EV_CHG_STOP, Pause, C, 0, 0},
    {CHG_PAUSE, TWO_PHASE_EV_CHG_EXIT, Finish, C, 0, 0},
    {CHG_FAULT, TWO_PHASE_EV_CHG_START, Start, C, CHG_RUN, 0},
    {CHG_FAULT, TWO_PHASE_EV_CHG_EXIT, Enter, C, STANDBY, 0},
    {CHG_DONE, TWO_PHASE_EV_CHG_START, Start, C, CHG_RUN, 0},
    {CHG_DONE, TWO_PHASE_EV_CHG_EXIT, Enter, C, STANDBY, 0},
    {ALL_DONE, TWO_PHASE_EV_DSG_START, Start, D, DSG_RUN, 0},
    {ALL_DONE, TWO_PHASE_EV_CHG_START, Start, C, CHG_RUN, 0},
    {ALL_DONE, TWO_PHASE_EV_DSG_EXIT, Enter, D, STANDBY, 0},
    {ALL_DONE, TWO_PHASE_EV_CHG_EXIT, Enter, C, STANDBY, 0},
    {ALL_DONE, TWO_PHASE_EV_CYCLE_START, Mode, D, 0, TWO_PHASE_FIRST_PHASE},
};

}  // namespace

const FsmTable kOnePhaseTable{kOnePhaseRows, sizeof(kOnePhaseRows) / sizeof(kOnePhaseRows[0])};
const FsmTable kTwoPhaseTable{kTwoPhaseRows, sizeof(kTwoPhaseRows) / sizeof(kTwoPhaseRows[0])};

const FsmRow* FsmTable::find(uint32_t state, uint8_t event) const {
    for (size_t k = 0; k < count; ++k)
        if (rows[k].state == state && rows[k].event == event) return &rows[k];
    return nullptr;
}

int ModeStateMachine::on_event(uint8_t event, uint8_t reason, uint8_t kind) {
    if (held_here()) return handle(event, reason, kind);
    Hold hold(*this);
    return handle(event, reason, kind);
}

int ModeStateMachine::handle(uint8_t event, uint8_t reason, uint8_t kind) {
    const FsmRow* row = table_.find(actions_.fsm_state(), event);
    if (row == nullptr) return 0;
    switch (row->action) {
        case FsmAction::Start: {
            const int result = actions_.fsm_start(row->phase, kind);
            if (result == 0) actions_.fsm_enter(row->next);
            return result;
        }
        case FsmAction::Pause:
            return actions_.fsm_finish(row->phase, STOP_REASON_MANUAL_STOP);
        case FsmAction::Finish:
            return actions_.fsm_finish(row->phase, reason);
        case FsmAction::Enter:
            actions_.fsm_enter(row->next);
            return 0;
        case FsmAction::Mode:
            return actions_.fsm_mode_action(row->mode_action, reason, kind);
        case FsmAction::Update:
            return actions_.fsm_update(row->phase);
    }
    return 0;
}
