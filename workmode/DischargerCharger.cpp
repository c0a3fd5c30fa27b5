#include "workmode/DischargerCharger.h"

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <boost/asio/error.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "app/app_manage_continue.h"
#include "controller/Corvane.h"
#include "ground/cc_log.h"
#include "controller/iface_db.h"
#include "get_ttime.h"
#include "services/StatusCache.h"
#include "workmode/WorkModeServices.h"
#include "workmode/cal_kb_data.h"

namespace {

// Text of the module kind that a lost module's stop reason names, for the start refusal.
const char* offline_detail(int code) {
    switch (code) {
        case STOP_REASON_DSG_MODULE:
            return "放电模块通讯错误";
        case STOP_REASON_CHG_MODULE:
            return "充电模块通讯错误";
        case STOP_REASON_GROUP_MODULE:
            return "电压模块通讯错误";
        case STOP_REASON_RELAY_MODULE:
            return "继电器模块通讯错误";
        case STOP_REASON_CELL_COMM:
            return "无线电池模块通讯错误";
        default:
            return "";
    }
}

constexpr uint32_t kCellBit = 1u << 3;

// The check period of the float transfer: 60 s, or a shorter one from the environment for bench and
// simulation runs (100 ms to 60 s; anything else keeps 60 s).
std::chrono::milliseconds configured_check_period() {
    const std::chrono::milliseconds standard = std::chrono::seconds(60);
    const char* text = std::getenv("CORVANE_CHG_CHECK_PERIOD_MS");
    if (text == nullptr || *text == '\0') return standard;
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    if (end == nullptr || *end != '\0' || ms < 100 || ms > 60000) {
        LOG_WARN("CORVANE_CHG_CHECK_PERIOD_MS:%s is not 100-60000, the check period stays 60 s", text);
        return standard;
    }
    LOG_INFO("均浮充检测周期: %ld ms", ms);
    return std::chrono::milliseconds(ms);
}

}  // namespace

// ====================================================================================================
// Construction

DischargerCharger::DischargerCharger(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                                     std::vector<boost::shared_ptr<device>>& devices)
    : Discharger(std::move(io), ctx, devices),
      max_battery_v(core.max_battery_v),
      check_period_(configured_check_period()),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
    chg_state_.store(CHG_STATE_STANDBY);
    std::memset(chg_frame_seen, 0, sizeof(chg_frame_seen));
    core.work_model = DEVICE_MODEL_CHG;
    core.device_model = DEVICE_MODEL_CHG;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.device_model = DEVICE_MODEL_CHG;
        work_data.work_kind = 3;
    }
    StartWorkThread();
}

DischargerCharger::~DischargerCharger() {
    alive_->store(false);
    StopWorkThread();
    core.charge_start_timer.cancel();
    core.fan_stop_timer.cancel();
}

// ====================================================================================================
// State machine

E_DEVICE_RUN_STATE DischargerCharger::GetDeviceState() {
    switch (chg_state_.load()) {
        case CHG_STATE_RUNNING:
            return CHG_RUN;
        case CHG_STATE_PAUSED:
            return CHG_PAUSE;
        case CHG_STATE_FAULT:
            return CHG_FAULT;
        case CHG_STATE_COMPLETED:
            return CHG_DONE;
        default:
            return STANDBY;
    }
}

const char* DischargerCharger::ChgStateName() const {
    switch (chg_state_.load()) {
        case CHG_STATE_STANDBY:
            return "待机(STANDBY)";
        case CHG_STATE_RUNNING:
            return "运行(RUNNING)";
        case CHG_STATE_PAUSED:
            return "暂停(PAUSED)";
        case CHG_STATE_FAULT:
            return "故障(FAULT)";
        case CHG_STATE_COMPLETED:
            return "完成(COMPLETED)";
        default:
            return "未知(UNKNOWN)";
    }
}

E_CHG_RUN_STATE DischargerCharger::ChgClassifyReason(uint8_t reason) {
    if (reason == STOP_REASON_MANUAL_EXIT) return CHG_STATE_STANDBY;
    if (reason == STOP_REASON_MANUAL_STOP) return CHG_STATE_PAUSED;
    if (reason == STOP_REASON_TEMPERATURE || (reason >= STOP_REASON_DSG_MODULE && reason <= STOP_REASON_CELL_COMM))
        return CHG_STATE_FAULT;
    return CHG_STATE_COMPLETED;
}

