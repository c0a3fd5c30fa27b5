#include "workmode/DischargerDsgChg.h"

#include <cstring>
#include <sstream>
#include <boost/asio/error.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "app/app_manage_continue.h"
#include "controller/Corvane.h"
#include "ground/cc_log.h"
#include "controller/iface_control.h"
#include "controller/iface_db.h"
#include "get_ttime.h"
#include "services/StatusCache.h"
#include "workmode/WorkModeServices.h"
#include "workmode/cal_kb_data.h"

namespace {

const char* chg_offline_detail(int code) {
    switch (code) {
        case STOP_REASON_DSG_MODULE:
            return "放电机模块错误";
        case STOP_REASON_CHG_MODULE:
            return "充电模块模块错误";
        case STOP_REASON_GROUP_MODULE:
            return "电压电流模块错误";
        case STOP_REASON_RELAY_MODULE:
            return "继电器模块错误";
        case STOP_REASON_CELL_COMM:
            return "无线模块错误";
        default:
            return "";
    }
}

bool is_module_loss(uint8_t reason) { return reason >= STOP_REASON_DSG_MODULE && reason <= STOP_REASON_CELL_COMM; }
// Reasons 2-7 and 9: a stop condition was reached.
bool is_condition(uint8_t reason) { return (reason >= 2 && reason <= 7) || reason == 9; }

constexpr auto kRealtimeCurrentPeriod = std::chrono::seconds(60);
constexpr auto kChargeStartPeriod = std::chrono::seconds(60);
constexpr int64_t kSettlingSeconds = 30;
constexpr uint16_t kNoStop = 256;

}  // namespace

// ====================================================================================================
// Construction

DischargerDsgChg::DischargerDsgChg(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                                   std::vector<boost::shared_ptr<device>>& devices)
    : Discharger(std::move(io), ctx, devices), alive_(std::make_shared<std::atomic<bool>>(true)) {
    run_state_.store(CYC_STANDBY);
    core.work_model = DEVICE_MODEL_DSG_CHG;
    core.device_model = DEVICE_MODEL_DSG_CHG;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.device_model = DEVICE_MODEL_DSG_CHG;
    }
    cell_limit_ = &core.min_battery_v;
    StartWorkThread();
}

DischargerDsgChg::~DischargerDsgChg() {
    alive_->store(false);
    StopWorkThread();
    core.rest_timer.cancel();
    core.realtime_current_timer.cancel();
    core.charge_start_timer.cancel();
    core.fan_stop_timer.cancel();
}

// ====================================================================================================
// State machine

const char* DischargerDsgChg::CycleStateName(E_CYCLE_RUN_STATE state) {
    switch (state) {
        case CYC_STANDBY:
            return "待机(STANDBY)";
        case CYC_DSG_RUN:
            return "放电运行(DSG_RUN)";
        case CYC_DSG_PAUSE:
            return "放电暂停(DSG_PAUSE)";
        case CYC_DSG_FAULT:
            return "放电故障(DSG_FAULT)";
        case CYC_DSG_DONE:
            return "放电完成(DSG_DONE)";
        case CYC_WAIT:
            return "循环等待(WAIT)";
        case CYC_CHG_RUN:
            return "充电运行(CHG_RUN)";
        case CYC_CHG_PAUSE:
            return "充电暂停(CHG_PAUSE)";
        case CYC_CHG_FAULT:
            return "充电故障(CHG_FAULT)";
        case CYC_CHG_DONE:
            return "充电完成(CHG_DONE)";
        case CYC_ALL_DONE:
            return "循环完成(ALL_DONE)";
        default:
            return "未知(UNKNOWN)";
    }
}

E_CYCLE_RUN_STATE DischargerDsgChg::ClassifyDsgReason(uint8_t reason) {
    if (reason == STOP_REASON_MANUAL_EXIT) return CYC_STANDBY;
    if (reason == STOP_REASON_MANUAL_STOP) return CYC_DSG_PAUSE;
    if (reason == STOP_REASON_TEMPERATURE || is_module_loss(reason)) return CYC_DSG_FAULT;
    return CYC_DSG_DONE;
}

E_CYCLE_RUN_STATE DischargerDsgChg::ClassifyChgReason(uint8_t reason) {
    if (reason == STOP_REASON_MANUAL_EXIT) return CYC_STANDBY;
    if (reason == STOP_REASON_MANUAL_STOP) return CYC_CHG_PAUSE;
    if (reason == STOP_REASON_TEMPERATURE || is_module_loss(reason)) return CYC_CHG_FAULT;
    return CYC_CHG_DONE;
}

void DischargerDsgChg::FsmSetState(E_CYCLE_RUN_STATE state) {
    run_state_.store(state);
    int kind = -1;
    switch (state) {
        case CYC_STANDBY:
        case CYC_DSG_FAULT:
        case CYC_DSG_DONE:
            kind = 0;
            break;
        case CYC_DSG_RUN:
            kind = 1;
            break;
        case CYC_DSG_PAUSE:
            kind = 2;
            break;
        case CYC_CHG_RUN:
            kind = 4;
            break;
        case CYC_CHG_PAUSE:
            kind = 5;
            break;
        case CYC_CHG_FAULT:
        case CYC_CHG_DONE:
            kind = 3;
            break;
        default:
            break;  // WAIT and ALL_DONE: the finish step set it
    }
    if (kind >= 0) {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.work_kind = static_cast<uint8_t>(kind);
    }
    LOG_INFO("循环状态机 -> %s", CycleStateName(state));
}

void DischargerDsgChg::set_cycle_state(uint8_t value) {
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    work_data.cycle_state = value;
}

int DischargerDsgChg::FsmOnEvent(E_CYCLE_EVENT event, uint8_t reason, uint8_t start_or_continue) {
    std::lock_guard<std::mutex> lock(fsm_mutex);
    const E_CYCLE_RUN_STATE state = run_state_.load();
    const uint8_t k = start_or_continue;
    int result = 0;
    auto start_dsg = [&](uint8_t kind) {
        result = StartDischarge(kind);
        if (result == 0) FsmSetState(CYC_DSG_RUN);
        return result == 0;
    };
    auto start_chg = [&](uint8_t kind) {
        result = StartCharge(kind);
        if (result == 0) FsmSetState(CYC_CHG_RUN);
        return result == 0;
    };
    // A cycle's first phase always starts fresh.
    auto cycle_start = [&] {
        const int16_t order = core.operateOrder;
        if (order == 2) {
            result = StartDischarge(1);
            if (result == 0) {
                set_cycle_state(CYCLE_STATE_CYCLE_DSG);
                FsmSetState(CYC_DSG_RUN);
            }
        } else if (order == 1 || order == 3) {
            result = StartCharge(1);
            if (result == 0) {
                set_cycle_state(CYCLE_STATE_CYCLE_CHG);
                FsmSetState(CYC_CHG_RUN);
            }
        } else {
            LOG_WARN("循环启动: 无效的循环方式:%d", order);
            result = 3;
        }
    };

    switch (state) {
        case CYC_STANDBY:
            if (event == EV_DSG_START)
                start_dsg(k);
            else if (event == EV_CHG_START)
                start_chg(k);
            else if (event == EV_CYCLE_START)
                cycle_start();
            break;
        case CYC_DSG_RUN:
            if (event == EV_DSG_STOP)
                result = FinishDischarge(STOP_REASON_MANUAL_STOP);
            else if (event == EV_DSG_EXIT || event == EV_DSG_LIMIT)
                result = FinishDischarge(reason);
            break;
        case CYC_DSG_PAUSE:
            if (event == EV_DSG_START)
                start_dsg(k);
            else if (event == EV_DSG_STOP)
                result = FinishDischarge(STOP_REASON_MANUAL_STOP);
            else if (event == EV_DSG_EXIT)
                result = FinishDischarge(reason);
            break;
        case CYC_DSG_FAULT:
        case CYC_DSG_DONE:
            if (event == EV_DSG_START)
                start_dsg(k);
            else if (event == EV_DSG_EXIT)
                FsmSetState(CYC_STANDBY);
            break;
        case CYC_WAIT:
            if (event == EV_WAIT_TIMEOUT) {
                int16_t next = 0;
                {
                    std::lock_guard<std::mutex> block(core.work_data_mutex());
                    next = work_data.cycle_next_step;
                }
                if (next == 1) {
                    result = StartDischarge(1);
                    if (result == 0) {
                        set_cycle_state(CYCLE_STATE_CYCLE_DSG);
                        FsmSetState(CYC_DSG_RUN);
                    }
                } else if (next == 2) {
                    result = StartCharge(1);
                    if (result == 0) {
                        set_cycle_state(CYCLE_STATE_CYCLE_CHG);
                        FsmSetState(CYC_CHG_RUN);
                    }
                }
                if (result != 0) LOG_ERROR("循环下一阶段启动失败 next_step:%d ret:%d", next, result);
            } else if (event == EV_DSG_EXIT || event == EV_CHG_EXIT) {
                // Abort the rest: the phase before it has already been finished.
                core.rest_timer.cancel();
                core.repeat_set = 0;
                core.next_step = 0;
                {
                    std::lock_guard<std::mutex> block(core.work_data_mutex());
                    work_data.cycle_total = 0;
                    work_data.cycle_next_step = 0;
                    work_data.cycle_state = CYCLE_STATE_NONE;
                }
                core.control_chg_switch(0);
                core.control_air_switch_power_off();
                FsmSetState(CYC_STANDBY);
            }
            break;
        case CYC_CHG_RUN:
            if (event == EV_CHG_STOP)
                result = FinishCharge(STOP_REASON_MANUAL_STOP);
            else if (event == EV_CHG_EXIT || event == EV_CHG_LIMIT)
                result = FinishCharge(reason);
            break;
        case CYC_CHG_PAUSE:
            if (event == EV_CHG_START)
                start_chg(k);
            else if (event == EV_CHG_STOP)
                result = FinishCharge(STOP_REASON_MANUAL_STOP);
            else if (event == EV_CHG_EXIT)
                result = FinishCharge(reason);
            break;
        case CYC_CHG_FAULT:
        case CYC_CHG_DONE:
            if (event == EV_CHG_START)
                start_chg(k);
            else if (event == EV_CHG_EXIT)
                FsmSetState(CYC_STANDBY);
            break;
        case CYC_ALL_DONE:
            if (event == EV_DSG_START)
                start_dsg(k);
            else if (event == EV_CHG_START)
                start_chg(k);
            else if (event == EV_DSG_EXIT || event == EV_CHG_EXIT)
                FsmSetState(CYC_STANDBY);
            else if (event == EV_CYCLE_START)
                cycle_start();
            break;
        default:
            break;
    }
    return result;
}

