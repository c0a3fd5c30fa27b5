// The cycle work mode of the instrument that both discharges and charges a string: plain discharge
// tests, plain charge tests and charge/discharge cycles in three orders with a rest between the phases
// and a repeat count. It is a sequencer over the discharge and the charge phase: it owns only the
// order, the rest, the repeat count and its own states. Work commands 0-5, 10-15 and 20-24 raise the
// events of one state machine of two phases.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <boost/system/error_code.hpp>

#include "workmode/ChargePhase.h"
#include "workmode/DischargePhase.h"
#include "workmode/Discharger.h"
#include "workmode/ModeCommands.h"
#include "workmode/ModeStateMachine.h"

// Numerically equal to E_DEVICE_RUN_STATE.
enum E_CYCLE_RUN_STATE : uint32_t {
    CYC_STANDBY = STANDBY,
    CYC_DSG_RUN = DSG_RUN,
    CYC_DSG_PAUSE = DSG_PAUSE,
    CYC_DSG_FAULT = DSG_FAULT,
    CYC_DSG_DONE = DSG_DONE,
    CYC_WAIT = WAIT,
    CYC_CHG_RUN = CHG_RUN,
    CYC_CHG_PAUSE = CHG_PAUSE,
    CYC_CHG_FAULT = CHG_FAULT,
    CYC_CHG_DONE = CHG_DONE,
    CYC_ALL_DONE = ALL_DONE,
};

enum E_CYCLE_EVENT : uint8_t {
    EV_DSG_START = TWO_PHASE_EV_DSG_START,
    EV_DSG_STOP = TWO_PHASE_EV_DSG_STOP,
    EV_DSG_EXIT = TWO_PHASE_EV_DSG_EXIT,
    EV_DSG_LIMIT = TWO_PHASE_EV_DSG_LIMIT,
    EV_CHG_START = TWO_PHASE_EV_CHG_START,
    EV_CHG_STOP = TWO_PHASE_EV_CHG_STOP,
    EV_CHG_EXIT = TWO_PHASE_EV_CHG_EXIT,
    EV_CHG_LIMIT = TWO_PHASE_EV_CHG_LIMIT,
    EV_CYCLE_START = TWO_PHASE_EV_CYCLE_START,
    EV_WAIT_TIMEOUT = TWO_PHASE_EV_WAIT_TIMEOUT,
    EV_DSG_UPDATE = TWO_PHASE_EV_DSG_UPDATE,
    EV_CHG_UPDATE = TWO_PHASE_EV_CHG_UPDATE,
};

// Block `cycle_state` values.
enum : uint8_t {
    CYCLE_STATE_NONE = 0,
    CYCLE_STATE_PLAIN_DSG = 1,
    CYCLE_STATE_PLAIN_CHG = 2,
    CYCLE_STATE_CYCLE_DSG = 3,
    CYCLE_STATE_CYCLE_CHG = 4,
    CYCLE_STATE_REST = 5,
};

