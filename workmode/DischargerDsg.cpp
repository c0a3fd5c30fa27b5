#include "workmode/DischargerDsg.h"

#include <ctime>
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

uint64_t thread_cpu_ns() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Adds the processor time since `mark` to `slot` and moves the mark, when timing is on.
struct StepClock {
    bool on;
    uint64_t mark;
    explicit StepClock(bool enabled) : on(enabled), mark(enabled ? thread_cpu_ns() : 0) {}
    void lap(uint64_t& slot) {
        if (!on) return;
        const uint64_t now = thread_cpu_ns();
        slot += now - mark;
        mark = now;
    }
};

// A computed current cut to the whole amperes of the current setting (0 to 65535).
uint16_t whole_amperes(float a) {
    if (!(a > 0.0f)) return 0;
    if (a >= 65535.0f) return 65535;
    return static_cast<uint16_t>(static_cast<uint32_t>(a));
}

constexpr auto kRealtimeCurrentPeriod = std::chrono::seconds(60);

}  // namespace

// ====================================================================================================
// Construction

DischargerDsg::DischargerDsg(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                             std::vector<boost::shared_ptr<device>>& devices)
    : Discharger(std::move(io), ctx, devices), alive_(std::make_shared<std::atomic<bool>>(true)) {
    run_state_.store(DSG_STATE_STANDBY);
    core.work_model = DEVICE_MODEL_DSG;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.device_model = DEVICE_MODEL_DSG;
    }
    min_battery_v_ = &core.min_battery_v;
    StartWorkThread();
}

DischargerDsg::~DischargerDsg() {
    alive_->store(false);
    StopWorkThread();
    core.realtime_current_timer.cancel();
    core.fan_stop_timer.cancel();
}

// ====================================================================================================
// State machine

E_DEVICE_RUN_STATE DischargerDsg::GetDeviceState() {
    switch (run_state_.load()) {
        case DSG_STATE_RUNNING:
            return DSG_RUN;
        case DSG_STATE_PAUSED:
            return DSG_PAUSE;
        case DSG_STATE_FAULT:
            return DSG_FAULT;
        case DSG_STATE_COMPLETED:
            return DSG_DONE;
        default:
            return STANDBY;
    }
}

const char* DischargerDsg::DsgStateName() const {
    switch (run_state_.load()) {
        case DSG_STATE_STANDBY:
            return "待机(STANDBY)";
        case DSG_STATE_RUNNING:
            return "运行(RUNNING)";
        case DSG_STATE_PAUSED:
            return "暂停(PAUSED)";
        case DSG_STATE_FAULT:
            return "故障(FAULT)";
        case DSG_STATE_COMPLETED:
            return "完成(COMPLETED)";
        default:
            return "未知(UNKNOWN)";
    }
}

E_DSG_RUN_STATE DischargerDsg::DsgClassifyReason(uint8_t reason) {
    if (reason == STOP_REASON_MANUAL_EXIT) return DSG_STATE_STANDBY;
    if (reason == STOP_REASON_MANUAL_STOP) return DSG_STATE_PAUSED;
    if (reason == STOP_REASON_TEMPERATURE || (reason >= STOP_REASON_DSG_MODULE && reason <= STOP_REASON_CELL_COMM))
        return DSG_STATE_FAULT;
    return DSG_STATE_COMPLETED;
}

void DischargerDsg::DsgFsmSetState(E_DSG_RUN_STATE state) {
    run_state_.store(state);
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.work_kind = state == DSG_STATE_RUNNING ? 1 : state == DSG_STATE_PAUSED ? 2 : 0;
    }
    LOG_INFO("DSG 状态机 -> %s", DsgStateName());
}