void DischargerCharger::ChgFsmSetState(E_CHG_RUN_STATE state) {
    chg_state_.store(state);
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.work_kind = state == CHG_STATE_RUNNING ? 4 : state == CHG_STATE_PAUSED ? 5 : 3;
    }
    LOG_INFO("CHG 状态机 -> %s", ChgStateName());
}

int DischargerCharger::ChgFsmOnEvent(E_CHG_EVENT event, uint8_t reason, uint8_t kind) {
    std::lock_guard<std::mutex> lock(chg_fsm_mutex);
    fsm_owner_.store(std::this_thread::get_id());
    int result = 0;
    const E_CHG_RUN_STATE state = chg_state_.load();
    auto do_start = [&] {
        result = StartCharge(kind);
        if (result == 0) ChgFsmSetState(CHG_STATE_RUNNING);
    };
    switch (state) {
        case CHG_STATE_STANDBY:
            if (event == CHG_EV_START) do_start();
            break;
        case CHG_STATE_RUNNING:
            if (event == CHG_EV_STOP)
                result = FinishCharge(STOP_REASON_MANUAL_STOP);
            else if (event == CHG_EV_EXIT || event == CHG_EV_LIMIT || event == CHG_EV_FAULT)
                result = FinishCharge(reason);
            break;
        case CHG_STATE_PAUSED:
            if (event == CHG_EV_START)
                do_start();
            else if (event == CHG_EV_STOP)
                result = FinishCharge(STOP_REASON_MANUAL_STOP);
            else if (event == CHG_EV_EXIT)
                result = FinishCharge(reason);
            break;
        case CHG_STATE_FAULT:
        case CHG_STATE_COMPLETED:
            if (event == CHG_EV_START)
                do_start();
            else if (event == CHG_EV_EXIT)
                ChgFsmSetState(CHG_STATE_STANDBY);
            break;
        default:
            break;
    }
    fsm_owner_.store(std::thread::id());
    return result;
}

// ====================================================================================================
// Work commands

int DischargerCharger::DeviceIoControl(int64_t, int action, const std::string& text) {
    last_command = action;
    switch (action) {
        case 10: {  // STATUS_CHARGE_PARAM
            const int r = core.ChgParameterSync(text);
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
        case 11: {  // STATUS_CHARGE_START
            LOG_INFO("STATUS_CHARGE_START");
            // A start while a charge runs starts nothing, so the start voltages of that charge stay.
            if (chg_state_.load() != CHG_STATE_RUNNING) {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                std::memcpy(work_data.cell_start_voltage, work_data.cell_voltage, sizeof(work_data.cell_voltage));
            }
            if (core.ChgParameterSync(text) != 0) return 3;
            return ChgFsmOnEvent(CHG_EV_START, 0, core.charge_work_mode == 1 ? CHG_START_DC : CHG_START_NEW);
        }
        case 12: {  // STATUS_CHARGE_STOP
            LOG_INFO("STATUS_CHARGE_STOP");
            const E_CHG_RUN_STATE s = chg_state_.load();
            if (s != CHG_STATE_RUNNING && s != CHG_STATE_PAUSED) return 0;
            return ChgFsmOnEvent(CHG_EV_STOP, 0, 1);
        }
        case 13: {  // STATUS_CHARGE_CONTINUE
            LOG_INFO("STATUS_CHARGE_CONTINUE");
            if (core.ChgParameterSync(text) != 0) return 3;
            return ChgFsmOnEvent(CHG_EV_START, 0, CHG_START_CONTINUE);
        }
        case 14: {  // STATUS_CHARGE_EXIT
            LOG_INFO("STATUS_CHARGE_EXIT");
            const uint8_t reason = static_cast<uint8_t>(core.ReasonParameterSync(text) & 0xFF);
            return ChgFsmOnEvent(CHG_EV_EXIT, reason, 1);
        }
        case 15: {  // STATUS_CHARGE_PROCEED
            LOG_INFO("STATUS_CHARGE_PROCEED");
            if (core.ChgParameterSync(text) != 0) return 3;
            return ChgFsmOnEvent(CHG_EV_START, 0, CHG_START_PROCEED);
        }
        default:
            LOG_WARN("DeviceIoControl unknow cmd:%d", action);
            return 3;
    }
}

// ====================================================================================================
// Frame intake

int DischargerCharger::SendDeviceData(uint32_t data_id, int kind, int, const uint8_t* data, int length) {
    if (kind != 2 || data_id == 0 || data_id == QBMS_DATA_ID) return 1;
    if (length < 0 || (length > 0 && data == nullptr)) length = 0;

    bool is_charger = false;
    for (int i = 0; i < CORE_CHARGERS; ++i)
        if (chg_data_id[i] == data_id) is_charger = true;

    bool decoded = false, cell_frame = false;
    uint8_t index = 0;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        if (data_id == relay_data_id) {
            if (core.relay_driver)
                core.relay_driver->relay_get_data(static_cast<uint8_t>(data_id & 0xFF), data, length);
        } else if (is_charger) {
            decoded = acquire_charge_data(data_id, data, length, index) != 0;
        } else if (data_id == group_data_id[0] || data_id == group_data_id[1]) {
            decoded = acquire_group_data(data_id, data, length) != 0;
            index = 0;
        } else if (data_id == core.getBatteryDataId(0)) {
            acquire_battery_data(data, length);
            cell_frame = true;
        }
    }

    if (decoded) {
        process_charge_data(index);
        process_group_data();
    }
    if (cell_frame) process_battery_data();
    process_timer_data();

    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        stamp_time();
        cache_device_save(core.device_io, work_data, CacheModeState());
        if (core.device_io)
            core.device_io->PublishDeviceData(QBMS_DATA_ID, QBMS_DATA_SUB_ID, &work_data, QBMS_DATA_LEN, 1);
    }
    core.WorkSaveHistory(static_cast<uint16_t>(core.data_save_time), work_data.work_kind);
    return 1;
}

