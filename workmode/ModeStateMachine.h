// A work mode's state machine as a table of (state, event) -> (action, next state). One lock is held
// for the whole of an event, its start or finish step included; a pair not in the table does nothing
// and counts as done (0).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "workmode/PhaseHost.h"

enum class FsmAction : uint8_t {
    Start,   // start the row's phase with the event's kind; on 0 the row's next state
    Pause,   // finish the row's phase with reason 1 (the finish sets the state)
    Finish,  // finish the row's phase with the event's reason (the finish sets the state)
    Enter,   // enter the row's next state
    Mode,    // an action of the mode's own (mode_action), which sets the state itself
    Update,  // the running phase takes the settings in force (its set-points again); the state stays
};

struct FsmRow {
    uint32_t state;
    uint8_t event;
    FsmAction action;
    PhaseSide phase;
    uint32_t next;
    uint8_t mode_action;
};

struct FsmTable {
    const FsmRow* rows;
    size_t count;
    const FsmRow* find(uint32_t state, uint8_t event) const;
};

// The test of one phase (the discharge and the charge modes): five states and five events.
enum E_ONE_PHASE_STATE : uint32_t {
    ONE_PHASE_STANDBY = 0,
    ONE_PHASE_RUNNING = 1,
    ONE_PHASE_PAUSED = 2,
    ONE_PHASE_FAULT = 3,
    ONE_PHASE_COMPLETED = 4,
};
enum E_ONE_PHASE_EVENT : uint8_t {
    ONE_PHASE_EV_START = 0,
    ONE_PHASE_EV_STOP = 1,
    ONE_PHASE_EV_EXIT = 2,
    ONE_PHASE_EV_LIMIT = 3,
    ONE_PHASE_EV_FAULT = 4,
    ONE_PHASE_EV_UPDATE = 5,  // a continue while the test runs: the new settings apply to it at once
};
extern const FsmTable kOnePhaseTable;

// The tests of two phases (the cycle mode, and the online modes after it): the eleven run states of
// the block and ten events.
enum E_TWO_PHASE_EVENT : uint8_t {
    TWO_PHASE_EV_DSG_START = 0,
    TWO_PHASE_EV_DSG_STOP = 1,
    TWO_PHASE_EV_DSG_EXIT = 2,
    TWO_PHASE_EV_DSG_LIMIT = 3,
    TWO_PHASE_EV_CHG_START = 4,
    TWO_PHASE_EV_CHG_STOP = 5,
    TWO_PHASE_EV_CHG_EXIT = 6,
    TWO_PHASE_EV_CHG_LIMIT = 7,
    TWO_PHASE_EV_CYCLE_START = 8,
    TWO_PHASE_EV_WAIT_TIMEOUT = 9,
    // A continue while a phase runs: the new settings apply to it at once.
    TWO_PHASE_EV_DSG_UPDATE = 10,
    TWO_PHASE_EV_CHG_UPDATE = 11,
};
// The mode's own actions of the two-phase table.
enum E_TWO_PHASE_MODE_ACTION : uint8_t {
    TWO_PHASE_FIRST_PHASE = 1,  // a cycle start: the first phase of the order
    TWO_PHASE_WAIT_END = 2,     // the rest or wait is over: the next phase
    TWO_PHASE_WAIT_EXIT = 3,    // an exit during the rest or wait
};
extern const FsmTable kTwoPhaseTable;

class ModeStateMachine {
public:
    // What the table's actions do in a mode.
    class Actions {
    public:
        virtual ~Actions() = default;
        virtual uint32_t fsm_state() const = 0;
        virtual int fsm_start(PhaseSide phase, uint8_t kind) = 0;
        virtual int fsm_finish(PhaseSide phase, uint8_t reason) = 0;
        virtual int fsm_update(PhaseSide phase) = 0;
        virtual void fsm_enter(uint32_t state) = 0;
        virtual int fsm_mode_action(uint8_t /*action*/, uint8_t /*reason*/, uint8_t /*kind*/) { return 0; }
    };

    ModeStateMachine(const FsmTable& table, Actions& actions) : table_(table), actions_(actions) {}

    // Handles one event under the lock; the result of the action, 0 when the pair is not in the table.
    // On the thread that holds the lock already (a timer handler that judged its arming under it) the
    // event is handled at once, within that hold.
    int on_event(uint8_t event, uint8_t reason, uint8_t kind);

    // Runs `step` under the lock (a step outside the table that must not overlap any transition).
    template <typename F>
    void locked(F step) {
        Hold hold(*this);
        step();
    }
    // True on the thread that holds the lock (a finish reached through an event).
    bool held_here() const { return owner_.load() == std::this_thread::get_id(); }
    // Runs `step` under the lock, at once on the thread that holds it already.
    template <typename F>
    void locked_or_here(F step) {
        if (held_here())
            step();
        else
            locked(step);
    }
    // Runs `finish` for a caller outside the table (the work thread's temperature stop): under the lock
    // and only while `running()` holds; on the thread that holds the lock already (the finish of an
    // event) at once. False when it did not run.
    template <typename Running, typename Finish>
    bool finish_outside(Running running, Finish finish) {
        if (held_here()) {
            finish();
            return true;
        }
        bool ran = false;
        locked([&] {
            if (!running()) return;
            finish();
            ran = true;
        });
        return ran;
    }

private:
    int handle(uint8_t event, uint8_t reason, uint8_t kind);

    struct Hold {
        explicit Hold(ModeStateMachine& m) : machine(m), lock(m.mutex_) { machine.owner_.store(std::this_thread::get_id()); }
        ~Hold() { machine.owner_.store(std::thread::id()); }
        ModeStateMachine& machine;
        std::lock_guard<std::mutex> lock;
    };

    const FsmTable& table_;
    Actions& actions_;
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};