int DischargerDsg::DsgFsmOnEvent(E_DSG_EVENT event, uint8_t reason, uint8_t kind) {
    std::lock_guard<std::mutex> lock(fsm_mutex_);
    int result = 0;
    const E_DSG_RUN_STATE state = run_state_.load();
    auto do_start = [&] {
        result = StartDischarge(kind);
        if (result == 0) DsgFsmSetState(DSG_STATE_RUNNING);
    };
    switch (state) {
        case DSG_STATE_STANDBY:
            if (event == DSG_EV_START) do_start();
            break;
        case DSG_STATE_RUNNING:
            if (event == DSG_EV_STOP)
                result = FinishDischarge(STOP_REASON_MANUAL_STOP);
            else if (event == DSG_EV_EXIT || event == DSG_EV_LIMIT || event == DSG_EV_FAULT)
                result = FinishDischarge(reason);
            break;
        case DSG_STATE_PAUSED:
            if (event == DSG_EV_START)
                do_start();
            else if (event == DSG_EV_STOP)
                result = FinishDischarge(STOP_REASON_MANUAL_STOP);
            else if (event == DSG_EV_EXIT)
                result = FinishDischarge(reason);
            break;
        case DSG_STATE_FAULT:
        case DSG_STATE_COMPLETED:
            if (event == DSG_EV_START)
                do_start();
            else if (event == DSG_EV_EXIT)
                DsgFsmSetState(DSG_STATE_STANDBY);
            break;
        default:
            break;
    }
    return result;
}

// ====================================================================================================
// Work commands

int DischargerDsg::DeviceIoControl(int64_t, int action, const std::string& text) {
    last_command = action;
    switch (action) {
        case STATUS_DISCHARGE_PARAM: {
            const int r = core.DsgParameterSync(text);
            if (BatteryBase* battery = getBatteryDevice()) {
                set_system_param sys;
                std::memset(&sys, 0, sizeof(sys));
                if (!iface_get_system_snapshot(&sys)) iface_db_read_system(&sys);
                battery->battery_init(static_cast<uint16_t>(core.battery_number), static_cast<uint16_t>(sys.bat_num),
                                      static_cast<uint16_t>(sys.bat_unit_num),
                                      static_cast<uint16_t>(sys.single_num_seq), static_cast<uint16_t>(sys.set_band),
                                      static_cast<uint16_t>(sys.set_addr));
            }
            return r;
        }
        case STATUS_DISCHARGE_START: {
            LOG_INFO("STATUS_DISCHARGE_START");
            const int r = core.DsgParameterSync(text);
            // A start while a test runs starts nothing, so the start voltages of that test stay.
            if (run_state_.load() != DSG_STATE_RUNNING) {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                std::memcpy(work_data.cell_start_voltage, work_data.cell_voltage, sizeof(work_data.cell_voltage));
            }
            if (r != 0) return 3;
            return DsgFsmOnEvent(DSG_EV_START, 0, 1);
        }
        case STATUS_DISCHARGE_STOP: {
            LOG_INFO("STATUS_DISCHARGE_STOP");
            const E_DSG_RUN_STATE s = run_state_.load();
            if (s != DSG_STATE_RUNNING && s != DSG_STATE_PAUSED) return 0;
            return DsgFsmOnEvent(DSG_EV_STOP, 0, 1);
        }
        case STATUS_DISCHARGE_CONTINUE: {
            LOG_INFO("STATUS_DISCHARGE_CONTINUE");
            if (core.DsgParameterSync(text) != 0) return 3;
            return DsgFsmOnEvent(DSG_EV_START, 0, 2);
        }
        case STATUS_DISCHARGE_EXIT: {
            LOG_INFO("STATUS_DISCHARGE_EXIT");
            const uint8_t reason = static_cast<uint8_t>(core.ReasonParameterSync(text) & 0xFF);
            return DsgFsmOnEvent(DSG_EV_EXIT, reason, 1);
        }
        case STATUS_DISCHARGE_PROCEED: {
            LOG_INFO("STATUS_DISCHARGE_PROCEED");
            if (core.DsgParameterSync(text) != 0) return 3;
            return DsgFsmOnEvent(DSG_EV_START, 0, 3);
        }
        default:
            LOG_WARN("DeviceIoControl unknow cmd:%d", action);
            return 3;
    }
}

