// The charge work mode: charges one battery string with up to four chargers, as an equalising charge
// that turns into a float charge once the charge current has fallen (the charger voltage trimmed up
// in steps meanwhile), as a float charge, or as a DC supply. It is the charge phase run as a test of
// one phase (OnePhaseMode): module frames run the phase's checks; work commands 10-15 drive the
// five-state machine whose start and finish steps are the phase's.
#pragma once
#include <chrono>
#include <cstdint>
#include <boost/system/error_code.hpp>

#include "workmode/ChargePhase.h"
#include "workmode/OnePhaseMode.h"

// The five states and events of a test of one phase, by the charge mode's names.
enum E_CHG_RUN_STATE : uint8_t { CHG_STATE_STANDBY, CHG_STATE_RUNNING, CHG_STATE_PAUSED, CHG_STATE_FAULT, CHG_STATE_COMPLETED };
enum E_CHG_EVENT : uint8_t { CHG_EV_START, CHG_EV_STOP, CHG_EV_EXIT, CHG_EV_LIMIT, CHG_EV_FAULT };
static_assert(int(CHG_STATE_COMPLETED) == int(ONE_PHASE_COMPLETED) && int(CHG_EV_FAULT) == int(ONE_PHASE_EV_FAULT), "");

class DischargerCharger : public OnePhaseMode {
public:
    DischargerCharger(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                      std::vector<boost::shared_ptr<device>>& devices);
    ~DischargerCharger() override;

    int GetDeviceModel() override { return DEVICE_MODEL_CHG; }
    // A finish from outside the state machine (the work thread's temperature stop) takes the state
    // machine's lock and acts only on a running charge.
    int FinishCharge(uint8_t stop_reason) override { return finish_from_outside(stop_reason); }
    uint32_t CheckDeviceCommunication() override;

    E_CHG_RUN_STATE chg_state() const { return static_cast<E_CHG_RUN_STATE>(state()); }
    const char* ChgStateName() const { return state_name(); }
    void ChgFsmSetState(E_CHG_RUN_STATE state) { set_state(state); }
    static E_CHG_RUN_STATE ChgClassifyReason(uint8_t reason) { return static_cast<E_CHG_RUN_STATE>(classify(reason)); }
    int ChgFsmOnEvent(E_CHG_EVENT event, uint8_t reason, uint8_t kind) { return on_event(event, reason, kind); }

    // No path of the charge mode arms a wait with this handler; its expiry asks for the discharge mode.
    void TransToCharge(const boost::system::error_code& ec);
    std::chrono::milliseconds check_period() const { return phase_.check_period(); }
    // The charge phase as this mode runs it.
    static const ChargePlan& phase_plan();

private:
    ChargePhase phase_;
};