void DischargerDsgChg::TransToCharge(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) {
        LOG_INFO("终止定时任务 TransToCharge error == boost::asio::error::operation_aborted");
        set_cycle_state(CYCLE_STATE_NONE);
        return;
    }
    FsmOnEvent(EV_WAIT_TIMEOUT, 0, 1);
}

void DischargerDsgChg::arm_rest_timer() {
    core.rest_timer.cancel();
    const int seconds = core.transfer_interval > 0 ? core.transfer_interval : 0;
    core.rest_timer.expires_after(std::chrono::seconds(seconds));
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    core.rest_timer.async_wait([this, alive](const boost::system::error_code& ec) {
        const auto token = alive.lock();
        if (!token || !token->load()) return;
        TransToCharge(ec);
    });
}

// ====================================================================================================
// Work commands

int DischargerDsgChg::DeviceIoControl(int64_t, int action, const std::string& text) {
    last_command = action;
    const E_CYCLE_RUN_STATE s = run_state_.load();
    auto copy_start_voltages = [this] {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        std::memcpy(work_data.cell_start_voltage, work_data.cell_voltage, sizeof(work_data.cell_voltage));
    };
    auto configure_cell_monitor = [this] {
        BatteryBase* battery = getBatteryDevice();
        if (battery == nullptr) return;
        set_system_param sys;
        std::memset(&sys, 0, sizeof(sys));
        if (!iface_get_system_snapshot(&sys)) iface_db_read_system(&sys);
        battery->battery_init(static_cast<uint16_t>(core.battery_number), static_cast<uint16_t>(sys.bat_num),
                              static_cast<uint16_t>(sys.bat_unit_num), static_cast<uint16_t>(sys.single_num_seq),
                              static_cast<uint16_t>(sys.set_band), static_cast<uint16_t>(sys.set_addr));
    };
    auto reason_of = [&] { return static_cast<uint8_t>(core.ReasonParameterSync(text) & 0xFF); };

    switch (action) {
        case STATUS_DISCHARGE_PARAM: {
            const int r = core.DsgParameterSync(text);
            configure_cell_monitor();
            return r;
        }
        case STATUS_DISCHARGE_START: {
            LOG_DEBUG("开始放电操作...");
            const int r = core.DsgParameterSync(text);
            copy_start_voltages();
            if (r != 0) return 3;
            const int e = FsmOnEvent(EV_DSG_START, 0, 1);
            if (e == 0) set_cycle_state(CYCLE_STATE_PLAIN_DSG);
            return e;
        }
        case STATUS_DISCHARGE_STOP:
            LOG_DEBUG("停止放电操作...");
            if (s != CYC_DSG_RUN && s != CYC_DSG_PAUSE) return 0;
            return FsmOnEvent(EV_DSG_STOP, 0, 1);
        case STATUS_DISCHARGE_CONTINUE:
            LOG_DEBUG("1继续放电操作...");
            if (core.DsgParameterSync(text) != 0) return 3;
            return FsmOnEvent(EV_DSG_START, 0, 2);
        case STATUS_DISCHARGE_EXIT: {
            LOG_DEBUG("退出放电操作...");
            LOG_DEBUG("当前状态:%d", static_cast<int>(s));
            const uint8_t reason = reason_of();
            if (s != CYC_DSG_RUN && s != CYC_DSG_PAUSE && s != CYC_DSG_DONE && s != CYC_DSG_FAULT) return 0;
            const int e = FsmOnEvent(EV_DSG_EXIT, reason, 1);
            if (e == 0) set_cycle_state(CYCLE_STATE_NONE);
            return e;
        }
        case STATUS_DISCHARGE_PROCEED:
            LOG_DEBUG("2继续放电操作...");
            if (core.DsgParameterSync(text) != 0) return 3;
            return FsmOnEvent(EV_DSG_START, 0, 3);

        case STATUS_CHARGE_PARAM: {
            const int r = core.ChgParameterSync(text);
            configure_cell_monitor();
            return r;
        }
        case STATUS_CHARGE_START: {
            LOG_DEBUG("开始充电操作...");
            copy_start_voltages();
            if (core.ChgParameterSync(text) != 0) return 3;
            if (core.charge_work_mode == 1) return FsmOnEvent(EV_CHG_START, 0, 5);
            const int e = FsmOnEvent(EV_CHG_START, 0, 1);
            if (e == 0) set_cycle_state(CYCLE_STATE_PLAIN_CHG);
            return e;
        }
        case STATUS_CHARGE_STOP:
            LOG_DEBUG("停止充电操作...");
            if (s != CYC_CHG_RUN && s != CYC_CHG_PAUSE) return 0;
            return FsmOnEvent(EV_CHG_STOP, 0, 1);
        case STATUS_CHARGE_CONTINUE:
            LOG_DEBUG("1继续充电操作...");
            if (core.ChgParameterSync(text) != 0) return 3;
            return FsmOnEvent(EV_CHG_START, 0, 2);
        case STATUS_CHARGE_EXIT: {
            LOG_DEBUG("退出充电操作...");
            const uint8_t reason = reason_of();
            if (s != CYC_CHG_RUN && s != CYC_CHG_PAUSE && s != CYC_CHG_DONE && s != CYC_CHG_FAULT) return 0;
            const int e = FsmOnEvent(EV_CHG_EXIT, reason, 1);
            if (e == 0) set_cycle_state(CYCLE_STATE_NONE);
            return e;
        }
        case STATUS_CHARGE_PROCEED:
            LOG_DEBUG("2继续充电操作...");
            if (core.ChgParameterSync(text) != 0) return 3;
            return FsmOnEvent(EV_CHG_START, 0, 3);

        case STATUS_CYCLE_PARAM:
            return core.CycleParameterSync(text);
        case STATUS_CYCLE_START: {
            copy_start_voltages();
            if (core.CycleParameterSync(text) != 0) return 3;
            core.cycle_counter = 0;
            {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                work_data.cycle_current = 0;
            }
            return FsmOnEvent(EV_CYCLE_START, 0, 1);
        }
        case STATUS_CYCLE_STOP:
            if (s == CYC_CHG_RUN || s == CYC_CHG_PAUSE) return FsmOnEvent(EV_CHG_STOP, 0, 1);
            if (s == CYC_DSG_RUN || s == CYC_DSG_PAUSE) return FsmOnEvent(EV_DSG_STOP, 0, 1);
            return 0;
        case STATUS_CYCLE_CONTINUE: {
            if (core.CycleParameterSync(text) != 0) return 3;
            const E_CYCLE_RUN_STATE now = run_state_.load();
            if (now == CYC_DSG_PAUSE || now == CYC_DSG_RUN) return FsmOnEvent(EV_DSG_START, 0, 2);
            if (now == CYC_CHG_PAUSE || now == CYC_CHG_RUN) return FsmOnEvent(EV_CHG_START, 0, 2);
            return 0;
        }
        case STATUS_CYCLE_EXIT: {
            const uint8_t reason = reason_of();
            switch (s) {
                case CYC_DSG_RUN:
                case CYC_DSG_PAUSE:
                case CYC_DSG_FAULT:
                case CYC_DSG_DONE: {
                    const int e = FsmOnEvent(EV_DSG_EXIT, reason, 1);
                    if (e == 0) set_cycle_state(CYCLE_STATE_NONE);
                    return e;
                }
                case CYC_WAIT:
                    return FsmOnEvent(EV_DSG_EXIT, reason, 1);
                case CYC_CHG_RUN:
                case CYC_CHG_PAUSE:
                case CYC_CHG_FAULT:
                case CYC_CHG_DONE: {
                    const int e = FsmOnEvent(EV_CHG_EXIT, reason, 1);
                    if (e == 0) set_cycle_state(CYCLE_STATE_NONE);
                    return e;
                }
                case CYC_ALL_DONE: {
                    const int e = FsmOnEvent(EV_DSG_EXIT, reason, 1);
                    set_cycle_state(CYCLE_STATE_NONE);
                    return e;
                }
                default:
                    return 0;
            }
        }
        default:
            LOG_WARN("DeviceIoControl unknow cmd:%d", action);
            return 3;
    }
}

