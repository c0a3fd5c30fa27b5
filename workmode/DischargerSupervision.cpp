// The communication supervision of the modules: the probes of a mode, the offline mask and its report,
// and the exit a lost module makes the running test take.
#include "workmode/Discharger.h"

#include "ground/cc_log.h"
#include "workmode/WorkModeServices.h"

// Bound by reference where it is compared, so it needs its definition (C++14).
constexpr int Discharger::kExitRetrySeconds;

// ====================================================================================================
// Communication probes of a mode

uint32_t Discharger::Probe(const ProbePlan& plan) {
    // The checks only add bits, and one called with enable 0 returns at once, so a module the plan
    // leaves out reads as online.
    uint32_t mask = 0;
    CheckRelayCommunication(mask, plan.relay ? 1 : 0);
    CheckGroupCommunication(mask, plan.board2, plan.board1 ? 1 : 0);
    // The cell check is called enabled in every case, and the plan's two side flags decide whether
    // it probes.
    CheckBatteryCommunication(mask, plan.cells_discharge, plan.cells_charge, 1);
    CheckDischargerCommunication(mask, true, true, plan.units ? 1 : 0);
    CheckChargerCommunication(mask, plan.chargers ? 1 : 0);
    return mask;
}

// Tells whether the current run has lasted at least module_watch_; a state that is not a run
// counts as settled at once. The entry time restarts when a poll sees a new running state, also on
// a direct change from DSG_RUN to CHG_RUN. With a watch of 30 s, a run first seen at 100 s is
// settled from 130 s.
bool Discharger::RunSettled(E_DEVICE_RUN_STATE state) {
    const MonoTime now = core.mono_clock();
    const bool running = state == DSG_RUN || state == CHG_RUN;
    if (static_cast<int>(state) != polled_state_) {
        polled_state_ = static_cast<int>(state);
        if (running) state_entry_time_ = now;
    }
    return !running || now - state_entry_time_ >= module_watch_;
}

// ====================================================================================================
// Communication supervision

uint32_t device_comm::DischargerModule(uint8_t index) { return index < 20 ? (1u << (index + 4)) : 0u; }
// Chargers 0 to 3 take bits 24 to 27, above the discharge modules' bits 4 to 23. An index out of
// range gives 0, which marks nothing when it is ORed into a mask.
uint32_t device_comm::ChargerModule(uint8_t index) { return index < 4 ? (1u << (index + 24)) : 0u; }
int device_comm::OfflineDataState(uint32_t mask) { return Discharger::LegacyReasonFromOfflineMask(mask); }

// One reason is chosen for the whole mask, and the order of the tests is the priority: charge
// modules, discharge modules, cells, group boards, relay board. A mask of 0x11, relay board and
// first discharge module, therefore gives STOP_REASON_DSG_MODULE.
int Discharger::LegacyReasonFromOfflineMask(uint32_t mask) {
    if (mask & 0x0F000000u) return STOP_REASON_CHG_MODULE;
    if (mask & 0x00FFFFF0u) return STOP_REASON_DSG_MODULE;
    if (mask & 0x8u) return STOP_REASON_CELL_COMM;
    if (mask & 0x6u) return STOP_REASON_GROUP_MODULE;
    if (mask & 0x1u) return STOP_REASON_RELAY_MODULE;
    return 0;
}

// In a state not listed here a lost module is still published, but no exit is dispatched for it.
bool Discharger::IsCommunicationExitState(E_DEVICE_RUN_STATE state) {
    return state == DSG_RUN || state == DSG_PAUSE || state == WAIT || state == CHG_RUN || state == CHG_PAUSE;
}

