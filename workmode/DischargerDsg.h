// The discharge work mode: constant-current, constant-resistance or constant-power discharge of a
// battery string. It is the discharge phase run as a test of one phase (OnePhaseMode): module frames
// run the phase's checks; work commands 0-5 drive the five-state machine whose start and finish steps
// are the phase's.
#pragma once
#include <cstdint>

#include "workmode/DischargePhase.h"
#include "workmode/OnePhaseMode.h"

// The five states and events of a test of one phase, by the discharge mode's names.
enum E_DSG_RUN_STATE : uint8_t { DSG_STATE_STANDBY, DSG_STATE_RUNNING, DSG_STATE_PAUSED, DSG_STATE_FAULT, DSG_STATE_COMPLETED };
enum E_DSG_EVENT : uint8_t { DSG_EV_START, DSG_EV_STOP, DSG_EV_EXIT, DSG_EV_LIMIT, DSG_EV_FAULT };
static_assert(int(DSG_STATE_COMPLETED) == int(ONE_PHASE_COMPLETED) && int(DSG_EV_FAULT) == int(ONE_PHASE_EV_FAULT), "");

// The work commands 0-5 (STATUS_DISCHARGE_PARAM ... STATUS_DISCHARGE_PROCEED) are the discharge
// action codes of ground/WorkCommands.h.
class DischargerDsg : public OnePhaseMode {
public:
    DischargerDsg(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                  std::vector<boost::shared_ptr<device>>& devices);
    ~DischargerDsg() override;

    int GetDeviceModel() override { return DEVICE_MODEL_DSG; }
    // A finish from outside the state machine (the work thread's temperature stop) takes the state
    // machine's lock and acts only on a running discharge.
    int FinishDischarge(uint8_t stop_reason) override { return finish_from_outside(stop_reason); }
    uint32_t CheckDeviceCommunication() override;

    const char* DsgStateName() const { return state_name(); }
    static E_DSG_RUN_STATE DsgClassifyReason(uint8_t reason) { return static_cast<E_DSG_RUN_STATE>(classify(reason)); }
    void DsgFsmSetState(E_DSG_RUN_STATE state) { set_state(state); }
    int DsgFsmOnEvent(E_DSG_EVENT event, uint8_t reason, uint8_t kind) { return on_event(event, reason, kind); }
    E_DSG_RUN_STATE run_state() const { return static_cast<E_DSG_RUN_STATE>(state()); }
    // The discharge phase as this mode runs it.
    static const DischargePlan& phase_plan();

private:
    DischargePhase phase_;
};