// ====================================================================================================
// Frame intake

bool DischargerDsgChg::id_in_list(uint32_t data_id, const uint32_t* ids, int n) {
    for (int i = 0; i < n; ++i)
        if (ids[i] == data_id) return true;
    return false;
}

int DischargerDsgChg::SendDeviceData(uint32_t data_id, int kind, int, const uint8_t* data, int length) {
    if (kind != 2 || data_id == 0 || data_id == QBMS_DATA_ID) return 1;
    if (length < 0 || (length > 0 && data == nullptr)) length = 0;

    bool measured = false, cell_frame = false;
    int unit_result = 0;
    uint8_t charger_index = 0;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        if (data_id == relay_data_id) {
            if (core.relay_driver)
                core.relay_driver->relay_get_data(static_cast<uint8_t>(data_id & 0xFF), data, length);
        } else if (id_in_list(data_id, dsg_data_id, CORE_DSG_UNITS)) {
            uint8_t index = 0;
            measured = acquire_discharge_data(data_id, data, length, index, unit_result) != 0;
        } else if (id_in_list(data_id, chg_data_id, CORE_CHARGERS)) {
            measured = acquire_charge_data(data_id, data, length, charger_index) != 0;
        } else if (data_id == group_data_id[0] || data_id == group_data_id[1]) {
            measured = acquire_group_data(data_id, data, length) != 0;
        } else if (data_id == core.getBatteryDataId(0)) {
            acquire_battery_data(data, length);
            cell_frame = true;
        }
    }

    if (measured) {
        process_discharge_data(unit_result);
        process_charge_data(charger_index);
        process_group_data();
    }
    if (cell_frame) process_battery_data();
    process_dsg_timer_data();
    process_chg_timer_data();

    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        stamp_time();
        cache_work_mode_state mode;
        mode.device_state = static_cast<int32_t>(GetDeviceState());
        mode.fan_countdown = GetFanStopRemaining();
        cache_device_save(core.device_io, work_data, mode);
        if (core.device_io) core.device_io->PublishDeviceData(QBMS_DATA_ID, QBMS_DATA_SUB_ID, &work_data, QBMS_DATA_LEN, 1);
    }
    core.WorkSaveHistory(static_cast<uint16_t>(core.data_save_time), work_data.work_kind);
    return 1;
}

// ====================================================================================================
// Decoders (called with the block lock held)

float DischargerDsgChg::discharge_voltage_now() { return core.selected_voltage(0); }

float DischargerDsgChg::discharge_current_now() { return core.selected_current(0); }

float DischargerDsgChg::charge_voltage_now() { return core.selected_voltage(1); }

float DischargerDsgChg::charge_current_now() { return core.selected_current(1); }

DischargerBase* DischargerDsgChg::configured_dsg_driver() { return core.configured_dsg_driver(); }

void DischargerDsgChg::stamp_time() { core.stamp_block_time(); }

int DischargerDsgChg::acquire_group_data(uint32_t data_id, const uint8_t* data, int length) {
    return DecodeGroupBoards(data_id, data, length);
}

int DischargerDsgChg::acquire_discharge_data(uint32_t data_id, const uint8_t* data, int length, uint8_t& index,
                                             int& result) {
    index = 0;
    result = 0;
    const uint8_t type = core.discharge_module_type;
    if (type == 1 && !core.hv_dsg_driver) return 0;
    if (type == 0 && !core.lv_dsg_driver) return 0;
    if (type == 0 || type == 1) {
        // Only the units in use of the configured voltage class are decoded; a frame of any other id
        // would otherwise land in another unit's slot.
        const int base = type == 1 ? CORE_HV_DSG_BASE : 0;
        const int registered = type == 1 ? hv_dsg_unit_count : lv_dsg_unit_count;
        int in_use = core.discharge_module_num > 0 ? core.discharge_module_num : registered;
        if (in_use > CORE_HV_DSG_BASE) in_use = CORE_HV_DSG_BASE;
        int found = -1;
        for (int k = 0; k < in_use; ++k)
            if (dsg_data_id[base + k] == data_id) {
                found = k;
                break;
            }
        if (found < 0) return 0;
        index = static_cast<uint8_t>(found);
        // The core decodes a unit into its own slot (high-voltage units at slots 10-19).
        int slot = -1;
        const int decoded = core.dsg_get_data(data_id, data, length, slot);
        if (type == 0) result = decoded;
    }
    stamp_time();
    float lv_sum = 0.0f, hv_sum = 0.0f;
    for (int k = 0; k < lv_dsg_unit_count && k < CORE_HV_DSG_BASE; ++k) lv_sum += work_data.dsg_module_current[k];
    for (int k = 0; k < hv_dsg_unit_count && k < CORE_HV_DSG_BASE; ++k)
        hv_sum += work_data.dsg_module_current[CORE_HV_DSG_BASE + k];
    if (type == 0) {
        work_data.current_channel[3] = calibrate_with_set(CAL_SET_LV_DSG_CURRENT, lv_sum);
        work_data.voltage_channel[3] = calibrate_with_set(CAL_SET_LV_DSG_VOLTAGE, work_data.dsg_module_voltage[0]);
        work_data.voltage_channel[4] = work_data.dsg_module_voltage[1];
    } else if (type == 1) {
        // High-voltage units 0 and 1 (slots 10 and 11), uncalibrated.
        work_data.current_channel[5] = calibrate_with_set(CAL_SET_HV_DSG_CURRENT, hv_sum);
        work_data.voltage_channel[5] = work_data.dsg_module_voltage[CORE_HV_DSG_BASE];
        work_data.voltage_channel[6] = work_data.dsg_module_voltage[CORE_HV_DSG_BASE + 1];
    } else {
        LOG_ERROR("DISCHARGER 配置错误，放电模块:%d 模块类型错误 非 0 1", type);
    }
    return 1;
}

int DischargerDsgChg::acquire_charge_data(uint32_t data_id, const uint8_t* data, int length, uint8_t& index) {
    index = 0;
    int n = core.charge_module_num;
    if (n > CORE_CHARGERS) n = CORE_CHARGERS;
    for (int i = 0; i < n; ++i)
        if (chg_data_id[i] == data_id) index = static_cast<uint8_t>(i);
    if (!core.charger_driver) return 0;
    core.charger_driver->charge_get_data(index, data, length);
    const E_CYCLE_RUN_STATE s = run_state_.load();
    if (s == CYC_CHG_RUN) {
        const int64_t run_s =
            std::chrono::duration_cast<std::chrono::seconds>(core.mono_clock() - core.run_start_time).count();
        work_data.chg_run_time = run_s > 0 ? static_cast<uint32_t>(run_s) : 0u;
    } else if (s == CYC_CHG_PAUSE) {
        LOG_DEBUG("设备处于暂停状态不更新时间...");
    }
    work_data.chg_total_time = work_data.chg_saved_time + work_data.chg_run_time;
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += work_data.chg_module_current[i];
    work_data.current_channel[7] = calibrate_with_set(CAL_SET_CHARGER_CURRENT, sum);
    work_data.voltage_channel[7] = calibrate_with_set(CAL_SET_CHARGER_VOLTAGE, work_data.chg_module_voltage[0]);
    work_data.voltage_channel[8] = work_data.chg_module_voltage[1];
    return 1;
}