// ====================================================================================================
// Frame intake

int DischargerDsg::SendDeviceData(uint32_t data_id, int kind, int, const uint8_t* data, int length) {
    if (kind != 2 || data_id == 0 || data_id == QBMS_DATA_ID) return 1;
    if (length < 0 || (length > 0 && data == nullptr)) length = 0;
    StepClock clock(step_timing_.load());
    StepTimes lap;

    bool unit_frame = false, board_frame = false, cell_frame = false;
    int unit_result = 0;
    bool is_unit = false;
    for (int i = 0; i < CORE_DSG_UNITS; ++i)
        if (dsg_data_id[i] == data_id) {
            is_unit = true;
            break;
        }
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        if (data_id == relay_data_id) {
            if (core.relay_driver)
                core.relay_driver->relay_get_data(static_cast<uint8_t>(data_id & 0xFF), data, length);
        } else if (is_unit) {
            uint8_t index = 0;
            unit_frame = acquire_discharge_data(data_id, data, length, index, unit_result) != 0;
        } else if (data_id == group_data_id[0] || data_id == group_data_id[1]) {
            board_frame = acquire_group_data(data_id, data, length) != 0;
        } else if (data_id == core.getBatteryDataId(0)) {
            acquire_battery_data(data, length);
            cell_frame = true;
        }
    }
    clock.lap(lap.decode_ns);

    if (unit_frame || board_frame) {
        process_discharge_data(board_frame ? 0 : unit_result);
        process_group_data();
    }
    if (cell_frame) process_battery_data();
    process_timer_data();
    clock.lap(lap.checks_ns);

    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        const ttime_t now = get_ttime(boost::posix_time::second_clock::local_time());
        std::memcpy(work_data.time_stamp, &now, sizeof(now));
        cache_work_mode_state mode;
        mode.device_state = static_cast<int32_t>(GetDeviceState());
        mode.fan_countdown = GetFanStopRemaining();
        cache_device_save(core.device_io, work_data, mode);
        clock.lap(lap.cache_ns);
        if (core.device_io) core.device_io->PublishDeviceData(QBMS_DATA_ID, QBMS_DATA_SUB_ID, &work_data, QBMS_DATA_LEN, 1);
        clock.lap(lap.publish_ns);
    }
    core.WorkSaveHistory(static_cast<uint16_t>(core.data_save_time), work_data.work_kind);
    clock.lap(lap.history_ns);

    if (clock.on) {
        std::lock_guard<std::mutex> lock(step_mutex_);
        ++step_times_.frames;
        step_times_.decode_ns += lap.decode_ns;
        step_times_.checks_ns += lap.checks_ns;
        step_times_.cache_ns += lap.cache_ns;
        step_times_.publish_ns += lap.publish_ns;
        step_times_.history_ns += lap.history_ns;
    }
    return 1;
}

DischargerDsg::StepTimes DischargerDsg::step_times() const {
    std::lock_guard<std::mutex> lock(step_mutex_);
    return step_times_;
}

// ====================================================================================================
// Decoders (called with the block lock held)

float DischargerDsg::discharge_voltage_now() { return core.selected_voltage(0); }

float DischargerDsg::discharge_current_now() { return core.selected_current(0); }

DischargerBase* DischargerDsg::configured_driver() { return core.configured_dsg_driver(); }

void DischargerDsg::stamp_time() { core.stamp_block_time(); }

int DischargerDsg::acquire_group_data(uint32_t data_id, const uint8_t* data, int length) {
    return DecodeGroupBoards(data_id, data, length);
}