// ====================================================================================================
// Decoders (called with the block lock held)

float DischargerCharger::charge_voltage_now() { return core.selected_voltage(1); }

float DischargerCharger::charge_current_now() { return core.selected_current(1); }

int DischargerCharger::chargers_in_use() const { return core.bounded_charge_module_num(); }

void DischargerCharger::stamp_time() { core.stamp_block_time(); }

int DischargerCharger::acquire_group_data(uint32_t data_id, const uint8_t* data, int length) {
    GroupData reading;
    if (!acquireGroupProtocolData(data_id, data, length, reading)) return 0;
    // Both boards report their string on the first voltage/current pair of the reading.
    if (reading.index == 0 || reading.index == 1) {
        const int b = reading.index;
        const float v = calibrate_with_set(b == 0 ? CAL_SET_BOARD1_VOLTAGE : CAL_SET_BOARD2_VOLTAGE,
                                           applyGroupRatio(reading.voltage1, group_param1[b]));
        const float i = calibrate_with_set(b == 0 ? CAL_SET_BOARD1_CURRENT : CAL_SET_BOARD2_CURRENT,
                                           applyGroupRatio(reading.current1, group_param2[b]));
        work_data.group_voltage[b] = v;
        work_data.voltage_channel[b + 1] = v;
        work_data.group_current[b] = i;
        work_data.current_channel[b + 1] = i;
    }
    return 1;
}

void DischargerCharger::process_group_data() {
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    stamp_time();
}

void DischargerCharger::acquire_battery_data(const uint8_t* data, int length) {
    const uint16_t total = getTotalBatteryNumber();
    if (total > CORE_MAX_CELLS) {
        LOG_ERROR("acquire_battery_data: total_bat_num:%d is error ...", total);
    } else if (BatteryBase* battery = getBatteryDevice()) {
        if (battery->battery_get_data(0, data, length) < 0) LOG_WARN("battery_get_data 失败");
        if (max_battery_v > 0.0f && (max_battery_v >= 10.0f || core.battery_type == 2))
            for (uint16_t k = 0; k < total; ++k) work_data.cell_voltage[k] *= 10.0f;
    }
    cell_monitor_info_word = static_cast<int16_t>(work_data.cell_monitor_info & 0xFFFF);
    cell_monitor_frequency_word = static_cast<int16_t>(work_data.cell_monitor_frequency & 0xFFFF);
    stamp_time();
}