int DischargerDsgChg::acquire_battery_data(const uint8_t* data, int length) {
    const uint16_t n = core.getTotalBatteryNumber();
    if (n > CORE_MAX_CELLS) {
        LOG_ERROR("acquire_battery_data: total_bat_num:%d is error ...", n);
    } else if (BatteryBase* battery = getBatteryDevice()) {
        battery->battery_get_data(0, data, length);
        // The discharge cell limit decides the scaling in both phases.
        const float limit = *cell_limit_;
        if (limit > 0.0f && (limit >= 10.0f || core.battery_type == 2))
            for (uint16_t k = 0; k < n; ++k) work_data.cell_voltage[k] *= 10.0f;
    }
    cell_monitor_info_word = static_cast<int16_t>(work_data.cell_monitor_info & 0xFFFF);
    cell_monitor_frequency_word = static_cast<int16_t>(work_data.cell_monitor_frequency & 0xFFFF);
    stamp_time();
    return 0;
}

// ====================================================================================================
// Checks (without the block lock: this thread is the only writer of the values they read)

void DischargerDsgChg::ReportDsgStopEvent(const std::string& text) { core.ReportStopEvent(text, false); }
void DischargerDsgChg::ReportChgStopEvent(const std::string& text) { core.ReportStopEvent(text, true); }

void DischargerDsgChg::process_group_data() {
    if (run_state_.load() != CYC_DSG_RUN) return;
    bool stop = false;
    uint16_t reason = kNoStop;
    float v = 0.0f, i = 0.0f;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        v = discharge_voltage_now();
        i = discharge_current_now();
    }
    if (v < core.discharge_voltage) {
        std::ostringstream s;
        s << "当前电压:" << v << " 低于预放电压:" << core.discharge_voltage;
        ReportDsgStopEvent(s.str());
        LOG_INFO("自动停止放电, 当前电压:%f, 低于预放电压:%d", v, core.discharge_voltage);
        stop = true, reason = STOP_REASON_GROUP_VOLTAGE_LOW;
    }
    if (v >= core.device_voltage_protect) {
        std::ostringstream s;
        s << "当前电压:" << v << " 高于保护值:" << core.device_voltage_protect;
        ReportDsgStopEvent(s.str());
        LOG_INFO("自动停止放电, 当前电压:%f, 高于保护值:%d", v, core.device_voltage_protect);
        stop = true, reason = STOP_REASON_OVER_VOLTAGE;
    }
    if (i >= core.device_current_protect) {
        std::ostringstream s;
        s << "当前电流:" << i << " 高于放电保护值:" << core.device_current_protect;
        ReportDsgStopEvent(s.str());
        LOG_INFO("自动停止放电, 当前电流:%f, 高于保护值:%d", i, core.device_current_protect);
        stop = true, reason = STOP_REASON_OVER_CURRENT;
    }
    const float power_limit = core.device_start_max_group_voltage * core.discharge_start_max_group_current;
    if (i * v >= power_limit) {
        std::ostringstream s;
        s << "当前功率:" << i * v << " 高于设置值:" << power_limit;
        ReportDsgStopEvent(s.str());
        LOG_INFO("自动停止放电, 当前功率:%f, 高于设置值:%f", i * v, power_limit);
        stop = true, reason = STOP_REASON_POWER;
    }
    if (stop) FsmOnEvent(EV_DSG_LIMIT, static_cast<uint8_t>(reason & 0xFF), 1);
}

void DischargerDsgChg::process_discharge_data(int result) {
    if (run_state_.load() != CYC_DSG_RUN) return;
    bool stop = false;
    uint16_t reason = kNoStop;
    if (result != 0 && dsg_model == "QNR-DSG") {
        std::ostringstream s;
        s << "QNR模块故障：" << result << QnrFaultText(result);
        ReportDsgStopEvent(s.str());
        LOG_ERROR("QNRChargerDSG：设备内部错误,错误码:%08x", static_cast<unsigned>(result));
        stop = true, reason = STOP_REASON_DSG_MODULE;
    }
    uint32_t t = 0;
    float i = 0.0f;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        t = work_data.dsg_saved_time + work_data.dsg_run_time;
        i = discharge_current_now();
    }
    const float set = core.discharge_current;
    if (t >= 600 && (i <= set - 0.2f * set || i >= set + 0.2f * set)) {
        std::ostringstream s;
        s << "放电10分钟" << t / 60 << "放电电流:" << i << " 超出设置值:" << core.discharge_current
          << "A的±20%范围";
        ReportDsgStopEvent(s.str());
        LOG_INFO("自动停止放电, 放电10分钟:%d, 放电电流:%f, 高于或低于设置值:%dA的20%% 上下限", t / 60, i,
                 core.discharge_current);
        stop = true, reason = STOP_REASON_MANUAL_EXIT;
    }
    if (stop) FsmOnEvent(EV_DSG_LIMIT, static_cast<uint8_t>(reason & 0xFF), 1);
}

int DischargerDsgChg::process_charge_data(uint8_t index) {
    bool stop = false;
    uint16_t reason = kNoStop;
    std::ostringstream buffer;
    float v = 0.0f, i = 0.0f;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        v = charge_voltage_now();
        i = charge_current_now();
    }
    const bool running = run_state_.load() == CYC_CHG_RUN;
    if (running && v >= core.device_voltage_protect) {
        buffer << "当前电压:" << v << " 高于保护值:" << core.device_voltage_protect;
        ReportChgStopEvent(buffer.str());
        LOG_INFO("自动停止充电, 当前电压:%f, 高于保护值:%d", v, core.device_voltage_protect);
        stop = true, reason = STOP_REASON_OVER_VOLTAGE;
    }
    if (running && i >= core.device_current_protect) {
        buffer << "当前电流:" << i << " 高于充电保护值:" << core.device_current_protect;
        ReportChgStopEvent(buffer.str());
        LOG_INFO("自动停止充电, 当前电流:%f, 高于充电保护值:%d", i, core.device_current_protect);
        stop = true, reason = STOP_REASON_OVER_CURRENT;
    }

    // Equalising-voltage trim and transfer to float charge, enabled by the charge-start timer.
    if (core.float_check_enabled) {
        const double transfer = static_cast<double>(core.charge_current) * (core.charge_ratio / 100.0);
        if (!(core.charge_work_mode != 1 && running && transfer >= i)) {
            LOG_DEBUG("current current:%f ratio:%d transition current:%f not entering float mode", i,
                      core.charge_ratio, transfer);
        } else {
            core.float_check_enabled = 0;
            bool to_float = v >= core.charge_voltage;
            if (!to_float) {
                LOG_INFO("sample voltage:%f below setting:%f", v, core.charge_voltage);
                if (!core.float_timer_armed) {
                    arm_charge_start_timer();
                    core.float_timer_armed = 1;
                }
                core.chg_trim_voltage = static_cast<float>(static_cast<double>(core.chg_trim_voltage) + 0.2);
                unsigned set_value =
                    static_cast<unsigned>((core.chg_trim_voltage + core.charge_voltage) * 10.0f);
                if (core.chg_trim_voltage >= 1.4f) {
                    core.chg_trim_voltage = 1.4f;
                    set_value = static_cast<unsigned>((core.chg_trim_voltage + core.charge_voltage) * 10.0f);
                    LOG_WARN("警告：设置充电电压超出最大电压范围:%d", set_value);
                    to_float = true;
                }
                buffer << "当前电压:" << v << "当前电流:" << i << "均浮充转化比电流:" << transfer
                       << "设置电压:" << set_value / 10;
                if (core.device_io)
                    core.device_io->ReportDeviceEvent(chg_data_id[index < CORE_CHARGERS ? index : 0], "微调均充电压",
                                                      buffer.str());
                if (core.charger_driver &&
                    core.charger_driver->charge_set_voltage(static_cast<float>(set_value) / 10.0f,
                                                            core.charge_current) == 0)
                    LOG_INFO("设置充电电压成功:%d", set_value);
                else
                    LOG_WARN("设置充电电压失败");
            }
            if (to_float) {
                core.charge_start_timer.cancel();
                core.chg_trim_voltage = 0.0f;
                LOG_INFO("current current:%f ratio:%d transition current:%f entering float mode......", i,
                         core.charge_ratio, transfer);
                buffer << "当前电流:" << i << " 均浮充转换比电流:" << transfer << " 设置的电流值:" << core.charge_current;
                transfer_to_float(index, buffer.str());
            }
        }
    }
    if (stop) FsmOnEvent(EV_CHG_LIMIT, static_cast<uint8_t>(reason & 0xFF), 1);
    return 0;
}