int DischargerDsg::acquire_discharge_data(uint32_t data_id, const uint8_t* data, int length, uint8_t& index,
                                          int& result) {
    index = 0;
    result = 0;
    const uint8_t type = core.discharge_module_type;
    if (type == 1 && !core.hv_dsg_driver) return 0;
    if (type == 0 && !core.lv_dsg_driver) return 0;
    // Every unit's frame is decoded into that unit's own slot; only the units in use of the configured
    // voltage class count as frames of the test (and none lands in another unit's slot).
    int slot = -1;
    const int decoded = core.dsg_get_data(data_id, data, length, slot);
    if (type == 0 || type == 1) {
        const int base = type == 1 ? CORE_HV_DSG_BASE : 0;
        const int registered = type == 1 ? hv_dsg_unit_count : lv_dsg_unit_count;
        int in_use = core.discharge_module_num > 0 ? core.discharge_module_num : registered;
        if (in_use > CORE_HV_DSG_BASE) in_use = CORE_HV_DSG_BASE;
        if (slot < base || slot >= base + in_use) {
            stamp_time();
            return 0;
        }
        index = static_cast<uint8_t>(slot - base);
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
        work_data.current_channel[5] = calibrate_with_set(CAL_SET_HV_DSG_CURRENT, hv_sum);
        work_data.voltage_channel[5] = work_data.dsg_module_voltage[10];
        work_data.voltage_channel[6] = work_data.dsg_module_voltage[11];
    } else {
        LOG_ERROR("DISCHARGER 配置错误，放电模块:%d 模块类型错误 非 0 1", type);
    }
    return 1;
}

int DischargerDsg::acquire_battery_data(const uint8_t* data, int length) {
    const uint16_t n = core.getTotalBatteryNumber();
    if (n > CORE_MAX_CELLS) {
        LOG_ERROR("acquire_battery_data: total_bat_num:%d is error ...", n);
    } else {
        BatteryBase* battery = getBatteryDevice();
        if (battery != nullptr && battery->battery_get_data(0, data, length) < 0) LOG_WARN("battery_get_data 失败");
        const float limit = *min_battery_v_;
        if (limit > 0.0f && (limit >= 10.0f || core.battery_type == 2))
            for (uint16_t k = 0; k < n; ++k) work_data.cell_voltage[k] *= 10.0f;
    }
    cell_monitor_info_word = static_cast<int16_t>(work_data.cell_monitor_info & 0xFFFF);
    cell_monitor_frequency_word = static_cast<int16_t>(work_data.cell_monitor_frequency & 0xFFFF);
    stamp_time();
    return 0;
}

// ====================================================================================================
// Checks (called without the block lock: this thread is the only writer of the values they read)

void DischargerDsg::raise(E_DSG_EVENT event, uint16_t reason) {
    DsgFsmOnEvent(event, static_cast<uint8_t>(reason & 0xFF), 1);
}

void DischargerDsg::process_group_data() {
    if (run_state_.load() != DSG_STATE_RUNNING) return;
    bool stop = false;
    uint16_t reason = STOP_REASON_NONE;
    const float v = discharge_voltage_now();
    const float i = discharge_current_now();
    if (v < core.discharge_voltage) {
        std::ostringstream s;
        s << "当前电压:" << v << " 低于预放电压:" << core.discharge_voltage;
        core.ReportStopEvent(s.str(), false);
        LOG_INFO("自动停止放电, 当前电压:%f, 低于预放电压:%d", v, core.discharge_voltage);
        stop = true, reason = STOP_REASON_GROUP_VOLTAGE_LOW;
    }
    if (v >= core.device_voltage_protect) {
        std::ostringstream s;
        s << "当前电压:" << v << " 高于保护值:" << core.device_voltage_protect;
        core.ReportStopEvent(s.str(), false);
        LOG_INFO("自动停止放电, 当前电压:%f, 高于保护值:%d", v, core.device_voltage_protect);
        stop = true, reason = STOP_REASON_OVER_VOLTAGE;
    }
    if (i >= core.device_current_protect) {
        std::ostringstream s;
        s << "当前电流:" << i << " 高于放电保护值:" << core.device_current_protect;
        core.ReportStopEvent(s.str(), false);
        LOG_INFO("自动停止放电, 当前电流:%f, 高于保护值:%d", i, core.device_current_protect);
        stop = true, reason = STOP_REASON_OVER_CURRENT;
    }
    // The text names the limit the power is compared with.
    const float power_limit = core.device_start_max_group_voltage * core.discharge_start_max_group_current;
    if (i * v >= power_limit) {
        std::ostringstream s;
        s << "当前功率:" << i * v << " 高于设置值:" << power_limit;
        core.ReportStopEvent(s.str(), false);
        LOG_INFO("自动停止放电, 当前功率:%f, 高于设置值:%f", i * v, power_limit);
        stop = true, reason = STOP_REASON_POWER;
    }
    if (stop) raise(DSG_EV_LIMIT, reason);
}