// One round of supervision: probe, dispatch an exit if a test is under way, publish the mask. The
// flag comm_exit_dispatched keeps later rounds from queuing the same exit again while the outage
// lasts, and comm_exit_time_ dates the last exit that was queued.
int Discharger::DeviceCommCheck() {
    const uint32_t mask = CheckDeviceCommunication();
    // The first check that finds every module logs it once: what waits for the station to be ready
    // waits for this line.
    if (mask == 0 && !core.comm_ready.exchange(true)) LOG_INFO("DeviceCommCheck : 全部模块通信正常");
    const E_DEVICE_RUN_STATE state = GetDeviceState();
    if (mask != 0 && IsCommunicationExitState(state)) {
        // An exit that was queued but has not ended the test within the retry time is queued again.
        if (core.comm_exit_dispatched.load() && mono_is_set(comm_exit_time_) &&
            std::chrono::duration_cast<std::chrono::seconds>(core.mono_clock() - comm_exit_time_).count() >=
                kExitRetrySeconds) {
            LOG_WARN("DeviceCommCheck : 离线退出未生效，重新下发，model:%d state:%d mask:0x%08X", GetDeviceModel(),
                     static_cast<int>(state), mask);
            // Clearing the flag lets the exchange below dispatch again in this same round.
            core.comm_exit_dispatched.store(false);
        }
        if (!core.comm_exit_dispatched.exchange(true)) {
            LOG_ERROR("DeviceCommCheck : 检测到设备离线，执行退出，model:%d state:%d mask:0x%08X", GetDeviceModel(),
                      static_cast<int>(state), mask);
            const int result = DispatchCommunicationExit(state, mask);
            if (result != 0) {
                // An exit that could not be queued gives the flag back, so the next round tries
                // again without waiting for the retry time.
                core.comm_exit_dispatched.store(false);
                comm_exit_time_ = MonoTime();
                LOG_ERROR("DeviceCommCheck : 通讯离线退出失败，model:%d state:%d ret:%d", GetDeviceModel(),
                          static_cast<int>(state), result);
            } else {
                comm_exit_time_ = core.mono_clock();
            }
        }
    } else {
        // Either no module is missing or no test is left to end, so the next outage during a test
        // starts with a fresh exit.
        core.comm_exit_dispatched.store(false);
        comm_exit_time_ = MonoTime();
    }
    PublishCommunicationResult(mask);
    return 0;
}

// Picks the command pair by device model and, for DEVICE_MODEL_DSG_CHG, by what is running.
// Returns 0 once the command is accepted and 1 otherwise.
int Discharger::DispatchCommunicationExit(E_DEVICE_RUN_STATE state, uint32_t mask) {
    const uint16_t reason = static_cast<uint16_t>(LegacyReasonFromOfflineMask(mask));
    const int model = GetDeviceModel();
    int family = 0, action = 0;
    switch (model) {
        case DEVICE_MODEL_DSG:
            family = 2000, action = 4;
            break;
        case DEVICE_MODEL_CHG:
            family = 2001, action = 14;
            break;
        case DEVICE_MODEL_DSG_CHG: {
            const uint8_t cycle_state = work_data.cycle_state;
            // The cycle is tested before the single phases: with cycle_state 4, a state of CHG_RUN
            // gives 2002 and 24, not the plain charge's 2001 and 14.
            if (state == WAIT || (cycle_state >= 3 && cycle_state <= 5))
                family = 2002, action = 24;
            else if (state == DSG_RUN || state == DSG_PAUSE)
                family = 2000, action = 4;
            else if (state == CHG_RUN || state == CHG_PAUSE)
                family = 2001, action = 14;
            break;
        }
        case DEVICE_MODEL_KWI:
        case DEVICE_MODEL_ZEPHON:
        case DEVICE_MODEL_KWO:
            family = 2003, action = 34;
            break;
        default:
            break;
    }
    // The family also stays 0 for DEVICE_MODEL_DSG_CHG in a state no branch takes. The states
    // IsCommunicationExitState admits are all covered.
    if (family == 0) {
        LOG_ERROR("DeviceCommCheck : 不支持的退出设备型号:%d", model);
        return 1;
    }
    // The sender reports success as 1, which is turned into this method's 0.
    return core.send_offline_to_cmd(family, action, reason) == 1 ? 0 : 1;
}

// A data id of 0 counts as offline. Callers for which an unset id means "not fitted" must test it
// first, as the group, discharger and charger checks do.
void Discharger::ProbeCommunication(uint32_t& mask, uint32_t data_id, uint32_t limit_s, uint32_t bit) {
    if (data_id == 0 || wm_services::device_comm_status(core.device_io, static_cast<int>(data_id), limit_s) != 0)
        mask |= bit;
}

void Discharger::CheckRelayCommunication(uint32_t& mask, uint8_t enable) {
    if (enable != 1) return;
    // With a relay model set, a relay_data_id of 0 is not skipped but marks the board offline.
    if (relay_model.empty() || relay_model == "relay_none") return;
    ProbeCommunication(mask, relay_data_id, 60, 1u << 0);
}

void Discharger::CheckGroupCommunication(uint32_t& mask, bool second_board, uint8_t enable) {
    if (enable != 1) return;
    if (group_data_id[0] != 0) ProbeCommunication(mask, group_data_id[0], 60, 1u << 1);
    if (second_board && group_data_id[1] != 0) ProbeCommunication(mask, group_data_id[1], 60, 1u << 2);
}