void DischargerDsgChg::transfer_to_float(uint8_t index, const std::string& text) {
    // Under the state machine's lock, so no finish or start runs meanwhile; the charge must still run.
    std::lock_guard<std::mutex> lock(fsm_mutex);
    if (run_state_.load() != CYC_CHG_RUN) {
        LOG_WARN("进入浮充模式取消: 充电已不在运行");
        return;
    }
    if (core.device_io)
        core.device_io->ReportDeviceEvent(chg_data_id[index < CORE_CHARGERS ? index : 0], "进入浮充模式", text);
    StartCharge(4);
}

void DischargerDsgChg::process_battery_data() {
    const E_CYCLE_RUN_STATE state = run_state_.load();
    if (state != CYC_DSG_RUN && state != CYC_CHG_RUN) return;
    uint16_t n = core.getTotalBatteryNumber();
    if (n > CORE_MAX_CELLS) n = CORE_MAX_CELLS;
    const bool dsg = state == CYC_DSG_RUN;
    float lo = 0.0f, hi = 0.0f;
    uint16_t count = 0;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        lo = hi = work_data.cell_voltage[0];
        for (uint16_t k = 0; k < n; ++k) {
            const float v = work_data.cell_voltage[k];
            if (v < lo)
                lo = v;
            else if (v > hi)
                hi = v;
            if (dsg && v <= core.min_battery_v) {
                ++count;
                LOG_WARN("dsg batt %d voltage:%f below setting:%f", k, v, core.min_battery_v);
            } else if (!dsg && v >= core.max_battery_v) {
                ++count;
                LOG_WARN("chg batt %d voltage:%f above setting:%f", k, v, core.max_battery_v);
            }
        }
        work_data.cell_min_voltage = lo;
        work_data.cell_max_voltage = hi;
        work_data.cell_voltage_diff = hi - lo;
        if (dsg)
            work_data.cell_low_count = count;
        else if (core.charge_work_mode != 1)
            work_data.cell_high_count = count;
    }
    if (dsg) {
        if (core.discharge_battery_check_switch != 0) return;
        if (hi - lo > core.discharge_battery_voltage_diff)
            LOG_WARN("dsg min voltage diff:%f, exceeds setting:%f", hi - lo, core.discharge_battery_voltage_diff);
        if (static_cast<int32_t>(count) >= core.discharge_battery_number) {
            std::ostringstream s;
            s << "共 " << count << " 个电池电压低于设置下限" << core.discharge_battery_number;
            ReportDsgStopEvent(s.str());
            FsmOnEvent(EV_DSG_LIMIT, STOP_REASON_CELL_LOW, 1);
        }
        return;
    }
    if (core.charge_work_mode == 1 || core.charge_battery_check_switch != 0) return;
    if (hi - lo > core.charge_battery_voltage_diff)
        LOG_WARN("chg max voltage diff:%f, exceeds setting:%f", hi - lo, core.charge_battery_voltage_diff);
    if (static_cast<int32_t>(count) >= core.charge_battery_number) {
        std::ostringstream s;
        s << "共 " << count << " 个电池电压高于设置上限" << core.charge_battery_number;
        ReportChgStopEvent(s.str());
        FsmOnEvent(EV_CHG_LIMIT, STOP_REASON_CELL_LOW, 1);
    }
}

void DischargerDsgChg::process_dsg_timer_data() {
    if (run_state_.load() != CYC_DSG_RUN) return;
    const MonoTime now = core.mono_clock();
    const int64_t run_s = std::chrono::duration_cast<std::chrono::seconds>(now - core.run_start_time).count();
    uint32_t t = 0;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.dsg_run_time = run_s > 0 ? static_cast<uint32_t>(run_s) : 0u;
        t = work_data.dsg_saved_time + work_data.dsg_run_time;
    }
    core.update_capacity_integral(now, false, false);
    float capacity = 0.0f, i = 0.0f;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        capacity = work_data.dsg_run_capacity;
        i = discharge_current_now();
    }
    if (core.ShouldLogCurrentCapacity(now, false))
        LOG_DEBUG("时间:%d 秒 电流:%f A放出容量为：%f AH", t, i, capacity);
    bool stop = false;
    uint16_t reason = kNoStop;
    if (t / 60 >= static_cast<uint32_t>(core.discharge_duration)) {
        std::ostringstream s;
        s << "已放时间:" << t / 60 << " 高于设置值:" << core.discharge_duration;
        ReportDsgStopEvent(s.str());
        LOG_INFO("自动停止放电, 已放时间:%d 分钟, 高于设置值:%d分钟", t / 60, core.discharge_duration);
        stop = true, reason = STOP_REASON_TIME;
    }
    if (capacity >= core.discharge_capacity) {
        std::ostringstream s;
        s << "当前容量:" << capacity << " 高于设置值:" << core.discharge_capacity;
        ReportDsgStopEvent(s.str());
        LOG_INFO("自动停止放电, 当前容量:%f, 高于设置值:%f", capacity, core.discharge_capacity);
        stop = true, reason = STOP_REASON_CAPACITY;
    }
    if (stop) FsmOnEvent(EV_DSG_LIMIT, static_cast<uint8_t>(reason & 0xFF), 1);
}

void DischargerDsgChg::process_chg_timer_data() {
    if (run_state_.load() != CYC_CHG_RUN) return;
    const MonoTime now = core.mono_clock();
    const int64_t run_s = std::chrono::duration_cast<std::chrono::seconds>(now - core.run_start_time).count();
    uint32_t t = 0;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.chg_run_time = run_s > 0 ? static_cast<uint32_t>(run_s) : 0u;
        t = work_data.chg_saved_time + work_data.chg_run_time;
    }
    core.update_capacity_integral(now, false, true);
    float capacity = 0.0f, i = 0.0f;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        capacity = work_data.chg_run_capacity;
        i = charge_current_now();
    }
    if (core.ShouldLogCurrentCapacity(now, true)) LOG_DEBUG("时间:%d 电流:%f 充电容量为：%f", t, i, capacity);
    if (core.charge_work_mode == 1) return;
    bool stop = false;
    uint16_t reason = kNoStop;
    if (t / 60 >= static_cast<uint32_t>(core.charge_duration)) {
        std::ostringstream s;
        s << "已充时间:" << t / 60 << " 高于设置值:" << core.charge_duration;
        ReportChgStopEvent(s.str());
        LOG_INFO("自动停止充电, 已充时间:%d 分钟, 高于设置值:%d分钟", t / 60, core.charge_duration);
        stop = true, reason = STOP_REASON_TIME;
    }
    if (capacity >= core.charge_capacity) {
        std::ostringstream s;
        s << "当前容量:" << capacity << " 高于设置值:" << core.charge_capacity;
        ReportChgStopEvent(s.str());
        LOG_INFO("自动停止充电, 当前容量:%f, 高于设置值:%f", capacity, core.charge_capacity);
        stop = true, reason = STOP_REASON_CAPACITY;
    }
    if (stop) FsmOnEvent(EV_CHG_LIMIT, static_cast<uint8_t>(reason & 0xFF), 1);
}

// ====================================================================================================
// Timers

void DischargerDsgChg::arm_realtime_current_timer() {
    core.realtime_current_timer.expires_after(kRealtimeCurrentPeriod);
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    core.realtime_current_timer.async_wait([this, alive](const boost::system::error_code& ec) {
        const auto token = alive.lock();
        if (!token || !token->load()) return;
        CalculateRealtimeCurrent(ec);
    });
}

void DischargerDsgChg::arm_charge_start_timer() {
    core.charge_start_timer.expires_after(kChargeStartPeriod);
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    core.charge_start_timer.async_wait([this, alive](const boost::system::error_code& ec) {
        const auto token = alive.lock();
        if (!token || !token->load()) return;
        ChgStartFlag(ec);
    });
}