int DischargerCharger::acquire_charge_data(uint32_t data_id, const uint8_t* data, int length, uint8_t& index) {
    index = 0;
    const int n = chargers_in_use();
    int found = -1;
    for (int i = 0; i < n; ++i)
        if (chg_data_id[i] == data_id) {
            chg_frame_seen[i] = 1;
            found = i;
        }
    if (!core.charger_driver) return 0;
    // A charger that is not among those in use is not decoded: its values would land in another
    // charger's slot (slot 0 carries the charge voltage).
    if (found < 0) return 0;
    index = static_cast<uint8_t>(found);
    core.charger_driver->charge_get_data(index, data, length);

    int seen = 0;
    for (int i = 0; i < n; ++i) seen += chg_frame_seen[i] ? 1 : 0;
    if (seen == n) {
        work_data.chg_total_capacity = work_data.chg_saved_capacity + work_data.chg_run_capacity;
        std::memset(chg_frame_seen, 0, sizeof(chg_frame_seen));
    }
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += work_data.chg_module_current[i];
    work_data.current_channel[7] = calibrate_with_set(CAL_SET_CHARGER_CURRENT, sum);
    work_data.voltage_channel[7] = calibrate_with_set(CAL_SET_CHARGER_VOLTAGE, work_data.chg_module_voltage[0]);
    work_data.voltage_channel[8] = work_data.chg_module_voltage[1];
    return 1;
}

// ====================================================================================================
// Protection checks (called without the block lock)

void DischargerCharger::report(const char* title, const std::string& text) {
    if (core.device_io) core.device_io->ReportDeviceEvent(chg_data_id[0], title, text);
}

void DischargerCharger::process_charge_data(uint8_t index) {
    const bool running = chg_state_.load() == CHG_STATE_RUNNING;
    float v = 0.0f, i = 0.0f;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        v = charge_voltage_now();
        i = charge_current_now();
    }
    std::ostringstream text;
    bool stop = false;
    uint16_t reason = STOP_REASON_NONE;
    if (running && v >= static_cast<float>(core.device_voltage_protect)) {
        stop = true, reason = STOP_REASON_OVER_VOLTAGE;
        text << "当前电压:" << v << " 高于保护值:" << core.device_voltage_protect;
        core.ReportStopEvent(text.str(), true);
        LOG_INFO("自动停止充电, 当前电压:%f, 高于保护值:%d", v, core.device_voltage_protect);
    }
    if (running && i >= static_cast<float>(core.device_current_protect)) {
        stop = true, reason = STOP_REASON_OVER_CURRENT;
        text << "当前电流:" << i << " 高于充电保护值:" << core.device_current_protect;
        core.ReportStopEvent(text.str(), true);
        LOG_INFO("自动停止充电, 当前电流:%f, 高于充电保护值:%d", i, core.device_current_protect);
    }
    std::string buffer = text.str();
    float_transfer(index, v, i, buffer);
    if (stop) {
        const uint8_t r = static_cast<uint8_t>(reason);
        ChgFsmOnEvent(ChgClassifyReason(r) == CHG_STATE_FAULT ? CHG_EV_FAULT : CHG_EV_LIMIT, r, 1);
    }
}

void DischargerCharger::arm_check_timer() {
    core.charge_start_timer.expires_after(check_period_);
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    core.charge_start_timer.async_wait([this, alive](const boost::system::error_code& ec) {
        const auto token = alive.lock();
        if (!token || !token->load()) return;
        ChgStartFlag(ec);
    });
}

