// The online work modes of the instrument models whose battery stays on line behind a UPS: Zephon
// (device model 5), KWI (4) and KWO (11). One implementation over the discharge and the charge phase:
// an online discharge watched against the online voltage under the power-outage policy, a 15-second
// wait, an online charge from the chargers at the UPS bus voltage watched against over-voltage,
// over-current and the short-circuit limit, until the whole test ends. What differs between the three
// models is a policy of data (OnlinePolicy); the Zephon model also takes the plain discharge, charge and
// cycle commands.
//
// Its definitions: DischargerOnline.cpp (construction, commands, the phases in these modes, frames,
// supervision) over DischargerOnlineSequence.cpp (state machine, the wait, the online charge) and
// DischargerOnlinePlans.cpp (checks, switching, plans, policies).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <boost/system/error_code.hpp>

#include "workmode/ChargePhase.h"
#include "workmode/DischargePhase.h"
#include "workmode/Discharger.h"
#include "workmode/ModeCommands.h"
#include "workmode/ModeStateMachine.h"

// Numerically equal to E_DEVICE_RUN_STATE (and to the KWI and KWO states of the same names).
enum E_Zephon_RUN_STATE : uint32_t {
    ZEPHON_STANDBY = STANDBY,
    ZEPHON_DSG_RUN = DSG_RUN,
    ZEPHON_DSG_PAUSE = DSG_PAUSE,
    ZEPHON_DSG_FAULT = DSG_FAULT,
    ZEPHON_DSG_DONE = DSG_DONE,
    ZEPHON_WAIT = WAIT,
    ZEPHON_CHG_RUN = CHG_RUN,
    ZEPHON_CHG_PAUSE = CHG_PAUSE,
    ZEPHON_CHG_FAULT = CHG_FAULT,
    ZEPHON_CHG_DONE = CHG_DONE,
    ZEPHON_ALL_DONE = ALL_DONE,
};
using E_KWI_RUN_STATE = E_Zephon_RUN_STATE;
using E_KWO_RUN_STATE = E_Zephon_RUN_STATE;

enum E_Zephon_EVENT : uint8_t {
    ZEPHON_EV_DSG_START = TWO_PHASE_EV_DSG_START,
    ZEPHON_EV_DSG_STOP = TWO_PHASE_EV_DSG_STOP,
    ZEPHON_EV_DSG_EXIT = TWO_PHASE_EV_DSG_EXIT,
    ZEPHON_EV_DSG_LIMIT = TWO_PHASE_EV_DSG_LIMIT,
    ZEPHON_EV_CHG_START = TWO_PHASE_EV_CHG_START,
    ZEPHON_EV_CHG_STOP = TWO_PHASE_EV_CHG_STOP,
    ZEPHON_EV_CHG_EXIT = TWO_PHASE_EV_CHG_EXIT,
    ZEPHON_EV_CHG_LIMIT = TWO_PHASE_EV_CHG_LIMIT,
    ZEPHON_EV_CYCLE_START = TWO_PHASE_EV_CYCLE_START,
    ZEPHON_EV_WAIT_TIMEOUT = TWO_PHASE_EV_WAIT_TIMEOUT,
    ZEPHON_EV_DSG_UPDATE = TWO_PHASE_EV_DSG_UPDATE,
    ZEPHON_EV_CHG_UPDATE = TWO_PHASE_EV_CHG_UPDATE,
};
using E_KWI_EVENT = E_Zephon_EVENT;
using E_KWO_EVENT = E_Zephon_EVENT;

// QBMS_F_Data_t::online_stage.
enum : uint32_t { ONLINE_STAGE_IDLE = 0, ONLINE_STAGE_DISCHARGE = 1, ONLINE_STAGE_CHARGE = 2 };

// What differs between the online models.
struct OnlinePolicy {
    int model;                    // 5 Zephon, 4 KWI, 11 KWO
    const char* name;             // "Zephon", "KWI", "KWO": the state-machine log and the model texts
    bool plain_commands;          // the discharge, charge and cycle commands 0-5, 10-15, 20-24
    bool signed_currents;         // positive and negative group currents, their capacities in CHG_RUN
    bool probes_board2;           // the second voltage/current board is supervised
    bool probes_in_pause;         // the units (chargers) are supervised in DSG_PAUSE (CHG_PAUSE) too
    bool wait_opens_contactor;    // a reached condition opens the contactor and trips the air switch first
    // The short-circuit test runs once per settling window, which opens again after it (else, once the
    // charge has settled, on every frame).
    bool settle_window_reopens;
    bool short_by_voltage_on_v2;  // units of version 1: the short circuit by online minus string voltage
    bool start_cells_follow_live; // in STANDBY every cell frame makes the live cells the start cells
    bool precharge_reported;      // the online charge command logs its wait and tells the host of its start
    const char* offline_end_log;  // a reached condition in offline mode ends the test (with the mode word)
    int precharge_seconds;        // the wait of the online charge command before its start (36)
    const DischargePlan* discharge;
    const ChargePlan* charge;
};