void DischargerDsgChg::CalculateRealtimeCurrent(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) {
        LOG_INFO("终止定时任务 CalculateRealtimeCurrent error == boost::asio::error::operation_aborted");
        return;
    }
    float v = 0.0f, real_i = 0.0f;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        v = discharge_voltage_now();
        real_i = work_data.group_current[0];
    }
    float target = 0.0f;
    if (core.discharge_mode_type == 1) {
        target = core.discharge_resistor > 0.0f ? v / core.discharge_resistor : 0.0f;
        LOG_INFO("timer: CR mode, target R:%f, real V:%f, calc I:%f, real I:%f", core.discharge_resistor, v, target,
                 real_i);
    } else if (core.discharge_mode_type == 2) {
        target = v > 0.0f ? core.discharge_power * 1000.0f / v : 0.0f;
        LOG_INFO("timer: CP mode, target P:%f KW, real V:%f, calc I:%f, real I:%f", core.discharge_power, v, target,
                 real_i);
    } else {
        LOG_ERROR("CalculateRealtimeCurrent: non-CR/CP mode error:%d", core.discharge_mode_type);
        return;
    }
    DischargerBase* driver = configured_dsg_driver();
    if (driver == nullptr)
        LOG_ERROR("CalculateRealtimeCurrent unknown dsg module type:%d", core.discharge_module_type);
    else if (driver->discharger_set_current(target, v) != 0)
        LOG_WARN("定时任务：设置电流失败....");
    arm_realtime_current_timer();
}

// ====================================================================================================
// Phase start and finish

void DischargerDsgChg::remember_work_id() {
    uint32_t work_id = manage_get_continue_test_id();
    if (work_id == 0) {
        wm_services::TestRecord last;
        if (wm_services::record_last(last)) work_id = last.work_id;
    }
    run_work_id_.store(work_id);
}

int DischargerDsgChg::StartDischarge(uint8_t kind) {
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.dsg_stop_reason = STOP_REASON_NEVER;
    }
    int result = DischargeStartOfflineCheck(0);
    float v = 0.0f;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        v = discharge_voltage_now();
    }
    DischargerBase* driver = configured_dsg_driver();
    result = DischargeStartConditionCheck(result, v, driver);
    if (result != 0) return result;

    LOG_INFO("StartDischarge: 开始放电：开风扇---");
    core.fan_stop_timer.cancel();
    RecordFanStopTiming(0);
    core.control_fan_switch(1);
    LOG_INFO("StartDischarge: 开始放电：开通道---");
    core.control_contactor_switch(1);
    if (core.relay_driver) core.relay_driver->relay_set(core.relay_dsg_index, 0);

    const float max_v = core.device_start_max_group_voltage;
    switch (core.discharge_mode_type) {
        case 0:
            result = driver->discharger_start_cc(core.discharge_current, v, max_v);
            break;
        case 1:
            result = driver->discharger_start_cr(core.discharge_resistor, v, max_v);
            if (result == 0)
                core.discharge_current = static_cast<uint16_t>(static_cast<uint32_t>(v / core.discharge_resistor));
            break;
        default:
            result = driver->discharger_start_cp(core.discharge_power, v, max_v);
            if (result == 0)
                core.discharge_current =
                    static_cast<uint16_t>(static_cast<uint32_t>(core.discharge_power * 1000.0f / v));
            break;
    }
    if (result != 0) {
        core.control_fan_switch(0);
        core.control_contactor_switch(0);
        core.control_air_switch_power_off();
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.dsg_start_status = 256;
        return result;
    }
    // A refused start arms no current update (nothing would be running to correct).
    if (core.discharge_mode_type == 1 || core.discharge_mode_type == 2) arm_realtime_current_timer();

    LOG_INFO("StartDischarge: 开始放电：下发开机成功---");
    core.reset_capacity_integral();
    core.run_start_time = core.mono_clock();
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        if (kind == 1) {
            work_data.dsg_saved_capacity = 0.0f;
            work_data.dsg_saved_time = 0;
            for (int k = 0; k < core.discharge_module_num && k < CORE_DSG_UNITS; ++k)
                work_data.dsg_module_capacity[k] = 0.0f;
            work_data.dsg_run_capacity = 0.0f;
            work_data.dsg_run_time = 0;
            work_data.dsg_start_status = 0;
        } else if (kind == 3) {
            if (core.dsg_total_capacity > 0.0f || core.dsg_total_time != 0) {
                work_data.dsg_saved_capacity = core.dsg_total_capacity;
                work_data.dsg_saved_time = static_cast<uint32_t>(core.dsg_total_time);
            }
        }
    }
    const uint8_t tmp = static_cast<uint8_t>(core.discharge_tmp_index & 0xFF);
    if (kind == 1) {
        core.HistoryStartHeader(0, tmp, core.discharge_current);
    } else {
        // A continue after a pause writes on into the record of the paused run.
        if (kind == 2 && run_work_id_.load() != 0 && manage_get_continue_test_id() == 0) {
            wm_services::TestRecord last;
            if (wm_services::record_last(last) && last.work_id != run_work_id_.load())
                manage_set_continue_test_id(run_work_id_.load());
        }
        core.HistorySettingHeader(0, tmp, core.discharge_current);
    }
    remember_work_id();
    return 0;
}