void DischargerCharger::float_transfer(uint8_t index, float v, float i, std::string& text) {
    if (!core.float_check_enabled) return;
    const double transfer = static_cast<double>(core.charge_current) * (static_cast<double>(core.charge_ratio) / 100.0);
    if (!(core.charge_work_mode != 1 && chg_state_.load() == CHG_STATE_RUNNING && transfer >= i)) {
        LOG_DEBUG("current current:%f ratio:%d transition current:%f not entering float mode", i, core.charge_ratio,
                  transfer);
        return;
    }
    core.float_check_enabled = 0;
    const uint32_t index_id = index < CORE_CHARGERS ? chg_data_id[index] : chg_data_id[0];
    bool to_float = v >= core.charge_voltage;
    if (!to_float) {
        LOG_INFO("sample voltage:%f below setting:%f", v, core.charge_voltage);
        if (!core.float_timer_armed) {
            arm_check_timer();
            core.float_timer_armed = 1;
        }
        core.chg_trim_voltage = static_cast<float>(static_cast<double>(core.chg_trim_voltage) + CHG_TRIM_STEP_V);
        uint32_t set = static_cast<uint32_t>((core.chg_trim_voltage + core.charge_voltage) * 10.0f);
        if (core.chg_trim_voltage >= CHG_TRIM_MAX_V) {
            core.chg_trim_voltage = CHG_TRIM_MAX_V;
            set = static_cast<uint32_t>((core.chg_trim_voltage + core.charge_voltage) * 10.0f);
            LOG_WARN("警告：设置充电电压超出最大电压范围:%d", set);
            to_float = true;
        }
        std::ostringstream s;
        s << "当前电压:" << v << "当前电流:" << i << "均浮充转化比电流:" << transfer << "设置电压:" << set / 10.0;
        text += s.str();
        if (core.device_io) core.device_io->ReportDeviceEvent(index_id, "微调均充电压", text);
        const int r = core.charger_driver
                          ? core.charger_driver->charge_set_voltage(static_cast<float>(set / 10.0), core.charge_current)
                          : -1;
        if (r != 0)
            LOG_WARN("设置充电电压失败");
        else
            LOG_INFO("设置充电电压成功:%d", set);
    }
    if (!to_float) return;

    core.charge_start_timer.cancel();
    core.chg_trim_voltage = 0.0f;
    LOG_INFO("current current:%f ratio:%d transition current:%f entering float mode......", i, core.charge_ratio,
             transfer);
    std::ostringstream s;
    s << "当前电流:" << i << " 均浮充转换比电流:" << transfer << " 设置的电流值:" << core.charge_current;
    text += s.str();
    if (core.device_io) core.device_io->ReportDeviceEvent(index_id, "进入浮充模式", text);
    // The float start runs under the state machine's lock, and only while the charge still runs.
    std::lock_guard<std::mutex> lock(chg_fsm_mutex);
    fsm_owner_.store(std::this_thread::get_id());
    if (chg_state_.load() == CHG_STATE_RUNNING)
        StartCharge(CHG_START_FLOAT);
    else
        LOG_INFO("float transfer skipped: the charge is no longer running (%s)", ChgStateName());
    fsm_owner_.store(std::thread::id());
}

void DischargerCharger::process_battery_data() {
    if (chg_state_.load() != CHG_STATE_RUNNING) return;
    const uint16_t total = core.bounded_cell_number();
    const float limit = max_battery_v;
    int count = 0;
    float min = 0.0f, max = 0.0f;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        min = max = work_data.cell_voltage[0];
        for (uint16_t k = 0; k < total; ++k) {
            const float c = work_data.cell_voltage[k];
            if (c < min)
                min = c;
            else if (c > max)
                max = c;
            if (c >= limit) {
                ++count;
                LOG_WARN("chg batt %d voltage:%f above setting:%f", k, c, limit);
            }
        }
        work_data.cell_min_voltage = min;
        work_data.cell_max_voltage = max;
        work_data.cell_voltage_diff = max - min;
        if (core.charge_work_mode != 1) work_data.cell_high_count = static_cast<uint16_t>(count);
    }
    if (core.charge_work_mode == 1) return;
    const float spread = max - min;
    if (spread > core.charge_battery_voltage_diff && core.charge_battery_check_switch == 0)
        LOG_WARN("chg max voltage diff:%f, exceeds setting:%f", spread, core.charge_battery_voltage_diff);
    if (count >= core.charge_battery_number && core.charge_battery_check_switch == 0) {
        std::ostringstream s;
        s << "单体电压到达上限节数:" << count << " 高于设置值:" << core.charge_battery_number;
        core.ReportStopEvent(s.str(), true);
        LOG_INFO("自动停止充电, 单体电压到达上限节数:%d, 高于设置值:%d", count, core.charge_battery_number);
        ChgFsmOnEvent(CHG_EV_LIMIT, STOP_REASON_CELL_LOW, 1);
    }
}

void DischargerCharger::process_timer_data() {
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        stamp_time();
    }
    if (chg_state_.load() != CHG_STATE_RUNNING) return;
    const MonoTime now = core.mono_clock();
    const int64_t run_s = std::chrono::duration_cast<std::chrono::seconds>(now - core.run_start_time).count();
    uint32_t total = 0;
    float current = 0.0f;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.chg_run_time = run_s > 0 ? static_cast<uint32_t>(run_s) : 0u;
        total = work_data.chg_saved_time + work_data.chg_run_time;
        current = charge_current_now();
    }
    core.update_capacity_integral(now, false, true);
    float capacity = 0.0f;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        capacity = work_data.chg_run_capacity;
    }
    if (core.ShouldLogCurrentCapacity(now, true))
        LOG_DEBUG("时间:%d 电流:%f 充电容量为：%f", total, current, capacity);
    if (core.charge_work_mode == 1) return;
    bool stop = false;
    uint16_t reason = STOP_REASON_NONE;
    if (total / 60 >= static_cast<uint32_t>(core.charge_duration)) {
        std::ostringstream s;
        s << "已充时间:" << total / 60 << " 高于设置值:" << core.charge_duration;
        core.ReportStopEvent(s.str(), true);
        LOG_INFO("自动停止充电, 已充时间:%d 分钟, 高于设置值:%d分钟", total / 60, core.charge_duration);
        stop = true, reason = STOP_REASON_TIME;
    }
    if (capacity >= core.charge_capacity) {
        std::ostringstream s;
        s << "当前容量:" << capacity << " 高于设置值:" << core.charge_capacity;
        core.ReportStopEvent(s.str(), true);
        LOG_INFO("自动停止充电, 当前容量:%f, 高于设置值:%f", capacity, core.charge_capacity);
        stop = true, reason = STOP_REASON_CAPACITY;
    }
    if (stop) ChgFsmOnEvent(CHG_EV_LIMIT, static_cast<uint8_t>(reason), 1);
}