void Discharger::CheckBatteryCommunication(uint32_t& mask, bool discharge_side, bool charge_side, uint8_t enable) {
    if (enable != 1) return;
    // The work kind and the cell-check switches are written under the block lock.
    bool dsg = false, chg = false;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        const uint8_t kind = work_data.work_kind;
        // Kinds 0 to 2 belong to the discharge side and 3 to 5 to the charge side, so at most one
        // of the two is true. Kind 0 counts as discharge, so the cells are also watched at standby
        // if the plan asks for that side. A switch value other than 0 turns the check off.
        dsg = discharge_side && kind <= 2 && dsg_cell_check == 0;
        chg = charge_side && kind >= 3 && kind <= 5 && chg_cell_check == 0;
    }
    // The probe runs after the block lock is released, so a slow answer does not hold up the users
    // of the work data.
    if (dsg || chg) ProbeCommunication(mask, core.getBatteryDataId(0), 120, 1u << 3);
}

void Discharger::CheckDischargerCommunication(uint32_t& mask, bool low_voltage, bool high_voltage, uint8_t enable) {
    if (enable != 1) return;
    const uint32_t module_watch_s = static_cast<uint32_t>(module_watch_.count());
    for (uint8_t i = 0; i < CORE_DSG_UNITS; ++i) {
        const bool asked = i < CORE_HV_DSG_BASE ? low_voltage : high_voltage;
        // Units below CORE_HV_DSG_BASE follow the low-voltage flag and the rest the high-voltage
        // one. Unset ids are skipped.
        if (asked && dsg_data_id[i] != 0) ProbeCommunication(mask, dsg_data_id[i], module_watch_s, device_comm::DischargerModule(i));
    }
}

void Discharger::CheckChargerCommunication(uint32_t& mask, uint8_t enable) {
    if (enable != 1) return;
    const uint32_t module_watch_s = static_cast<uint32_t>(module_watch_.count());
    for (uint8_t j = 0; j < CORE_CHARGERS; ++j)
        if (chg_data_id[j] != 0) ProbeCommunication(mask, chg_data_id[j], module_watch_s, device_comm::ChargerModule(j));
}

void Discharger::LogOfflineDevices(uint32_t mask) {
    if (mask & (1u << 0)) LOG_ERROR("DeviceCommCheck : 继电器板离线");
    if (mask & (1u << 1)) LOG_ERROR("DeviceCommCheck : 第1整组电压电流板离线");
    if (mask & (1u << 2)) LOG_ERROR("DeviceCommCheck : 第2整组电压电流板离线");
    if (mask & (1u << 3)) LOG_WARN("DeviceCommCheck : 电池单体模块离线");
    // High-voltage modules are numbered from their own start: index 10 is logged as module 1.
    for (uint8_t i = 0; i < CORE_DSG_UNITS; ++i) {
        if (!(mask & device_comm::DischargerModule(i))) continue;
        if (i < CORE_HV_DSG_BASE)
            LOG_WARN("DeviceCommCheck : 第%d低压放电模块离线", i + 1);
        else
            LOG_WARN("DeviceCommCheck : 第%d高压放电模块离线", i - 9);
    }
    for (uint8_t j = 0; j < CORE_CHARGERS; ++j)
        if (mask & device_comm::ChargerModule(j)) LOG_WARN("DeviceCommCheck : 第%d充电模块离线", j + 1);
}

// A changed mask is logged at once and an unchanged one at every tenth repeat, so a lasting outage
// does not flood the log.
void Discharger::PublishCommunicationResult(uint32_t mask) {
    const uint32_t previous = core.offline_mask.exchange(mask);
    if (mask != 0) {
        bool report = mask != previous;
        if (!report) {
            // Repeats 1 to 9 stay silent; the tenth makes the count 10, which logs and starts
            // again from 0.
            if (++core.offline_repeat_count > 9) {
                core.offline_repeat_count = 0;
                report = true;
            }
        } else {
            core.offline_repeat_count = 0;
        }
        const int reason = LegacyReasonFromOfflineMask(mask);
        if (report) {
            LOG_WARN("DeviceCommCheck : offline_mask:0x%08X previous_mask:0x%08X reason:%d", mask, previous, reason);
            LogOfflineDevices(mask);
        }
        // The reason goes into both start statuses on each round with a module missing, whether or
        // not the round was logged.
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.dsg_start_status = static_cast<uint16_t>(reason);
        work_data.chg_start_status = static_cast<uint16_t>(reason);
    } else {
        if (previous != 0) LOG_INFO("DeviceCommCheck : 通讯恢复，previous_mask:0x%08X", previous);
        core.offline_repeat_count = 0;
    }
}

uint32_t Discharger::GetDeviceOfflineMask() const { return core.offline_mask.load(); }
// DeviceCommCheck sets this at its first mask of 0 and does not clear it on a later outage. For
// the present condition use GetDeviceOfflineMask.
bool Discharger::IsDeviceCommunicationReady() const { return core.comm_ready.load(); }