class DischargerDsgChg : public Discharger,
                         private PhaseHost,
                         private ModeStateMachine::Actions,
                         private CommandTarget {
public:
    DischargerDsgChg(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                     std::vector<boost::shared_ptr<device>>& devices);
    ~DischargerDsgChg() override;

    int DeviceIoControl(int64_t data_id, int action, const std::string& text) override;
    int GetDeviceModel() override { return DEVICE_MODEL_DSG_CHG; }
    // The finish of a phase; from outside the state machine (the work thread's temperature stop) under
    // the state machine's lock and only while that phase runs.
    int FinishDischarge(uint8_t stop_reason) override;
    int FinishCharge(uint8_t stop_reason) override;
    E_DEVICE_RUN_STATE GetDeviceState() override { return static_cast<E_DEVICE_RUN_STATE>(run_state_.load()); }
    uint32_t CheckDeviceCommunication() override;

    // --- state machine ---------------------------------------------------------------------------
    static const char* CycleStateName(E_CYCLE_RUN_STATE state);
    const char* CycleStateName() const { return CycleStateName(run_state_.load()); }
    static E_CYCLE_RUN_STATE ClassifyDsgReason(uint8_t reason);
    static E_CYCLE_RUN_STATE ClassifyChgReason(uint8_t reason);
    void FsmSetState(E_CYCLE_RUN_STATE state);
    int FsmOnEvent(E_CYCLE_EVENT event, uint8_t reason, uint8_t start_or_continue);
    E_CYCLE_RUN_STATE run_state() const { return run_state_.load(); }
    void TransToCharge(const boost::system::error_code& ec);

    // --- the time checks of each phase, and the reports of a fired check (the other steps of the
    // phases are the base's: StartDischarge, acquire_group_data, process_charge_data ...) ---------------
    void process_dsg_timer_data() { dsg_.check_time(); }
    void process_chg_timer_data() { chg_.check_time(); }
    void ReportDsgStopEvent(const std::string& text) { core.ReportStopEvent(text, false); }
    void ReportChgStopEvent(const std::string& text) { core.ReportStopEvent(text, true); }
    // The discharge and the charge phase as the cycle runs them.
    static const DischargePlan& discharge_plan();
    static const ChargePlan& charge_plan();

private:
    // The phases in this mode: the sequencing of a cycle at the end of each.
    bool phase_running(PhaseSide side) const override;
    bool phase_paused(PhaseSide side) const override;
    void phase_stop(PhaseSide side, StopClass event, uint8_t reason) override;
    void phase_locked(const std::function<void()>& step) override { fsm_.locked(step); }
    void phase_sequence(PhaseSide side, uint8_t reason) override;
    bool phase_opens_power_path(PhaseSide side, uint8_t reason) override;
    int phase_end_state(PhaseSide side, uint8_t reason) override;
    int phase_failed_state(PhaseSide side, uint8_t reason) override;
    void phase_closing(PhaseSide side, int state, QBMS_F_Data_t& block) override;
    void phase_set_state(int state) override { FsmSetState(static_cast<E_CYCLE_RUN_STATE>(state)); }
    // The state machine's actions.
    uint32_t fsm_state() const override { return run_state_.load(); }
    int fsm_start(PhaseSide side, uint8_t kind) override;
    int fsm_finish(PhaseSide side, uint8_t reason) override;
    int fsm_update(PhaseSide side) override { return UpdatePhase(side); }
    void fsm_enter(uint32_t state) override { FsmSetState(static_cast<E_CYCLE_RUN_STATE>(state)); }
    int fsm_mode_action(uint8_t action, uint8_t reason, uint8_t kind) override;
    // The command table's target.
    uint32_t command_state() const override { return run_state_.load(); }
    int command_event(uint8_t event, uint8_t reason, uint8_t kind) override {
        return FsmOnEvent(static_cast<E_CYCLE_EVENT>(event), reason, kind);
    }
    void command_settings(const std::function<void()>& sync) override { fsm_.locked_or_here(sync); }
    void command_cycle_state(uint8_t value) override { set_cycle_state(value); }
    void command_new_cycle() override;

    // A finish of the side from outside the state machine: under its lock, only while that phase runs.
    int finish_from_outside(PhaseSide side, uint8_t reason);
    // A phase of the cycle begins: its start of kind 1, then its cycle state and running state.
    int begin_phase(PhaseSide side);
    void begin_rest(uint8_t next_step);
    void complete_cycle();
    void arm_rest_timer();
    // The rest timer's handler under the state lock: `current` while its arming is the latest.
    void rest_timer_done(const boost::system::error_code& ec, bool current);
    void set_cycle_state(uint8_t value);
    uint8_t cycle_state();

    std::atomic<E_CYCLE_RUN_STATE> run_state_{CYC_STANDBY};
    ModeStateMachine fsm_;
    DischargePhase dsg_;
    ChargePhase chg_;
    // What the end of the phase of each side started: a rest, or the end of the cycle.
    bool rest_started_[2] = {};
    bool cycle_done_[2] = {};
    TimerArming rest_arming_;
};