// ====================================================================================================
// Start, transfer and finish

int DischargerCharger::StartCharge(uint8_t kind) {
    LOG_INFO("start_or_continue:%d", kind);
    // An unknown kind is refused before anything is switched or started.
    if (kind < CHG_START_NEW || kind > CHG_START_DC) {
        LOG_WARN("StartCharge: invalid param:%d", kind);
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.chg_start_status = 256;
        return 3;
    }
    float v = 0.0f;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.chg_stop_reason = STOP_REASON_NEVER;
        v = charge_voltage_now();
    }
    std::ostringstream text;
    int result = 0;

    uint32_t mask = GetDeviceOfflineMask();
    if (core.charge_battery_check_switch == 1 && (mask & kCellBit)) {
        LOG_WARN("未使能单体电池检测，忽略单体模块离线...");
        mask &= ~kCellBit;
    }
    if (mask != 0) {
        const int code = LegacyReasonFromOfflineMask(mask);
        text << "通讯错误:" << offline_detail(code);
        LOG_ERROR("启动充电检测到设备离线 MASK:0x%08X CODE:%d", mask, code);
        report("启动充电失败", text.str());
        result = 14;
    }
    // A low voltage is reported but does not refuse the charge: a deeply discharged string needs it.
    if (group_data_id[0] != 0 && v < core.device_start_min_group_voltage) {
        text << "当前电压:" << v << "低于额定值：" << core.device_start_min_group_voltage;
        report("启动充电失败", text.str());
    }
    if (result == 0 && v > core.device_start_max_group_voltage) {
        text << "当前电压:" << v << "高于额定值：" << core.device_start_max_group_voltage;
        report("启动充电失败", text.str());
        result = 5;
    }
    if (result == 0 && core.charge_current > core.charge_start_max_group_current) {
        text << "充电电流:" << core.charge_current << "高于最大电流：" << core.charge_start_max_group_current;
        report("启动充电失败", text.str());
        result = 6;
    }
    float temperature = 0.0f, humidity = 0.0f;
    if (!core.board_sensor || !core.board_sensor(temperature, humidity)) temperature = 0.0f;
    if (result == 0 && core.temperature_threshold <= temperature) {
        text << "当前温度:" << temperature << "高于保护值：" << core.temperature_threshold;
        report("启动充电失败", text.str());
        result = 7;
    }
    if (result == 0 && !core.charger_driver) {
        LOG_ERROR("StartCharge: no charger driver");
        text << "未配置充电模块";
        report("启动充电失败", text.str());
        result = 1;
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
    const int n = chargers_in_use();
    if (kind == CHG_START_FLOAT) {
        // The run capacity is brought up to date before the chargers change their mode.
        if (core.integral_running) core.update_capacity_integral(core.mono_clock(), true, true);
        result = charger->charge_start_fl(core.charge_current, core.charge_floating_voltage);
        if (result != 0) {
            LOG_ERROR("StartCharge:开始充电：下发浮充失败---");
        } else {
            core.chg_phase = 2;
            LOG_INFO("StartCharge:开始充电：浮充模式成功---");
        }
    } else if (kind == CHG_START_DC) {
        result = charger->charge_start_dc(core.charge_current, core.charge_voltage);
        if (result != 0) {
            LOG_ERROR("StartCharge:开始充电：直流模式失败---");
        } else {
            core.chg_phase = 3;
            LOG_INFO("StartCharge:开始充电：直流模式成功---");
            report("启动充电机成功", "启动充电成功, 直流模式");
            core.run_start_time = core.mono_clock();
            std::lock_guard<std::mutex> lock(core.work_data_mutex());
            work_data.chg_saved_capacity = 0.0f;
            work_data.chg_saved_time = 0;
            for (int k = 0; k < n; ++k) work_data.chg_module_capacity[k] = 0.0f;
            work_data.chg_run_capacity = 0.0f;
            work_data.chg_run_time = 0;
            work_data.chg_start_status = 0;
        }
    } else {
        result = charger->charge_start_eq(core.charge_current, core.charge_voltage);
        if (result != 0) {
            LOG_ERROR("StartCharge:开始充电：下发开机失败---");
            report("启动充电失败", "启动充电失败, 检查设备, 错误码" + std::to_string(result));
        } else {
            LOG_INFO("StartCharge:开始充电：下发开机成功---");
            report("启动充电机", "启动充电成功, 充电中");
            core.run_start_time = core.mono_clock();
            core.chg_trim_voltage = 0.0f;
            {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                if (kind == CHG_START_NEW) {
                    work_data.chg_saved_capacity = 0.0f;
                    work_data.chg_saved_time = 0;
                    for (int k = 0; k < n; ++k) work_data.chg_module_capacity[k] = 0.0f;
                    work_data.chg_run_capacity = 0.0f;
                    work_data.chg_run_time = 0;
                    work_data.chg_start_status = 0;
                } else if (kind == CHG_START_PROCEED) {
                    if (core.chg_total_capacity > 0.0f || core.chg_total_time != 0) {
                        work_data.chg_saved_capacity = core.chg_total_capacity;
                        work_data.chg_saved_time = static_cast<uint32_t>(core.chg_total_time);
                    }
                } else if (chg_state_.load() == CHG_STATE_RUNNING) {
                    work_data.chg_saved_capacity += work_data.chg_run_capacity;
                    work_data.chg_saved_time += work_data.chg_run_time;
                }
            }
            core.chg_phase = 1;
            core.float_check_enabled = 0;
            arm_check_timer();
        }
    }
    if (result != 0) {
        LOG_WARN("StartCharge: failed code:%d", result);
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.chg_start_status = 256;
        return result;
    }
    if (kind == CHG_START_FLOAT) return 0;

    core.reset_capacity_integral();
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.chg_run_capacity = 0.0f;
    }
    const uint8_t tmp = static_cast<uint8_t>(core.charge_tmp_index & 0xFF);
    const uint16_t amps = static_cast<uint16_t>(core.charge_current > 0.0f ? core.charge_current : 0.0f);
    if (kind == CHG_START_NEW || kind == CHG_START_DC) {
        // A DC supply gets its own test record too: its curve rows and its closing header would
        // otherwise land in the record of an earlier test.
        core.HistoryStartHeader(1, tmp, amps);
    } else {
        // A continue after a pause writes on into the record of the paused run (the pause closed the
        // continued-test id of a resumed record).
        if (kind == CHG_START_CONTINUE && run_work_id_.load() != 0 && manage_get_continue_test_id() == 0) {
            wm_services::TestRecord last;
            if (wm_services::record_last(last) && last.work_id != run_work_id_.load())
                manage_set_continue_test_id(run_work_id_.load());
        }
        core.HistorySettingHeader(1, tmp, amps);
    }
    uint32_t work_id = manage_get_continue_test_id();
    if (work_id == 0) {
        wm_services::TestRecord last;
        if (wm_services::record_last(last)) work_id = last.work_id;
    }
    run_work_id_.store(work_id);
    return 0;
}