void DischargerDsg::process_discharge_data(int result) {
    bool stop = false;
    uint16_t reason = STOP_REASON_NONE;
    const bool running = run_state_.load() == DSG_STATE_RUNNING;
    if (result != 0 && running && dsg_model == "QNR-DSG") {
        std::ostringstream s;
        s << "QNR模块故障：" << result << QnrFaultText(result);
        core.ReportStopEvent(s.str(), false);
        LOG_ERROR("QNRChargerDSG：设备内部错误,错误码:%08x", static_cast<unsigned>(result));
        stop = true, reason = STOP_REASON_DSG_MODULE;
    }
    if (running) {
        const uint32_t t = work_data.dsg_saved_time + work_data.dsg_run_time;
        const float i = discharge_current_now();
        const float set = core.discharge_current;
        if (t >= 600 && (i <= set - 0.2f * set || i >= set + 0.2f * set)) {
            std::ostringstream s;
            s << "放10分钟:" << t / 60 << " 放电电流:" << i << " 高于或低于设置值:" << core.discharge_current
              << "A的20%上下限";
            core.ReportStopEvent(s.str(), false);
            LOG_INFO("自动停止放电, 放电10分钟:%d, 放电电流:%f, 高于或低于设置值:%dA的20%% 上下限", t / 60, i,
                     core.discharge_current);
            stop = true, reason = STOP_REASON_MANUAL_EXIT;
        }
    }
    if (!stop) return;
    const E_DSG_EVENT ev =
        DsgClassifyReason(static_cast<uint8_t>(reason)) == DSG_STATE_FAULT ? DSG_EV_FAULT : DSG_EV_LIMIT;
    raise(ev, reason);
}

void DischargerDsg::process_battery_data() {
    if (run_state_.load() != DSG_STATE_RUNNING) return;
    uint16_t n = core.getTotalBatteryNumber();
    if (n > CORE_MAX_CELLS) n = CORE_MAX_CELLS;
    float lo = work_data.cell_voltage[0], hi = work_data.cell_voltage[0];
    uint16_t low = 0;
    const float limit = core.min_battery_v;
    for (uint16_t k = 0; k < n; ++k) {
        const float v = work_data.cell_voltage[k];
        if (v < lo)
            lo = v;
        else if (v > hi)
            hi = v;
        if (v <= limit) {
            ++low;
            LOG_WARN("dsg batt %d voltage:%f below setting:%f", k, v, limit);
        }
    }
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.cell_min_voltage = lo;
        work_data.cell_max_voltage = hi;
        work_data.cell_voltage_diff = hi - lo;
        work_data.cell_low_count = low;
    }
    if (core.discharge_battery_check_switch != 0) return;
    if (hi - lo > core.discharge_battery_voltage_diff)
        LOG_WARN("dsg min voltage diff:%f, exceeds setting:%f", hi - lo, core.discharge_battery_voltage_diff);
    if (static_cast<int32_t>(low) >= core.discharge_battery_number) {
        std::ostringstream s;
        s << "共 " << low << "节单体电压低于设置单体下限 " << core.discharge_battery_number;
        core.ReportStopEvent(s.str(), false);
        raise(DSG_EV_LIMIT, STOP_REASON_CELL_LOW);
    }
}