class DischargerOnline : public Discharger,
                         private PhaseHost,
                         private ModeStateMachine::Actions,
                         private CommandTarget {
public:
    DischargerOnline(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                     std::vector<boost::shared_ptr<device>>& devices, const OnlinePolicy& policy);
    ~DischargerOnline() override;

    int DeviceIoControl(int64_t data_id, int action, const std::string& text) override;
    int GetDeviceModel() override { return policy_.model; }
    E_DEVICE_RUN_STATE GetDeviceState() override { return static_cast<E_DEVICE_RUN_STATE>(run_state_.load()); }
    uint32_t CheckDeviceCommunication() override;
    int FinishDischarge(uint8_t reason) override;
    int FinishCharge(uint8_t reason) override;

    // --- state machine ---------------------------------------------------------------------------
    static const char* StateName(E_Zephon_RUN_STATE state);
    const char* StateName() const { return StateName(run_state_.load()); }
    static E_Zephon_RUN_STATE ClassifyDsgReason(uint8_t reason);
    static E_Zephon_RUN_STATE ClassifyChgReason(uint8_t reason);
    void FsmSetState(E_Zephon_RUN_STATE state);
    int FsmOnEvent(E_Zephon_EVENT event, uint8_t reason, uint8_t start_or_continue);
    E_Zephon_RUN_STATE run_state() const { return run_state_.load(); }
    const OnlinePolicy& policy() const { return policy_; }

    // The handler of online_wait_timer: the wait before the online charge is over.
    void UPSChgReadlyFlag(const boost::system::error_code& ec);
    void ReportDsgStopEvent(const std::string& text) { core.ReportStopEvent(text, false); }
    void ReportChgStopEvent(const std::string& text) { core.ReportStopEvent(text, true); }

    // The wait before an online charge (15 s after a discharge; the environment variable
    // CORVANE_ONLINE_WAIT_MS, 100-15000, shortens it for simulation runs and tests), and the settling
    // window of a charge before its short-circuit test (60 s; CORVANE_ONLINE_SETTLE_MS, 100-60000).
    std::chrono::milliseconds wait_period() const { return wait_period_; }
    std::chrono::milliseconds settle_period() const { return settle_period_; }

    // The discharge and the charge phase as the online modes run them (the same three for the models
    // but for the plan's texts and switching).
    static const OnlinePolicy kZephon;
    static const OnlinePolicy kKwi;
    static const OnlinePolicy kKwo;
    // The online group checks of a discharge (low voltage, online over-voltage, over-current, power, the
    // online voltage under the power-outage policy) and the online cell checks of a discharge.
    static const StopRuleSet kOnlineGroupChecks;
    static const StopRuleSet kOnlineCellChecks;
    // The end of the whole test after the line that names its cause: the charger supply off, the air
    // switch tripped, the contactor open and the diode relay off (the phases' hard stops, and the end of
    // a discharge that reached its condition in offline mode).
    static const SwitchStep kHardStopSteps[2];

protected:
    // Takes the mode down (its timers' handlers, the work thread and the sequencer stop); the model's
    // destructor calls it first, before the mode's type changes under a handler that still runs
    // (idempotent).
    void RetireOnline();

private:
    // The phases in this mode.
    bool phase_running(PhaseSide side) const override;
    bool phase_paused(PhaseSide side) const override;
    void phase_stop(PhaseSide side, StopClass event, uint8_t reason) override;
    void phase_locked(const std::function<void()>& step) override { fsm_.locked(step); }
    void phase_started(PhaseSide side, uint8_t kind) override;
    void phase_extra_checks(PhaseSide side, uint8_t index, const CheckSample& s, StopVerdict& verdict) override;
    void phase_sequence(PhaseSide side, uint8_t reason) override;
    bool phase_opens_power_path(PhaseSide side, uint8_t reason) override;
    int phase_end_state(PhaseSide side, uint8_t reason) override;
    int phase_failed_state(PhaseSide side, uint8_t reason) override;
    void phase_set_state(int state) override { FsmSetState(static_cast<E_Zephon_RUN_STATE>(state)); }
    // The state machine's actions.
    uint32_t fsm_state() const override { return run_state_.load(); }
    int fsm_start(PhaseSide side, uint8_t kind) override;
    int fsm_finish(PhaseSide side, uint8_t reason) override;
    int fsm_update(PhaseSide side) override { return UpdatePhase(side); }
    void fsm_enter(uint32_t state) override { FsmSetState(static_cast<E_Zephon_RUN_STATE>(state)); }
    int fsm_mode_action(uint8_t action, uint8_t reason, uint8_t kind) override;
    // The command table's target.
    uint32_t command_state() const override { return run_state_.load(); }
    int command_event(uint8_t event, uint8_t reason, uint8_t kind) override {
        return FsmOnEvent(static_cast<E_Zephon_EVENT>(event), reason, kind);
    }
    void command_settings(const std::function<void()>& sync) override { fsm_.locked_or_here(sync); }
    void command_new_cycle() override;

    // The group frame's online values: the battery-terminal and online voltages, and (Zephon) the
    // positive and negative currents with their capacities while the charge runs.
    void group_frame_decoded() override;
    // The cell frame's start cells (Zephon, in STANDBY).
    void cell_frame_decoded() override;

    // Command 36: the relay board set for the online charge, then the wait before its start.
    int online_charge_command(const std::string& text);
    // Arms the wait before the online charge; its end runs on the sequencer thread. `from` is the state a
    // refused charge start after the wait returns to (the online charge command's), or WAIT (a discharge
    // that reached its condition: the mode waits for an exit).
    void arm_wait(std::chrono::milliseconds period, uint32_t event_data_id, E_Zephon_RUN_STATE from);
    // The online charge command's start after its wait was refused: the display hears of it as of the
    // command's refusal and the mode returns to the state the command found.
    void precharge_refused(int result);
    // The end of the wait (on the sequencer thread): the online charge of this arming, if it is still
    // the current one and the mode still waits.
    void wait_over(uint64_t arming);
    // What the host and the log hear of the online charge a wait started (`after_command`: the wait of
    // the online charge command), reported under `event_data_id`.
    void report_wait_end(int result, bool after_command, uint32_t event_data_id);
    void post(std::function<void()> job);
    void sequencer();
    int online_wait_exit();

    const OnlinePolicy& policy_;
    std::atomic<E_Zephon_RUN_STATE> run_state_{ZEPHON_STANDBY};
    ModeStateMachine fsm_;
    DischargePhase dsg_;
    ChargePhase chg_;
    const std::chrono::milliseconds wait_period_;
    const std::chrono::milliseconds settle_period_;
    // The arming of the wait that may end it (0: none armed); the data id of the wait's reports and the
    // state a refused charge start returns to (written and read under the state machine's lock).
    std::atomic<uint64_t> wait_arming_{0};
    uint64_t wait_armings_ = 0;
    // Written under the state machine's lock by an arming, read by the end of the wait after the lock.
    std::atomic<uint32_t> wait_event_id_{0};
    std::atomic<E_Zephon_RUN_STATE> wait_from_{ZEPHON_WAIT};
    // The settling window of the charge's short-circuit test (device-data thread only).
    bool settling_ = false;
    MonoTime settle_start_;
    // Zephon: when the positive and negative capacities were last stepped (block lock held).
    MonoTime capacity_time_;
    // A worker for the transitions that timers start, so that no handler waits on the I/O thread for
    // the state machine's lock or for relay pulses.
    std::mutex jobs_mutex_;
    std::condition_variable jobs_cond_;
    std::deque<std::function<void()>> jobs_;
    bool jobs_stop_ = false;
    std::thread sequencer_;
};

class DischargerZephon : public DischargerOnline {
public:
    DischargerZephon(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                     std::vector<boost::shared_ptr<device>>& devices)
        : DischargerOnline(std::move(io), ctx, devices, kZephon) {}
    ~DischargerZephon() override { RetireOnline(); }
    const char* ZephonStateName() const { return StateName(); }
};

class DischargerKWI : public DischargerOnline {
public:
    DischargerKWI(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                  std::vector<boost::shared_ptr<device>>& devices)
        : DischargerOnline(std::move(io), ctx, devices, kKwi) {}
    ~DischargerKWI() override { RetireOnline(); }
    const char* KwiStateName() const { return StateName(); }
};

class DischargerKWO : public DischargerOnline {
public:
    DischargerKWO(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                  std::vector<boost::shared_ptr<device>>& devices)
        : DischargerOnline(std::move(io), ctx, devices, kKwo) {}
    ~DischargerKWO() override { RetireOnline(); }
    const char* KwoStateName() const { return StateName(); }
};