void DischargerCharger::TransToCharge(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) {
        LOG_INFO("终止定时任务 TransToCharge error == boost::asio::error::operation_aborted");
        return;
    }
    LOG_INFO("循环定时到，自动开始放电");
    last_command = 1;
    model_change_requested = 1;
    requested_model = 0;
}

int DischargerCharger::FinishCharge(uint8_t reason) {
    // Reached through an event: the state machine's lock is already held by this thread.
    if (fsm_owner_.load() == std::this_thread::get_id()) return finish_charge_locked(reason);
    std::lock_guard<std::mutex> lock(chg_fsm_mutex);
    fsm_owner_.store(std::this_thread::get_id());
    int result = 0;
    if (chg_state_.load() == CHG_STATE_RUNNING)
        result = finish_charge_locked(reason);
    else
        LOG_INFO("FinishCharge reason:%d skipped: the charge is not running (%s)", reason, ChgStateName());
    fsm_owner_.store(std::thread::id());
    return result;
}

int DischargerCharger::finish_charge_locked(uint8_t reason) {
    LOG_INFO("FinishCharge:Into FinishCharge reason code:%d", reason);
    std::unique_lock<std::mutex> finish_lock(core.FinishChargeMutex, std::try_to_lock);
    if (!finish_lock.owns_lock()) {
        LOG_WARN("FinishChargeMutex 加锁失败......");
        return 3;
    }
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.chg_stop_reason = reason;
    }
    if (core.integral_running) core.update_capacity_integral(core.mono_clock(), true, true);
    core.chg_trim_voltage = 0.0f;
    // The float-transfer checks belong to the running charge.
    core.charge_start_timer.cancel();

    // Without a charger driver there is nothing to stop: the stop counts as done.
    const int stop = core.charger_driver ? core.charger_driver->charge_finish() : 0;
    if (!core.charger_driver) LOG_ERROR("FinishCharge: no charger driver");
    const uint8_t tmp = static_cast<uint8_t>(core.charge_tmp_index & 0xFF);
    if (stop != 0) {
        LOG_ERROR("FinishCharge: 下发关机失败 RET:%d", stop);
        manage_set_continue_test_id(0);
        core.control_chg_switch(0);
        LOG_INFO("模块错误，强制退出充电...");
        core.control_air_switch_power_off();
        core.HistoryFinsishHeader(1, tmp, reason);
        ChgFsmSetState(ChgClassifyReason(reason));
        return 8;
    }
    int result = 0;
    if (reason == STOP_REASON_MANUAL_STOP) {
        LOG_INFO("FinishCharge:暂停充电成功 reason = %d", reason);
    } else if (reason == STOP_REASON_MANUAL_EXIT) {
        LOG_INFO("FinishCharge:手动退出成功 reason = %d", reason);
        core.control_chg_switch(0);
        core.control_air_switch_power_off();
    } else {
        LOG_INFO("FinishCharge:其他原因终止 reason = %d", reason);
        core.control_chg_switch(0);
        result = core.control_air_switch_power_off();
        if (result != 0) LOG_WARN("FinishCharge control_air_switch_power_off 控制空开失败ret:%d", result);
    }
    if (reason == STOP_REASON_MANUAL_EXIT || (reason >= STOP_REASON_DSG_MODULE && reason <= STOP_REASON_CELL_COMM))
        LOG_INFO("FinishCharge:通讯异常或手动退出,需要终止循环,reason:%d", reason);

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
        << "&station_id=" << remote_station << "&mode=" << 1 << "&cycle_over=" << (core.repeat_set == 0 ? 1 : 0);
    if (core.http.Get(url.str(), "") != 0)
        LOG_ERROR("停止充电通知网站失败");
    else
        LOG_INFO("停止充电通知网站成功");
    if (gCorvane != nullptr) {
        gCorvane->device_id.store(0);
        gCorvane->station_id.store(0);
    }

    if (core.relay_driver && (core.relay_driver->get_relay_value() & 0x0F) == 0) ArmFanStopTimer(alive_);
    if (core.send_reason_to_ui(reason, 1) != 0) LOG_WARN("通知UI失败,终止原因:%d", reason);
    core.chg_phase = 0;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        LOG_DEBUG("CHG 当前结束充电，容量和时间累加，:total_charge_ah:%f charge_all_ah:%f total_charge_duration:%d "
                  "charge_duration:%d",
                  work_data.chg_saved_capacity, work_data.chg_run_capacity, work_data.chg_saved_time,
                  work_data.chg_run_time);
        work_data.chg_saved_capacity += work_data.chg_run_capacity;
        work_data.chg_saved_time += work_data.chg_run_time;
        work_data.chg_run_capacity = 0.0f;
        work_data.chg_run_time = 0;
    }
    core.HistoryFinsishHeader(1, tmp, reason);
    ChgFsmSetState(ChgClassifyReason(reason));
    LOG_INFO("FinishCharge 关机成功");
    return result;
}

// ====================================================================================================
// Communication supervision

uint32_t DischargerCharger::CheckDeviceCommunication() {
    uint32_t mask = 0;
    CheckRelayCommunication(mask, 1);
    CheckGroupCommunication(mask, false, 0);
    CheckBatteryCommunication(mask, false, true, 1);
    CheckDischargerCommunication(mask, true, true, 0);
    CheckChargerCommunication(mask, 1);
    return mask;
}
