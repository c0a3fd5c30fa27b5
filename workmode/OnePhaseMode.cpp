/*
 * Runs a discharge or a charge as a five-state test, with a profile of data choosing the side, the
 * names and the codes. A command goes through run_command and comes back into this object as an
 * event; the state machine then calls fsm_start or fsm_finish, which pick the discharge or charge
 * step. Checks that fire enter through phase_stop and take the same path.
 */
#include "workmode/OnePhaseMode.h"

#include "ground/cc_log.h"

namespace {
const char* const kStateNames[5] = {"待机(STANDBY)", "运行(RUNNING)", "暂停(PAUSED)", "故障(FAULT)", "完成(COMPLETED)"};
// The end state of each class of stop reason (standby, paused, fault, completed).
const E_ONE_PHASE_STATE kEndStates[4] = {ONE_PHASE_STANDBY, ONE_PHASE_PAUSED, ONE_PHASE_FAULT, ONE_PHASE_COMPLETED};
}  // namespace

OnePhaseMode::OnePhaseMode(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                           std::vector<boost::shared_ptr<device>>& devices, const OnePhaseProfile& profile)
    : Discharger(std::move(io), ctx, devices),
      profile_(profile),
      commands_(one_phase_commands(profile.command_base, profile.settings, profile.command_names, profile.dc_start)),
      fsm_(kOnePhaseTable, *this) {
    set_state_machine(fsm_);
}

E_DEVICE_RUN_STATE OnePhaseMode::GetDeviceState() {
    const uint32_t s = state_.load();
    return s <= ONE_PHASE_COMPLETED ? profile_.device_states[s] : STANDBY;
}

const char* OnePhaseMode::state_name() const {
    const uint32_t s = state_.load();
    return s <= ONE_PHASE_COMPLETED ? kStateNames[s] : "未知(UNKNOWN)";
}

// The class is used as an index into kEndStates, so it must be 0 to 3.
E_ONE_PHASE_STATE OnePhaseMode::classify(uint8_t reason) { return kEndStates[stop_reason_class(reason)]; }

void OnePhaseMode::set_state(uint32_t state) {
    state_.store(state);
    if (state <= ONE_PHASE_COMPLETED) {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.work_kind = profile_.work_kinds[state];
    }
    LOG_INFO("%s 状态机 -> %s", profile_.name, state_name());
}

int OnePhaseMode::DeviceIoControl(int64_t, int action, const std::string& text) {
    last_command = action;
    return run_command(commands_.table(), action, text, *this, *this);
}

// Both events have a row only in the running state, so a check that fires once the test is paused
// or over changes nothing.
void OnePhaseMode::phase_stop(PhaseSide, StopClass event, uint8_t reason) {
    on_event(event == StopClass::Fault ? ONE_PHASE_EV_FAULT : ONE_PHASE_EV_LIMIT, reason, 1);
}

int OnePhaseMode::fsm_start(PhaseSide, uint8_t kind) {
    return profile_.side == PhaseSide::Discharge ? StartDischarge(kind) : StartCharge(kind);
}

int OnePhaseMode::fsm_finish(PhaseSide, uint8_t reason) {
    return profile_.side == PhaseSide::Discharge ? FinishDischarge(reason) : FinishCharge(reason);
}

int OnePhaseMode::finish_from_outside(uint8_t reason) {
    const bool discharge = profile_.side == PhaseSide::Discharge;
    int result = 0;
    // The state is tested under the lock, so a finish that another thread completed first is not
    // run again. The Discharger:: calls bypass any override in a derived mode. A skipped finish
    // returns 0 as well.
    const bool ran = fsm_.finish_outside([&] { return state() == ONE_PHASE_RUNNING; }, [&] {
        result = discharge ? Discharger::FinishDischarge(reason) : Discharger::FinishCharge(reason);
    });
    if (!ran)
        LOG_INFO("%s reason:%d skipped: the %s is not running (%s)", discharge ? "FinishDischarge" : "FinishCharge",
                 reason, discharge ? "discharge" : "charge", state_name());
    return result;
}