void DischargerDsg::process_timer_data() {
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        stamp_time();
    }
    if (run_state_.load() != DSG_STATE_RUNNING) return;
    const MonoTime now = core.mono_clock();
    const int64_t run_s = std::chrono::duration_cast<std::chrono::seconds>(now - core.run_start_time).count();
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.dsg_run_time = run_s > 0 ? static_cast<uint32_t>(run_s) : 0u;
    }
    const uint32_t t = work_data.dsg_saved_time + work_data.dsg_run_time;
    core.update_capacity_integral(now, false, false);
    if (core.ShouldLogCurrentCapacity(now, false))
        LOG_DEBUG("时间:%d 秒 电流:%f A放出容量为：%f AH", t, discharge_current_now(), work_data.dsg_run_capacity);
    bool stop = false;
    uint16_t reason = STOP_REASON_NONE;
    if (t / 60 >= static_cast<uint32_t>(core.discharge_duration)) {
        std::ostringstream s;
        s << "已放时间:" << t / 60 << " 高于设置值:" << core.discharge_duration;
        core.ReportStopEvent(s.str(), false);
        LOG_INFO("自动停止放电, 已放时间:%d 分钟, 高于设置值:%d分钟", t / 60, core.discharge_duration);
        stop = true, reason = STOP_REASON_TIME;
    }
    const float capacity = work_data.dsg_run_capacity;
    if (capacity >= core.discharge_capacity) {
        std::ostringstream s;
        s << "当前容量:" << capacity << " 高于设置值:" << core.discharge_capacity;
        core.ReportStopEvent(s.str(), false);
        LOG_INFO("自动停止放电, 当前容量:%f, 高于设置值:%f", capacity, core.discharge_capacity);
        stop = true, reason = STOP_REASON_CAPACITY;
    }
    if (stop) raise(DSG_EV_LIMIT, reason);
}

// ====================================================================================================
// Realtime current of constant-resistance and constant-power discharge

void DischargerDsg::arm_realtime_current_timer() {
    core.realtime_current_timer.expires_after(kRealtimeCurrentPeriod);
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    core.realtime_current_timer.async_wait([this, alive](const boost::system::error_code& ec) {
        const auto token = alive.lock();
        if (!token || !token->load()) return;
        CalculateRealtimeCurrent(ec);
    });
}

void DischargerDsg::CalculateRealtimeCurrent(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) {
        LOG_INFO("终止定时任务 CalculateRealtimeCurrent error == boost::asio::error::operation_aborted");
        return;
    }
    const float v = discharge_voltage_now();
    const float real_i = discharge_current_now();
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
    DischargerBase* driver = configured_driver();
    if (core.discharge_module_type > 1) {
        LOG_ERROR("CalculateRealtimeCurrent unknown dsg module type:%d", core.discharge_module_type);
    } else if (driver == nullptr) {
        LOG_ERROR("CalculateRealtimeCurrent: no driver for dsg module type:%d", core.discharge_module_type);
    } else if (driver->discharger_set_current(target, v) != 0) {
        LOG_WARN("定时任务：设置电流失败....");
    }
    arm_realtime_current_timer();
}

// ====================================================================================================
// Start and finish