int DischargerDsgChg::StartCharge(uint8_t kind) {
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.chg_stop_reason = STOP_REASON_NEVER;
    }
    if (kind < 1 || kind > 5) {
        LOG_WARN("StartCharge: invalid param:%d", kind);
        return 3;
    }
    int result = 0;
    uint32_t mask = GetDeviceOfflineMask();
    if (core.charge_battery_check_switch == 1 && (mask & (1u << 3))) {
        LOG_WARN("未使能单体电池检测，忽略单体模块离线...");
        mask &= ~(1u << 3);
    }
    if (mask != 0) {
        const int code = LegacyReasonFromOfflineMask(mask);
        const std::string detail = std::string("通讯错误:") + chg_offline_detail(code);
        LOG_ERROR("启动充电检测到设备离线 MASK:0x%08X CODE:%d", mask, code);
        if (core.device_io) core.device_io->ReportDeviceEvent(chg_data_id[0], "启动充电失败", detail);
        result = 14;
    }
    float v = 0.0f;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        v = charge_voltage_now();
    }
    std::ostringstream buffer;
    auto refuse = [&](int code) {
        if (core.device_io) core.device_io->ReportDeviceEvent(chg_data_id[0], "启动充电失败", buffer.str());
        result = code;
    };
    if (result == 0 && v < core.device_start_min_group_voltage) {
        // Reported, yet the charge goes on: a low string is what a charge is for.
        buffer << "当前电压:" << v << "低于额定值：" << core.device_start_min_group_voltage;
        if (core.device_io) core.device_io->ReportDeviceEvent(chg_data_id[0], "启动充电失败", buffer.str());
    }
    if (result == 0 && v > core.device_start_max_group_voltage) {
        buffer << "当前电压:" << v << "高于最大电压：" << core.device_start_max_group_voltage;
        refuse(5);
    }
    if (result == 0 && core.charge_current > core.charge_start_max_group_current) {
        buffer << "充电电流:" << core.charge_current << "高于最大电流：" << core.charge_start_max_group_current;
        refuse(6);
    }
    float temperature = 0.0f, humidity = 0.0f;
    if (!core.board_sensor || !core.board_sensor(temperature, humidity)) temperature = 0.0f;
    if (result == 0 && core.temperature_threshold <= temperature) {
        buffer << "当前温度：" << temperature << " 高于保护值:" << core.temperature_threshold;
        refuse(7);
    }
    // A start with no charger driver is refused before anything is switched.
    if (result == 0 && !core.charger_driver) {
        LOG_ERROR("StartCharge: no charger driver");
        buffer << "未配置充电模块";
        refuse(1);
    }
    if (result != 0) {
        LOG_WARN("StartCharge: param check failed code:%d", result);
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.chg_start_status = 256;
        return result;
    }

    LOG_INFO("StartCharge:开始充电：关放电机接触器---");
    core.control_contactor_switch(0);
    LOG_INFO("StartCharge:开始充电：充电机接触器---");
    core.control_chg_switch(1);
    LOG_INFO("StartCharge:开始充电：空开恢复---");
    if (core.relay_driver) core.relay_driver->relay_set(core.relay_dsg_index, 0);

    ChargerBase* charger = core.charger_driver.get();
    auto clear_totals = [&] {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.chg_saved_capacity = 0.0f;
        work_data.chg_saved_time = 0;
        for (int k = 0; k < core.charge_module_num && k < 10; ++k) work_data.chg_module_capacity[k] = 0.0f;
        work_data.chg_run_capacity = 0.0f;
        work_data.chg_run_time = 0;
        work_data.chg_start_status = 0;
    };
    if (kind == 4) {
        if (core.integral_running) core.update_capacity_integral(core.mono_clock(), true, true);
        result = charger->charge_start_fl(core.charge_current, core.charge_floating_voltage);
        if (result == 0) {
            core.chg_phase = 2;
            LOG_INFO("StartCharge:开始充电：浮充模式成功---");
        } else {
            LOG_ERROR("StartCharge:开始充电：下发浮充失败---");
        }
    } else if (kind == 5) {
        result = charger->charge_start_dc(core.charge_current, core.charge_voltage);
        if (result != 0) {
            LOG_ERROR("StartCharge:开始充电：直流模式失败---");
        } else {
            core.chg_phase = 3;
            LOG_INFO("StartCharge:开始充电：直流模式成功---");
            if (core.device_io) core.device_io->ReportDeviceEvent(chg_data_id[0], "启动DC模式成功", "启动充电成功, 供电中");
            core.run_start_time = core.mono_clock();
            clear_totals();
        }
    } else {
        result = charger->charge_start_eq(core.charge_current, core.charge_voltage);
        if (result != 0) {
            LOG_ERROR("StartCharge:开始充电：下发开机失败---");
            if (core.device_io)
                core.device_io->ReportDeviceEvent(chg_data_id[0], "启动充电失败",
                                                  "启动充电失败, 检查设备连接, 错误码" + std::to_string(result));
        } else {
            LOG_INFO("StartCharge:开始充电：下发开机成功---");
            if (core.device_io) core.device_io->ReportDeviceEvent(chg_data_id[0], "启动充电机", "启动充电成功, 充电中");
            core.run_start_time = core.mono_clock();
            core.chg_trim_voltage = 0.0f;
            if (kind == 1) {
                clear_totals();
            } else if (kind == 3) {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                if (core.chg_total_capacity > 0.0f || core.chg_total_time != 0) {
                    work_data.chg_saved_capacity = core.chg_total_capacity;
                    work_data.chg_saved_time = static_cast<uint32_t>(core.chg_total_time);
                }
            }
            core.chg_phase = 1;
            core.float_check_enabled = 0;
            core.float_timer_armed = 1;
            arm_charge_start_timer();
        }
    }
    if (result != 0) {
        LOG_WARN("StartCharge: failed code:%d", result);
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.chg_start_status = 256;
        return result;
    }
    if (kind == 4) return 0;
    core.reset_capacity_integral();
    if (kind == 5) return 0;
    const uint8_t tmp = static_cast<uint8_t>(core.charge_tmp_index & 0xFF);
    const uint16_t current = static_cast<uint16_t>(static_cast<uint32_t>(core.charge_current));
    if (kind == 1) {
        core.HistoryStartHeader(1, tmp, current);
    } else {
        if (kind == 2 && run_work_id_.load() != 0 && manage_get_continue_test_id() == 0) {
            wm_services::TestRecord last;
            if (wm_services::record_last(last) && last.work_id != run_work_id_.load())
                manage_set_continue_test_id(run_work_id_.load());
        }
        core.HistorySettingHeader(1, tmp, current);
    }
    remember_work_id();
    return 0;
}

void DischargerDsgChg::end_notice(bool charge) {
    uint32_t work_id = run_work_id_.load();
    if (work_id == 0) {
        wm_services::TestRecord last;
        if (wm_services::record_last(last)) work_id = last.work_id;
    }
    int remote_device = 0, remote_station = 0;
    if (gCorvane != nullptr) {
        remote_device = gCorvane->device_id.load();
        remote_station = gCorvane->station_id.load();
    }
    std::ostringstream url;
    url << "/discharge/chgdsg?" << "&work_id=" << work_id << "&device_id=" << remote_device
        << "&station_id=" << remote_station << "&mode=" << (charge ? 1 : 0)
        << "&cycle_over=" << (core.repeat_set == 0 ? 1 : 0);
    if (core.http.Get(url.str(), "") != 0)
        LOG_ERROR(charge ? "停止充电通知网站失败" : "停止放电通知网站失败");
    else
        LOG_INFO(charge ? "停止充电通知网站成功" : "停止放电通知网站成功");
    if (gCorvane != nullptr) {
        gCorvane->device_id.store(0);
        gCorvane->station_id.store(0);
    }
}

int DischargerDsgChg::FinishDischarge(uint8_t reason) {
    LOG_INFO("FinishDischarge:Into FinishDischarge reason code:%d", reason);
    std::unique_lock<std::mutex> finish_lock(core.FinishDischargeMutex, std::try_to_lock);
    if (!finish_lock.owns_lock()) {
        LOG_WARN("FinishDischargeMutex 加锁失败......");
        return 3;
    }
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.dsg_stop_reason = reason;
    }
    core.realtime_current_timer.cancel();

    int stop = 0;
    if (core.discharge_module_type == 1) {
        LOG_DEBUG("high discharge module finish runing");
        if (core.hv_dsg_driver) stop = core.hv_dsg_driver->discharger_finish();
        LOG_DEBUG("high discharge module finish over");
    } else if (core.discharge_module_type == 0) {
        LOG_DEBUG("low discharge module finish runing");
        if (core.lv_dsg_driver) stop = core.lv_dsg_driver->discharger_finish();
        LOG_DEBUG("low discharge module finish over");
    } else {
        LOG_ERROR("FinishDischarge unknown dsg module type:%d", core.discharge_module_type);
    }
    const uint8_t tmp = static_cast<uint8_t>(core.discharge_tmp_index & 0xFF);
    if (stop != 0) {
        LOG_ERROR("FinishDischarge: finish cmd failed RET:%d", stop);
        manage_set_continue_test_id(0);
        core.control_chg_switch(0);
        core.control_air_switch_power_off();
        core.control_contactor_switch(0);
        core.HistoryFinsishHeader(0, tmp, reason);
        FsmSetState(CYC_DSG_FAULT);
        return 8;
    }
    LOG_INFO("FinishDischarge 下发关机命令成功");
    if (reason == STOP_REASON_MANUAL_STOP) {
        LOG_INFO("FinishDischarge 暂停放电");
    } else if (is_condition(reason)) {
        LOG_INFO("FinishDischarge condition met, reason:%d", reason);
    } else {
        LOG_INFO("FinishDischarge hard stop: reason %d", reason);
        core.control_chg_switch(0);
        core.control_air_switch_power_off();
        core.control_contactor_switch(0);
    }

    bool rest_started = false, cycle_done = false;
    if (core.repeat_set != 0 && reason != STOP_REASON_MANUAL_STOP) {
        LOG_DEBUG("FinishDischarge: 循环模式下，非停止结束");
        if (core.operateOrder == 1 || core.operateOrder == 3) {
            ++core.cycle_counter;
            std::lock_guard<std::mutex> lock(core.work_data_mutex());
            work_data.cycle_current = core.cycle_counter;
        }
        if (core.cycle_counter < core.repeat_set) {
            if (core.device_io)
                core.device_io->ReportDeviceEvent(0, "循环 " + std::to_string(core.cycle_counter) + " 自动放电到充电",
                                                  "自动延时保护等待 " + std::to_string(core.transfer_interval) + " 秒");
            core.next_step = 2;
            {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                work_data.cycle_state = CYCLE_STATE_REST;
                work_data.cycle_next_step = 2;
            }
            arm_rest_timer();
            rest_started = true;
        } else {
            core.repeat_set = 0;
            {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                work_data.cycle_state = CYCLE_STATE_NONE;
                work_data.cycle_total = 0;
            }
            core.rest_timer.cancel();
            core.control_chg_switch(0);
            core.control_air_switch_power_off();
            cycle_done = true;
        }
    }
    uint8_t cycle_state = 0;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        cycle_state = work_data.cycle_state;
    }
    if (cycle_state == CYCLE_STATE_PLAIN_DSG || reason == STOP_REASON_MANUAL_EXIT || is_module_loss(reason)) {
        core.repeat_set = 0;
        core.rest_timer.cancel();
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.cycle_total = 0;
        work_data.cycle_state = CYCLE_STATE_NONE;
    }

    end_notice(false);

    if (core.relay_driver && (core.relay_driver->get_relay_value() & 0x0F) == 0) ArmFanStopTimer(alive_);
    if (core.send_reason_to_ui(reason, 0) != 0) LOG_WARN("通知UI失败,终止原因:%d", reason);

    E_CYCLE_RUN_STATE next;
    if (reason == STOP_REASON_MANUAL_STOP)
        next = CYC_DSG_PAUSE;
    else if (reason == STOP_REASON_MANUAL_EXIT)
        next = CYC_STANDBY;
    else if (is_module_loss(reason))
        next = CYC_DSG_FAULT;
    else if (rest_started)
        next = CYC_WAIT;
    else if (cycle_done)
        next = CYC_ALL_DONE;
    else
        next = ClassifyDsgReason(reason);
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        if (next == CYC_WAIT || next == CYC_ALL_DONE) work_data.work_kind = 0;
        LOG_DEBUG("DSG_CHG 当前结束放电，容量和时间累加，:total_discharge_ah:%f discharge_all_ah:%f "
                  "total_discharge_duration:%d discharge_duration:%d",
                  work_data.dsg_saved_capacity, work_data.dsg_run_capacity, work_data.dsg_saved_time,
                  work_data.dsg_run_time);
        work_data.dsg_saved_capacity += work_data.dsg_run_capacity;
        work_data.dsg_saved_time += work_data.dsg_run_time;
        work_data.dsg_run_capacity = 0.0f;
        work_data.dsg_run_time = 0;
    }
    core.HistoryFinsishHeader(0, tmp, reason);
    FsmSetState(next);
    return 0;
}

