// A test of one phase: the discharge mode is the discharge phase, the charge mode the charge phase,
// each run through the five-state machine of a one-phase test and a command table of its own. What
// differs between the two is a profile of data.
#pragma once
#include <atomic>
#include <cstdint>

#include "workmode/Discharger.h"
#include "workmode/ModeCommands.h"
#include "workmode/ModeStateMachine.h"

struct OnePhaseProfile {
    PhaseSide side;
    const char* name;                     // the mode's name in "<name> 状态机 -> <state>"
    E_DEVICE_RUN_STATE device_states[5];  // GetDeviceState of each state
    uint8_t work_kinds[5];                // the block's work kind in each state
    // The work commands: codes base + 0 to 5, their settings, whether the start of a DC supply raises
    // start kind 5, and the log lines of the codes 1 to 5.
    int command_base;
    CommandSettings settings;
    bool dc_start;
    const char* command_names[5];
};

class OnePhaseMode : public Discharger,
                     private PhaseHost,
                     private ModeStateMachine::Actions,
                     private CommandTarget {
public:
    E_DEVICE_RUN_STATE GetDeviceState() override;
    int DeviceIoControl(int64_t data_id, int action, const std::string& text) override;

protected:
    OnePhaseMode(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                 std::vector<boost::shared_ptr<device>>& devices, const OnePhaseProfile& profile);

    E_ONE_PHASE_STATE state() const { return static_cast<E_ONE_PHASE_STATE>(state_.load()); }
    // "待机(STANDBY)" ... "完成(COMPLETED)", "未知(UNKNOWN)" for any other state.
    const char* state_name() const;
    // The state a finish with the reason ends in.
    static E_ONE_PHASE_STATE classify(uint8_t reason);
    void set_state(uint32_t state);
    int on_event(uint8_t event, uint8_t reason, uint8_t kind) { return fsm_.on_event(event, reason, kind); }
    // The finish of the phase from outside the state machine (the work thread's temperature stop):
    // under the state machine's lock, and only while the phase runs. Through an event the lock is held
    // already and the finish runs at once.
    int finish_from_outside(uint8_t reason);
    PhaseHost& phase_host() { return *this; }

private:
    bool phase_running(PhaseSide) const override { return state() == ONE_PHASE_RUNNING; }
    void phase_stop(PhaseSide, StopClass event, uint8_t reason) override;
    void phase_locked(const std::function<void()>& step) override { fsm_.locked(step); }
    int phase_end_state(PhaseSide, uint8_t reason) override { return classify(reason); }
    int phase_failed_state(PhaseSide, uint8_t reason) override { return classify(reason); }
    void phase_set_state(int state) override { set_state(static_cast<uint32_t>(state)); }
    uint32_t fsm_state() const override { return state_.load(); }
    int fsm_start(PhaseSide side, uint8_t kind) override;
    int fsm_finish(PhaseSide side, uint8_t reason) override;
    int fsm_update(PhaseSide) override { return UpdatePhase(profile_.side); }
    void fsm_enter(uint32_t state) override { set_state(state); }
    uint32_t command_state() const override { return state_.load(); }
    int command_event(uint8_t event, uint8_t reason, uint8_t kind) override { return on_event(event, reason, kind); }
    void command_settings(const std::function<void()>& sync) override { fsm_.locked_or_here(sync); }

    const OnePhaseProfile& profile_;
    const OnePhaseCommands commands_;
    std::atomic<uint32_t> state_{ONE_PHASE_STANDBY};
    ModeStateMachine fsm_;
};