int DischargerDsg::StartDischarge(uint8_t kind) {
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.dsg_stop_reason = STOP_REASON_NEVER;
    }
    LOG_INFO("start_or_continue:%d", kind);
    int result = DischargeStartOfflineCheck(0);
    const float v = discharge_voltage_now();
    DischargerBase* driver = configured_driver();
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
            if (result == 0) core.discharge_current = whole_amperes(v / core.discharge_resistor);
            break;
        default:
            result = driver->discharger_start_cp(core.discharge_power, v, max_v);
            if (result == 0) core.discharge_current = whole_amperes(core.discharge_power * 1000.0f / v);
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
    // The current update runs only for a started constant-resistance or constant-power test.
    if (core.discharge_mode_type == 1 || core.discharge_mode_type == 2) arm_realtime_current_timer();

    LOG_INFO("StartDischarge: 开始放电：下发开机成功---");
    core.run_start_time = core.mono_clock();
    core.reset_capacity_integral();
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
        // A continue after a pause writes on into the record of the paused run (the pause closed the
        // continued-test id of a resumed record).
        if (kind == 2 && run_work_id_.load() != 0 && manage_get_continue_test_id() == 0) {
            wm_services::TestRecord last;
            if (wm_services::record_last(last) && last.work_id != run_work_id_.load())
                manage_set_continue_test_id(run_work_id_.load());
        }
        core.HistorySettingHeader(0, tmp, core.discharge_current);
    }
    uint32_t work_id = manage_get_continue_test_id();
    if (work_id == 0) {
        wm_services::TestRecord last;
        if (wm_services::record_last(last)) work_id = last.work_id;
    }
    run_work_id_.store(work_id);
    return 0;
}

int DischargerDsg::FinishDischarge(uint8_t reason) {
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
    if (core.integral_running) {
        core.update_capacity_integral(core.mono_clock(), true, false);
    }
    core.realtime_current_timer.cancel();

    int stop = 0;
    if (core.discharge_module_type == 0 || core.discharge_module_type == 1) {
        DischargerBase* driver = configured_driver();
        stop = driver != nullptr ? driver->discharger_finish() : 0;
        if (driver == nullptr) LOG_ERROR("FinishDischarge: no driver for dsg module type:%d", core.discharge_module_type);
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
        DsgFsmSetState(DsgClassifyReason(reason));
        return 8;
    }
    if (reason == STOP_REASON_MANUAL_STOP) {
        LOG_INFO("FinishDischarge 暂停放电");
    } else {
        LOG_INFO("FinishDischarge hard stop: reason %d", reason);
        core.control_chg_switch(0);
        core.control_air_switch_power_off();
        core.control_contactor_switch(0);
    }

    // The notice names the record this run wrote into (the continued one after a resume).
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
        << "&station_id=" << remote_station << "&mode=" << 0 << "&cycle_over=" << (core.repeat_set == 0 ? 1 : 0);
    if (core.http.Get(url.str(), "") != 0)
        LOG_ERROR("停止放电通知网站失败");
    else
        LOG_INFO("停止放电通知网站成功");
    if (gCorvane != nullptr) {
        gCorvane->device_id.store(0);
        gCorvane->station_id.store(0);
    }

    if (core.relay_driver && (core.relay_driver->get_relay_value() & 0x0F) == 0) ArmFanStopTimer(alive_);
    if (core.send_reason_to_ui(reason, 0) != 0) LOG_WARN("通知UI失败,终止原因:%d", reason);

    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        LOG_DEBUG("DSG 当前结束放电，容量和时间累加，:total_discharge_ah:%f discharge_all_ah:%f "
                  "total_discharge_duration:%d discharge_duration:%d",
                  work_data.dsg_saved_capacity, work_data.dsg_run_capacity, work_data.dsg_saved_time,
                  work_data.dsg_run_time);
    }
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.dsg_saved_capacity += work_data.dsg_run_capacity;
        work_data.dsg_saved_time += work_data.dsg_run_time;
        work_data.dsg_run_capacity = 0.0f;
        work_data.dsg_run_time = 0;
    }
    core.HistoryFinsishHeader(0, tmp, reason);
    DsgFsmSetState(DsgClassifyReason(reason));
    LOG_INFO("FinishDischarge 关机成功");
    return 0;
}

// ====================================================================================================
// Communication supervision

uint32_t DischargerDsg::CheckDeviceCommunication() {
    uint32_t mask = 0;
    CheckRelayCommunication(mask, 1);
    CheckGroupCommunication(mask, false, dsg_model != "QNR-DSG" ? 1 : 0);
    CheckBatteryCommunication(mask, true, false, 1);
    CheckDischargerCommunication(mask, true, true, 1);
    CheckChargerCommunication(mask, 0);
    return mask;
}