int DischargerDsgChg::FinishCharge(uint8_t reason) {
    std::unique_lock<std::mutex> finish_lock(core.FinishChargeMutex, std::try_to_lock);
    if (!finish_lock.owns_lock()) {
        LOG_WARN("FinishChargeMutex 加锁失败......");
        return 3;
    }
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.chg_stop_reason = reason;
    }
    int result = 0;
    core.chg_trim_voltage = 0.0f;
    core.charge_start_timer.cancel();

    // With no charger driver nothing runs that could be stopped: the stop counts as done.
    const int stop = core.charger_driver ? core.charger_driver->charge_finish() : 0;
    const uint8_t tmp = static_cast<uint8_t>(core.charge_tmp_index & 0xFF);
    if (stop != 0) {
        LOG_ERROR("FinishCharge: finish cmd failed RET:%d", stop);
        manage_set_continue_test_id(0);
        core.control_chg_switch(0);
        LOG_INFO("模块错误，强制退出充电...");
        core.control_air_switch_power_off();
        core.HistoryFinsishHeader(1, tmp, reason);
        FsmSetState(CYC_CHG_FAULT);
        return 8;
    }
    uint8_t cycle_state = 0;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        cycle_state = work_data.cycle_state;
    }
    if (reason == STOP_REASON_MANUAL_STOP) {
        LOG_INFO("FinishCharge: pause chg success reason = %d", reason);
    } else if (reason == STOP_REASON_MANUAL_EXIT) {
        LOG_INFO("FinishCharge: exit success reason = %d", reason);
        core.control_chg_switch(0);
        core.control_air_switch_power_off();
    } else if (is_module_loss(reason)) {
        // A lost module gives the cycle up: the power path is opened as for an exit.
        LOG_INFO("FinishCharge: other reason = %d", reason);
        core.control_chg_switch(0);
        result = core.control_air_switch_power_off();
        if (result != 0) LOG_WARN("FinishCharge control_air_switch_power_off failed ret:%d", result);
    } else {
        LOG_INFO("FinishCharge: other reason = %d", reason);
        if ((core.repeat_set != 0 && core.cycle_counter >= core.repeat_set) || cycle_state == CYCLE_STATE_PLAIN_CHG) {
            core.control_chg_switch(0);
            result = core.control_air_switch_power_off();
            if (result != 0) LOG_WARN("FinishCharge control_air_switch_power_off failed ret:%d", result);
        }
    }

    bool rest_started = false, cycle_done = false;
    auto complete_cycle = [&] {
        core.repeat_set = 0;
        {
            std::lock_guard<std::mutex> lock(core.work_data_mutex());
            work_data.cycle_total = 0;
            work_data.cycle_state = CYCLE_STATE_NONE;
        }
        core.rest_timer.cancel();
        core.control_chg_switch(0);
        core.control_air_switch_power_off();
        cycle_done = true;
    };
    if (core.repeat_set != 0 && reason != STOP_REASON_MANUAL_STOP) {
        if (core.operateOrder == 2) {
            ++core.cycle_counter;
            std::lock_guard<std::mutex> lock(core.work_data_mutex());
            work_data.cycle_current = core.cycle_counter;
        }
        if (core.cycle_counter < core.repeat_set) {
            int16_t counted = 0;
            {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                counted = work_data.cycle_current;
            }
            if (core.operateOrder == 3 && counted != 0) {
                // The closing charge of a charge, discharge, charge cycle.
                core.next_step = 0;
                complete_cycle();
            } else {
                core.next_step = 1;
                {
                    std::lock_guard<std::mutex> lock(core.work_data_mutex());
                    work_data.cycle_next_step = 1;
                    work_data.cycle_state = CYCLE_STATE_REST;
                }
                arm_rest_timer();
                rest_started = true;
            }
        } else {
            complete_cycle();
        }
    }
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        cycle_state = work_data.cycle_state;
    }
    if (cycle_state == CYCLE_STATE_PLAIN_CHG || reason == STOP_REASON_MANUAL_EXIT || is_module_loss(reason)) {
        core.repeat_set = 0;
        core.rest_timer.cancel();
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.cycle_total = 0;
        work_data.cycle_state = CYCLE_STATE_NONE;
    }

    end_notice(true);

    // No fan-stop delay after a charge phase.
    if (core.send_reason_to_ui(reason, 1) != 0) LOG_WARN("通知UI失败,终止原因:%d", reason);
    core.chg_phase = 0;

    E_CYCLE_RUN_STATE next;
    if (reason == STOP_REASON_MANUAL_STOP)
        next = CYC_CHG_PAUSE;
    else if (reason == STOP_REASON_MANUAL_EXIT)
        next = CYC_STANDBY;
    else if (is_module_loss(reason))
        next = CYC_CHG_FAULT;
    else if (rest_started)
        next = CYC_WAIT;
    else if (cycle_done)
        next = CYC_ALL_DONE;
    else
        next = ClassifyChgReason(reason);
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        if (next == CYC_WAIT || next == CYC_ALL_DONE) work_data.work_kind = 3;
        LOG_DEBUG("DSG_CHG 当前结束充电，容量和时间累加，:total_charge_ah:%f charge_all_ah:%f "
                  "total_charge_duration:%d charge_duration:%d",
                  work_data.chg_saved_capacity, work_data.chg_run_capacity, work_data.chg_saved_time,
                  work_data.chg_run_time);
        work_data.chg_saved_capacity += work_data.chg_run_capacity;
        work_data.chg_saved_time += work_data.chg_run_time;
        work_data.chg_run_capacity = 0.0f;
        work_data.chg_run_time = 0;
    }
    core.HistoryFinsishHeader(1, tmp, reason);
    FsmSetState(next);
    return result == 0 ? 0 : 8;
}

// ====================================================================================================
// Communication supervision

uint32_t DischargerDsgChg::CheckDeviceCommunication() {
    const E_CYCLE_RUN_STATE s = run_state_.load();
    const MonoTime now = core.mono_clock();
    if (static_cast<int>(s) != polled_state) {
        polled_state = static_cast<int>(s);
        if (s == CYC_DSG_RUN || s == CYC_CHG_RUN) state_entry_time = now;
    }
    const bool settled = (s != CYC_DSG_RUN && s != CYC_CHG_RUN) ||
                         std::chrono::duration_cast<std::chrono::seconds>(now - state_entry_time).count() >=
                             kSettlingSeconds;
    const bool charging = s == CYC_CHG_RUN || s == CYC_CHG_PAUSE || s == CYC_CHG_FAULT || s == CYC_CHG_DONE;
    uint32_t mask = 0;
    CheckRelayCommunication(mask, 1);
    CheckGroupCommunication(mask, false, dsg_model != "QNR-DSG" ? 1 : 0);
    CheckBatteryCommunication(mask, true, true, 1);
    CheckDischargerCommunication(mask, true, true, (!charging && settled) ? 1 : 0);
    CheckChargerCommunication(mask, (charging && settled) ? 1 : 0);
    return mask;
}
