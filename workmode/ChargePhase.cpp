#include "workmode/ChargePhase.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "ground/cc_log.h"
#include "workmode/Discharger.h"
#include "workmode/EnvPeriod.h"
#include "workmode/cal_kb_data.h"

namespace {

constexpr PhaseSide C = PhaseSide::Charge;

// The check period of the float transfer: 60 s, or a shorter one from the environment for bench and
// simulation runs (100 ms to 60 s; anything else keeps 60 s).
std::chrono::milliseconds configured_check_period() {
    const std::chrono::milliseconds standard = std::chrono::seconds(60);
    const std::chrono::milliseconds period = period_from_env("CORVANE_CHG_CHECK_PERIOD_MS", standard, 100, 60000);
    if (period != standard)
        LOG_INFO("均浮充检测周期: %lld ms", static_cast<long long>(period.count()));
    return period;
}

// A charge current as the whole amperes of a test record (0 to 65535).
uint16_t whole_amperes(float a) {
    if (!(a > 0.0f)) return 0;
    if (a >= 65535.0f) return 65535;
    return static_cast<uint16_t>(static_cast<uint32_t>(a));
}

// The module kind that a lost module's stop reason names, in a refused charge start of each mode.
const char* const kOfflineTexts[5] = {"放电模块通讯错误", "充电模块通讯错误", "电压模块通讯错误", "继电器模块通讯错误",
                                      "无线电池模块通讯错误"};
const char* const kCycleOfflineTexts[5] = {"放电机模块错误", "充电模块模块错误", "电压电流模块错误", "继电器模块错误",
                                           "无线模块错误"};

using X = StartContext;

bool kind_unknown(const X& c) { return c.kind < CHG_START_NEW || c.kind > CHG_START_DC; }
void kind_log(const X& c) { LOG_WARN("StartCharge: invalid param:%d", c.kind); }
bool offline(const X& c) { return c.offline_mask != 0; }
void offline_log(const X& c) { LOG_ERROR("启动充电检测到设备离线 MASK:0x%08X CODE:%d", c.offline_mask, c.offline_code); }
bool voltage_low(const X& c) { return c.voltage < c.core.device_start_min_group_voltage; }
void voltage_low_text(std::ostream& o, const X& c) {
    o << "当前电压:" << c.voltage << "低于额定值：" << c.core.device_start_min_group_voltage;
}
bool voltage_high(const X& c) { return c.voltage > c.core.device_start_max_group_voltage; }
bool current_high(const X& c) { return c.core.charge_current > c.core.charge_start_max_group_current; }
void current_high_text(std::ostream& o, const X& c) {
    o << "充电电流:" << c.core.charge_current << "高于最大电流：" << c.core.charge_start_max_group_current;
}
bool too_warm(const X& c) { return c.core.temperature_threshold <= c.temperature; }
bool no_charger(const X& c) { return !c.core.charger_driver; }
void no_charger_text(std::ostream& o, const X&) { o << "未配置充电模块"; }
void no_charger_log(const X&) { LOG_ERROR("StartCharge: no charger driver"); }

// The rules that are the same in both modes, and those whose text (or scope) differs.
const StartRule kUnknownKind{3, false, kind_unknown, nullptr, kind_log};
const StartRule kCurrentHigh{6, true, current_high, current_high_text, nullptr};
const StartRule kNoCharger{1, true, no_charger, no_charger_text, no_charger_log};
const StartRule kOffline{14, false, offline,
                         [](std::ostream& o, const X& c) { o << "通讯错误:" << lost_module_text(kOfflineTexts, c.offline_code); },
                         offline_log};
const StartRule kCycleOffline{
    14, false, offline,
    [](std::ostream& o, const X& c) { o << "通讯错误:" << lost_module_text(kCycleOfflineTexts, c.offline_code); },
    offline_log};
// The charge mode judges a low voltage only with a first voltage/current board, whatever came before.
const StartRule kVoltageLow{0, false, [](const X& c) { return c.core.group_data_id[0] != 0 && voltage_low(c); },
                            voltage_low_text, nullptr};
const StartRule kCycleVoltageLow{0, true, voltage_low, voltage_low_text, nullptr};
const StartRule kVoltageHigh{
    5, true, voltage_high,
    [](std::ostream& o, const X& c) { o << "当前电压:" << c.voltage << "高于额定值：" << c.core.device_start_max_group_voltage; },
    nullptr};
const StartRule kCycleVoltageHigh{
    5, true, voltage_high,
    [](std::ostream& o, const X& c) { o << "当前电压:" << c.voltage << "高于最大电压：" << c.core.device_start_max_group_voltage; },
    nullptr};
const StartRule kTooWarm{
    7, true, too_warm,
    [](std::ostream& o, const X& c) { o << "当前温度:" << c.temperature << "高于保护值：" << c.core.temperature_threshold; },
    nullptr};
const StartRule kCycleTooWarm{
    7, true, too_warm,
    [](std::ostream& o, const X& c) { o << "当前温度：" << c.temperature << " 高于保护值:" << c.core.temperature_threshold; },
    nullptr};

// One text buffer collects the texts of a start: every report carries the buffer at that moment. A low
// voltage is reported but refuses nothing (a deeply discharged string needs its charge).
const StartRule kStartRuleList[] = {kUnknownKind, kOffline, kVoltageLow, kVoltageHigh, kCurrentHigh, kTooWarm, kNoCharger};
const StartRule kCycleStartRuleList[] = {kUnknownKind,  kCycleOffline, kCycleVoltageLow, kCycleVoltageHigh,
                                         kCurrentHigh, kCycleTooWarm,  kNoCharger};
// The new set-points of a running charge are held to what the chargers can serve.
const StartRule kUpdateRuleList[] = {kCurrentHigh, kNoCharger};
const StartRuleSet kUpdateRules = start_rule_set(kUpdateRuleList, C, true, "UpdateCharge: 新参数检查失败 code:%d", false);

using S = CheckSample;
using K = DischargerCore;

const StopRule kGroupRules[] = {
    {STOP_REASON_OVER_VOLTAGE, StopClass::Limit,
     [](const S& s, const K& c) { return s.voltage >= static_cast<float>(c.device_voltage_protect); },
     [](std::ostream& o, const S& s, const K& c) { o << "当前电压:" << s.voltage << " 高于保护值:" << c.device_voltage_protect; },
     [](const S& s, const K& c) { LOG_INFO("自动停止充电, 当前电压:%f, 高于保护值:%d", s.voltage, c.device_voltage_protect); }},
    {STOP_REASON_OVER_CURRENT, StopClass::Limit,
     [](const S& s, const K& c) { return s.current >= static_cast<float>(c.device_current_protect); },
     [](std::ostream& o, const S& s, const K& c) {
         o << "当前电流:" << s.current << " 高于充电保护值:" << c.device_current_protect;
     },
     [](const S& s, const K& c) {
         LOG_INFO("自动停止充电, 当前电流:%f, 高于充电保护值:%d", s.current, c.device_current_protect);
     }},
};

// The cell checks are off for the DC supply and with the cell-check switch set.
bool cell_checks_on(const K& c) { return c.charge_work_mode != 1 && c.charge_battery_check_switch == 0; }
bool cells_spread(const S& s, const K& c) { return cell_checks_on(c) && s.cell_spread() > c.charge_battery_voltage_diff; }
void cells_spread_log(const S& s, const K& c) {
    LOG_WARN("chg max voltage diff:%f, exceeds setting:%f", s.cell_spread(), c.charge_battery_voltage_diff);
}
bool cells_high(const S& s, const K& c) {
    return cell_checks_on(c) && static_cast<int32_t>(s.cells_past_limit) >= c.charge_battery_number;
}

const StopRule kCellSpread{STOP_REASON_NONE, StopClass::Limit, cells_spread, nullptr, cells_spread_log};
const StopRule kCellsHigh{STOP_REASON_CELL_LOW, StopClass::Limit, cells_high,
                          [](std::ostream& o, const S& s, const K& c) {
                              o << "单体电压到达上限节数:" << s.cells_past_limit << " 高于设置值:" << c.charge_battery_number;
                          },
                          [](const S& s, const K& c) {
                              LOG_INFO("自动停止充电, 单体电压到达上限节数:%d, 高于设置值:%d", s.cells_past_limit,
                                       c.charge_battery_number);
                          }};
const StopRule kCycleCellsHigh{STOP_REASON_CELL_LOW, StopClass::Limit, cells_high,
                               [](std::ostream& o, const S& s, const K& c) {
                                   o << "共 " << s.cells_past_limit << " 个电池电压高于设置上限" << c.charge_battery_number;
                               },
                               nullptr};
const StopRule kCellRules[] = {kCellSpread, kCellsHigh};
const StopRule kCycleCellRules[] = {kCellSpread, kCycleCellsHigh};

// Off for the DC supply. The time limit counts the whole charge, the capacity limit the current run.
const StopRule kTimeRules[] = {
    {STOP_REASON_TIME, StopClass::Limit,
     [](const S& s, const K& c) {
         return c.charge_work_mode != 1 && s.test_minutes() >= static_cast<uint32_t>(c.charge_duration);
     },
     [](std::ostream& o, const S& s, const K& c) { o << "已充时间:" << s.test_minutes() << " 高于设置值:" << c.charge_duration; },
     [](const S& s, const K& c) {
         LOG_INFO("自动停止充电, 已充时间:%d 分钟, 高于设置值:%d分钟", s.test_minutes(), c.charge_duration);
     }},
    {STOP_REASON_CAPACITY, StopClass::Limit,
     [](const S& s, const K& c) { return c.charge_work_mode != 1 && s.totals.run_capacity >= c.charge_capacity; },
     [](std::ostream& o, const S& s, const K& c) { o << "当前容量:" << s.totals.run_capacity << " 高于设置值:" << c.charge_capacity; },
     [](const S& s, const K& c) {
         LOG_INFO("自动停止充电, 当前容量:%f, 高于设置值:%f", s.totals.run_capacity, c.charge_capacity);
     }},
};

}  // namespace

const StartRuleSet ChargePhase::kStartRules =
    start_rule_set(kStartRuleList, C, true, "StartCharge: param check failed code:%d");
const StartRuleSet ChargePhase::kCycleStartRules =
    start_rule_set(kCycleStartRuleList, C, true, "StartCharge: param check failed code:%d");
const StopRuleSet ChargePhase::kGroupChecks = stop_rule_set(kGroupRules, true);
const StopRuleSet ChargePhase::kCellChecks = stop_rule_set(kCellRules);
const StopRuleSet ChargePhase::kCycleCellChecks = stop_rule_set(kCycleCellRules);
const StopRuleSet ChargePhase::kTimeChecks = stop_rule_set(kTimeRules);

const SwitchStep ChargePhase::kSwitchOver[3] = {{SwitchOp::ContactorOff, "StartCharge:开始充电：关放电机接触器---"},
                                                {SwitchOp::ChargerOn, "StartCharge:开始充电：充电机接触器---"},
                                                {SwitchOp::AirSwitchRelease, "StartCharge:开始充电：空开恢复---"}};
const SwitchStep ChargePhase::kPowerOff[2] = {{SwitchOp::ChargerOff, nullptr}, {SwitchOp::AirSwitchTrip, nullptr}};

const EndSwitchRow ChargePhase::kEndSwitching[3] = {
    {ReasonGroup::Pause, "FinishCharge:暂停充电成功 reason = %d", nullptr, 0, false, nullptr},
    {ReasonGroup::Exit, "FinishCharge:手动退出成功 reason = %d", kPowerOff, 2, false, nullptr},
    {ReasonGroup::Any, "FinishCharge:其他原因终止 reason = %d", kPowerOff, 2, false,
     "FinishCharge control_air_switch_power_off 控制空开失败ret:%d"},
};
const EndSwitchRow ChargePhase::kCycleEndSwitching[4] = {
    {ReasonGroup::Pause, "FinishCharge: pause chg success reason = %d", nullptr, 0, false, nullptr},
    {ReasonGroup::Exit, "FinishCharge: exit success reason = %d", kPowerOff, 2, false, nullptr},
    {ReasonGroup::ModuleLoss, "FinishCharge: other reason = %d", kPowerOff, 2, false,
     "FinishCharge control_air_switch_power_off failed ret:%d"},
    {ReasonGroup::Any, "FinishCharge: other reason = %d", kPowerOff, 2, true,
     "FinishCharge control_air_switch_power_off failed ret:%d"},
};

constexpr uint32_t ChargePhase::kLogStartKind;
constexpr uint32_t ChargePhase::kDcOpensRecord;
constexpr uint32_t ChargePhase::kCountReports;
constexpr uint32_t ChargePhase::kRunTimeInFrames;
constexpr uint32_t ChargePhase::kDecodeUnlisted;
constexpr uint32_t ChargePhase::kLogFinishEntry;
constexpr uint32_t ChargePhase::kClosingIntegration;
constexpr uint32_t ChargePhase::kLogCycleEnd;
constexpr uint32_t ChargePhase::kFanDelay;
constexpr uint32_t ChargePhase::kCapacityFromChargers;
constexpr uint32_t ChargePhase::kVoltageToChargeChannel;
constexpr uint32_t ChargePhase::kRecordBeforeSwitching;
constexpr uint32_t ChargePhase::kLogResumeLines;
constexpr uint32_t ChargePhase::kLogFrameTimes;

ChargePhase::ChargePhase(Discharger& mode, PhaseHost& host, const ChargePlan& plan)
    : mode_(mode), host_(host), plan_(plan), check_period_(configured_check_period()) {}

void ChargePhase::report(uint32_t data_id, const char* title, const std::string& text) {
    if (mode_.core.device_io) mode_.core.device_io->ReportDeviceEvent(data_id, title, text);
}

// ====================================================================================================
// Frames

int ChargePhase::chargers_in_use() const {
    const DischargerCore& core = mode_.core;
    // Before the first charge settings name the chargers in use, the registered ones are: their frames
    // reach their slots, so that the first start judges the real voltage.
    const int n = core.bounded_charge_module_num();
    if (n != 0) return n;
    return core.chg_unit_count < CORE_CHARGERS ? core.chg_unit_count : CORE_CHARGERS;
}

uint32_t ChargePhase::chargers_in_use_mask() const {
    return ModuleReports::in_use(mode_.core.chg_data_id, chargers_in_use());
}

int ChargePhase::decode_charger_frame(uint32_t data_id, const uint8_t* data, int length, MonoTime received,
                                      uint8_t& index) {
    DischargerCore& core = mode_.core;
    QBMS_F_Data_t& b = core.work_data;
    index = 0;
    const int n = chargers_in_use();
    int found = -1;
    for (int i = 0; i < n; ++i)
        if (core.chg_data_id[i] == data_id) {
            if (has(kCountReports)) chg_frame_seen[i] = 1;
            found = i;
        }
    if (!core.charger_driver) return 0;
    // A charger that is not among those in use would land in another charger's slot (slot 0 carries
    // the charge voltage).
    if (found < 0 && !has(kDecodeUnlisted)) return 0;
    index = static_cast<uint8_t>(found < 0 ? 0 : found);
    core.charger_driver->charge_get_data(index, data, length);
    if (found >= 0) chargers_.heard(found, received, chargers_in_use_mask());

    if (has(kCountReports)) {
        int seen = 0;
        for (int i = 0; i < n; ++i) seen += chg_frame_seen[i] ? 1 : 0;
        if (seen == n) {
            // Only the running charge's counters make its run capacity: once its stop is decided the run
            // is the stop's, and after its finish the counters still hold the folded run.
            if (has(kCapacityFromChargers) && acting()) {
                float sum = 0.0f;
                for (int i = 0; i < n; ++i) sum += b.chg_module_capacity[i];
                b.chg_run_capacity = sum;
            }
            b.chg_total_capacity = b.chg_saved_capacity + b.chg_run_capacity;
            std::memset(chg_frame_seen, 0, sizeof(chg_frame_seen));
        }
    }
    if (has(kRunTimeInFrames)) {
        if (has(kLogFrameTimes)) LOG_DEBUG("battery_state:%d", static_cast<int>(b.work_kind));
        if (acting()) {
            const int64_t run_s =
                std::chrono::duration_cast<std::chrono::seconds>(core.mono_clock() - core.run_start_time).count();
            b.chg_run_time = run_s > 0 ? static_cast<uint32_t>(run_s) : 0u;
            if (has(kLogFrameTimes)) LOG_DEBUG("模块:%d 充电时间:%d秒", index, static_cast<int>(b.chg_run_time));
        } else if (host_.phase_paused(C)) {
            LOG_DEBUG("设备处于暂停状态不更新时间...");
        }
        b.chg_total_time = b.chg_saved_time + b.chg_run_time;
    }
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += b.chg_module_current[i];
    b.current_channel[7] = calibrate_with_set(CAL_SET_CHARGER_CURRENT, sum);
    const float charger_v = calibrate_with_set(CAL_SET_CHARGER_VOLTAGE, b.chg_module_voltage[0]);
    if (has(kVoltageToChargeChannel)) {
        const uint8_t selected = b.voltage_channel_select[1];
        if (selected < 13) b.voltage_channel[selected] = charger_v;
    }
    b.voltage_channel[7] = charger_v;
    b.voltage_channel[8] = b.chg_module_voltage[1];
    return 1;
}

// ====================================================================================================
// Checks

bool ChargePhase::acting() const { return host_.phase_running(C) && !stop_.decided(); }

bool ChargePhase::running() const { return host_.phase_running(C); }

void ChargePhase::check_group(uint8_t index) {
    DischargerCore& core = mode_.core;
    // A charge whose stop is decided is neither judged nor trimmed.
    if (host_.phase_running(C) && stop_.decided()) return;
    CheckSample s = CheckSample::taken(core, C);
    s.units_reported = chargers_.all();
    StopVerdict verdict = host_.phase_running(C) ? run_stop_rules(kGroupChecks, s, core, C, &stop_) : StopVerdict();
    host_.phase_extra_checks(C, index, s, verdict);
    // The float check runs in the same pass, also when a limit fired; its reports carry the pass's texts.
    float_transfer(index, s, verdict.buffer);
    raise_stop(host_, C, verdict);
}

void ChargePhase::check_cells() {
    if (!acting()) return;
    raise_stop(host_, C,
               run_stop_rules(*plan_.cell_checks, CheckSample::taken(mode_.core, C, true), mode_.core, C, &stop_));
}

void ChargePhase::check_time() {
    CheckSample s;
    if (advance_run(mode_.core, host_, C, stop_, s, !has(kCapacityFromChargers)))
        raise_stop(host_, C, run_stop_rules(kTimeChecks, s, mode_.core, C, &stop_));
}

// The equalising charge is trimmed up by 0.2 V a check until its current falls to the transfer current,
// at most 1.4 V; then (or once the voltage is reached) it turns to float charge.
void ChargePhase::float_transfer(uint8_t index, const CheckSample& s, std::string text) {
    DischargerCore& core = mode_.core;
    const float v = s.voltage, i = s.current;
    // The check timer's handler sets the flags on its own thread and the settings syncs write the
    // settings under the block lock: the settings are read, the due check taken, the timer re-armed
    // and the trim stepped as one step under it.
    float charge_voltage = 0.0f, charge_current = 0.0f, trim = 0.0f;
    int16_t ratio = 0;
    double transfer = 0.0;
    bool due = false, to_float = false, arm = false, trim_capped = false;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        if (!core.float_check_enabled) return;
        charge_voltage = core.charge_voltage;
        charge_current = core.charge_current;
        ratio = core.charge_ratio;
        transfer = static_cast<double>(charge_current) * (static_cast<double>(ratio) / 100.0);
        // A current that is not yet every charger's own has not fallen: the check waits for it.
        due = core.charge_work_mode != 1 && host_.phase_running(C) && s.units_reported && transfer >= i;
        to_float = v >= charge_voltage;
        if (due) {
            core.float_check_enabled = 0;
            arm = !to_float && !core.float_timer_armed;
            if (arm) {
                core.float_timer_armed = 1;
                arm_check_timer();
            }
            if (!to_float) {
                trim = static_cast<float>(static_cast<double>(core.chg_trim_voltage) + CHG_TRIM_STEP_V);
                if (trim >= CHG_TRIM_MAX_V) {
                    trim = CHG_TRIM_MAX_V;
                    trim_capped = true;
                }
                core.chg_trim_voltage = trim;
            }
        }
    }
    if (!due) {
        LOG_DEBUG("current current:%f ratio:%d transition current:%f not entering float mode", i, ratio, transfer);
        return;
    }
    const uint32_t charger_id = core.chg_data_id[index < CORE_CHARGERS ? index : 0];
    if (!to_float) {
        LOG_INFO("sample voltage:%f below setting:%f", v, charge_voltage);
        const uint32_t set = static_cast<uint32_t>((trim + charge_voltage) * 10.0f);
        if (trim_capped) {
            LOG_WARN("警告：设置充电电压超出最大电压范围:%d", set);
            to_float = true;
        }
        std::ostringstream o;
        o << "当前电压:" << v << "当前电流:" << i << "均浮充转化比电流:" << transfer << "设置电压:" << set / 10.0;
        text += o.str();
        report(charger_id, "微调均充电压", text);
        const int r = core.charger_driver ? core.charger_driver->charge_set_voltage(static_cast<float>(set / 10.0), charge_current)
                                          : -1;
        if (r != 0)
            LOG_WARN("设置充电电压失败");
        else
            LOG_INFO("设置充电电压成功:%d", set);
    }
    if (!to_float) return;

    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        end_check_timer();
        core.chg_trim_voltage = 0.0f;
    }
    LOG_INFO("current current:%f ratio:%d transition current:%f entering float mode......", i, ratio, transfer);
    std::ostringstream o;
    o << "当前电流:" << i << " 均浮充转换比电流:" << transfer << " 设置的电流值:" << charge_current;
    text += o.str();
    // The float start runs under the state machine's lock, and only while the charge still runs.
    host_.phase_locked([&] {
        if (!acting()) {
            LOG_WARN("进入浮充模式取消: 充电已不在运行");
            return;
        }
        report(charger_id, "进入浮充模式", text);
        start(CHG_START_FLOAT);
    });
}

// The check timer is armed by the frame step and the start and ended by the float transfer and the
// finish, each under the block lock; its handler judges under that lock whether its arming is still the
// latest, on the I/O thread (which may have taken it up before the timer was cancelled or armed again).
void ChargePhase::arm_check_timer() {
    DischargerCore& core = mode_.core;
    mode_.arm_judged_timer(
        core.charge_start_timer, check_arming_, check_period_,
        [&core](const std::function<void()>& step) {
            std::lock_guard<std::mutex> lock(core.work_data_mutex());
            step();
        },
        [this](const boost::system::error_code& ec, bool current) { mode_.ChgStartFlagLocked(ec, current); });
}

void ChargePhase::end_check_timer() {
    DischargerCore& core = mode_.core;
    check_arming_.outdate();
    // The wait it cancels is no longer current when its handler runs: the flags are set here as that
    // handler set them.
    if (core.charge_start_timer.cancel() > 0) {
        core.float_check_enabled = 0;
        core.float_timer_armed = 1;
    }
}

// ====================================================================================================
// Start and finish

int ChargePhase::start(uint8_t kind) {
    DischargerCore& core = mode_.core;
    if (has(kLogStartKind)) LOG_INFO("start_or_continue:%d", kind);
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        core.work_data.chg_stop_reason = STOP_REASON_NEVER;
        // The float start goes on with the running charge.
        if (kind != CHG_START_FLOAT) stop_.clear_locked();
    }
    int result = run_start_rules(*plan_.start_rules, mode_.start_context(C, kind, nullptr), core);
    if (result != 0) {
        if (plan_.texts.status_log != nullptr) LOG_INFO(plan_.texts.status_log, 256);
        return result;
    }
    const bool early_record = has(kRecordBeforeSwitching) && open_record(kind, true);

    // A start whose power path could not be closed is refused and switched back off, the chargers
    // untouched; the float start switches again and goes on with the running charge.
    result = plan_.switch_over != nullptr ? run_switching(mode_, plan_.switch_over, plan_.switch_over_count)
                                          : run_switching(mode_, kSwitchOver);
    if (result != 0 && kind != CHG_START_FLOAT) {
        LOG_ERROR("StartCharge: switching failed code:%d", result);
        if (plan_.switch_back != nullptr)
            run_switching(mode_, plan_.switch_back, plan_.switch_back_count);
        else
            run_switching(mode_, kPowerOff);
        if (early_record)
            mode_.test_run().close_refused(1, static_cast<uint8_t>(core.charge_tmp_index & 0xFF),
                                           static_cast<uint16_t>(result));
        return result;
    }
    auto clear_totals = [&] {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        PhaseTotals().store(core.work_data, C);
        for (int k = 0; k < core.bounded_charge_module_num(); ++k) core.work_data.chg_module_capacity[k] = 0.0f;
        core.work_data.chg_start_status = 0;
    };
    // The run capacity of a float transfer is brought up to date before the chargers change their mode;
    // the run goes on.
    if (kind == CHG_START_FLOAT && core.integral_running && !has(kCapacityFromChargers))
        core.update_capacity_integral(core.mono_clock(), true, true);
    result = command_chargers(kind, 0.0f);
    if (kind == CHG_START_FLOAT) {
        if (result != 0) {
            LOG_ERROR("StartCharge:开始充电：下发浮充失败---");
        } else {
            core.chg_phase = 2;
            LOG_INFO("StartCharge:开始充电：浮充模式成功---");
        }
    } else if (kind == CHG_START_ONLINE) {
        if (result != 0) {
            LOG_ERROR("StartCharge:开始充电：Zephon模式失败---");
        } else {
            core.chg_phase = 4;
            if (plan_.online.log != nullptr) LOG_INFO("%s", plan_.online.log);
            if (plan_.online.title != nullptr) report(core.chg_data_id[0], plan_.online.title, plan_.online.text);
            core.run_start_time = core.mono_clock();
            clear_totals();
        }
    } else if (kind == CHG_START_DC) {
        if (result != 0) {
            LOG_ERROR("StartCharge:开始充电：直流模式失败---");
        } else {
            core.chg_phase = 3;
            LOG_INFO("StartCharge:开始充电：直流模式成功---");
            report(core.chg_data_id[0], plan_.texts.dc_title, plan_.texts.dc_text);
            core.run_start_time = core.mono_clock();
            clear_totals();
        }
    } else {
        if (result != 0) {
            LOG_ERROR("StartCharge:开始充电：下发开机失败---");
            report(core.chg_data_id[0], "启动充电失败", plan_.texts.start_failed + std::to_string(result));
        } else {
            LOG_INFO("StartCharge:开始充电：下发开机成功---");
            report(core.chg_data_id[0], "启动充电机", "启动充电成功, 充电中");
            core.run_start_time = core.mono_clock();
            {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                core.chg_trim_voltage = 0.0f;
            }
            if (kind == CHG_START_NEW) {
                clear_totals();
            } else if (kind == CHG_START_PROCEED && (core.chg_total_capacity > 0.0f || core.chg_total_time != 0)) {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                QBMS_F_Data_t& b = core.work_data;
                if (has(kLogResumeLines))
                    LOG_DEBUG("%s 当前接续充电，容量和时间累加，:total_charge_ah:%f charge_all_ah:%f total_charge_duration:%d "
                              "charge_duration:%d",
                              plan_.end.mode_name, static_cast<float>(b.chg_saved_capacity),
                              static_cast<float>(b.chg_run_capacity), static_cast<int>(b.chg_saved_time),
                              static_cast<int>(b.chg_run_time));
                b.chg_saved_capacity = core.chg_total_capacity;
                b.chg_saved_time = static_cast<uint32_t>(core.chg_total_time);
            } else if (kind == CHG_START_CONTINUE && has(kLogResumeLines)) {
                LOG_DEBUG("%s 当前继续放电", plan_.end.mode_name);
            }
            core.chg_phase = 1;
            {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                core.float_check_enabled = 0;
                core.float_timer_armed = 1;
                arm_check_timer();
            }
        }
    }
    if (result != 0) return start_failed(result, early_record);
    if (kind == CHG_START_FLOAT) return 0;

    core.reset_capacity_integral();
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        core.work_data.chg_run_capacity = 0.0f;
        // Only frames after the chargers' start count as theirs (none to wait for without chargers).
        chargers_.restart(core.run_start_time, chargers_in_use_mask());
    }
    host_.phase_started(C, kind);
    if (!has(kRecordBeforeSwitching)) open_record(kind, false);
    return 0;
}

int ChargePhase::start_failed(int result, bool record_open) {
    DischargerCore& core = mode_.core;
    LOG_WARN(plan_.texts.failed_log != nullptr ? plan_.texts.failed_log : "StartCharge: failed code:%d", result);
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        core.work_data.chg_start_status = 256;
    }
    if (plan_.texts.status_log != nullptr) LOG_INFO(plan_.texts.status_log, 256);
    // Only the record this start opened or wrote is closed: a float stage or a DC supply that fails would
    // close the running test's record, or an older test's.
    if (record_open)
        mode_.test_run().close_refused(1, static_cast<uint8_t>(core.charge_tmp_index & 0xFF),
                                       static_cast<uint16_t>(result));
    return result;
}

bool ChargePhase::open_record(uint8_t kind, bool first_row) {
    DischargerCore& core = mode_.core;
    const uint8_t tmp = static_cast<uint8_t>(core.charge_tmp_index & 0xFF);
    const uint16_t amps = whole_amperes(kind == CHG_START_ONLINE ? core.online_charge_current : core.charge_current);
    if (kind == CHG_START_NEW || kind == CHG_START_ONLINE || (kind == CHG_START_DC && has(kDcOpensRecord))) {
        mode_.test_run().open_new(1, tmp, amps);
        // The new record's first curve row (charging; the newest record's).
        if (first_row) core.HistorySaveData(4, 0);
        return true;
    }
    if (kind == CHG_START_CONTINUE || kind == CHG_START_PROCEED) {
        mode_.test_run().open_again(kind == CHG_START_CONTINUE, 1, tmp, amps);
        return true;
    }
    return false;
}

int ChargePhase::command_chargers(uint8_t kind, float trim) {
    DischargerCore& core = mode_.core;
    ChargerBase* charger = core.charger_driver.get();
    switch (kind) {
        case CHG_START_FLOAT:
            return charger->charge_start_fl(core.charge_current, core.charge_floating_voltage);
        case CHG_START_ONLINE: {
            // The chargers carry the string at the UPS bus's voltage, with the online charge current.
            float online_v = 0.0f;
            {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                online_v = core.work_data.online_voltage;
            }
            LOG_INFO("Zephon 充电电流:%f 充电电压为:%f", core.online_charge_current, online_v);
            return charger->charge_start_dc(core.online_charge_current, online_v);
        }
        case CHG_START_DC:
            return charger->charge_start_dc(core.charge_current, core.charge_voltage);
        default:
            return charger->charge_start_eq(core.charge_current, core.charge_voltage + trim);
    }
}

int ChargePhase::update() {
    DischargerCore& core = mode_.core;
    const int refused = run_start_rules(kUpdateRules, mode_.start_context(C, CHG_START_CONTINUE, nullptr), core);
    if (refused != 0) return refused;
    // The stage that runs is commanded again; an equalising charge keeps the trim it has reached.
    static const uint8_t kStageKinds[5] = {0, CHG_START_NEW, CHG_START_FLOAT, CHG_START_DC, CHG_START_ONLINE};
    const int stage = core.chg_phase;
    if (stage < 1 || stage > 4) {
        LOG_WARN("UpdateCharge: 充电阶段:%d 无设定值可下发", stage);
        return 0;
    }
    float trim = 0.0f;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        trim = core.chg_trim_voltage;
        // As after a start, the float check and the mode's current checks wait until every charger has
        // reported after it was told the new current.
        chargers_.restart(core.mono_clock(), chargers_in_use_mask());
    }
    const int sent = command_chargers(kStageKinds[stage], trim);
    if (sent != 0) {
        LOG_WARN("UpdateCharge: 下发充电参数失败 RET:%d", sent);
        return sent;
    }
    LOG_INFO("UpdateCharge: 运行中更新充电参数, 阶段:%d 电流:%f 电压:%f", stage, core.charge_current,
             core.charge_voltage + trim);
    return 0;
}

int ChargePhase::finish(uint8_t reason) {
    DischargerCore& core = mode_.core;
    if (has(kLogFinishEntry)) LOG_INFO("FinishCharge:Into FinishCharge reason code:%d", reason);
    std::unique_lock<std::mutex> finish_lock(core.FinishChargeMutex, std::try_to_lock);
    if (!finish_lock.owns_lock()) {
        LOG_WARN("FinishChargeMutex 加锁失败......");
        return 3;
    }
    {
        // The stop is decided: from here the frames judge nothing and change no totals.
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        core.work_data.chg_stop_reason = reason;
        if (has(kClosingIntegration) && core.integral_running)
            core.update_capacity_integral_locked(core.mono_clock(), true, true);
        stop_.decide_locked();
        core.chg_trim_voltage = 0.0f;
        // The float-transfer checks belong to the running charge.
        end_check_timer();
    }

    // Without a charger driver there is nothing to stop: the stop counts as done.
    const int stop = core.charger_driver ? core.charger_driver->charge_finish() : 0;
    if (!core.charger_driver) LOG_ERROR("FinishCharge: no charger driver");
    const uint8_t tmp = static_cast<uint8_t>(core.charge_tmp_index & 0xFF);
    if (stop != 0) {
        static const SwitchStep kForcedOff[2] = {{SwitchOp::ChargerOff, nullptr},
                                                 {SwitchOp::AirSwitchTrip, "模块错误，强制退出充电..."}};
        LOG_ERROR(plan_.texts.stop_failed, stop);
        if (plan_.forced_off != nullptr)
            return mode_.end_phase_failed(host_, C, reason, tmp, plan_.forced_off, plan_.forced_off_count);
        return mode_.end_phase_failed(host_, C, reason, tmp, kForcedOff, 2);
    }
    mode_.settle_phase(C, plan_.end);
    report_end_event(mode_, C, reason, plan_.end, true);
    const int result = run_end_switching(mode_, host_, C, plan_.end.switching, plan_.end.count, reason);
    if (has(kLogCycleEnd) && (in_reason_group(ReasonGroup::Exit, reason) || in_reason_group(ReasonGroup::ModuleLoss, reason)))
        LOG_INFO("FinishCharge:通讯异常或手动退出,需要终止循环,reason:%d", reason);
    host_.phase_sequence(C, reason);
    report_end_event(mode_, C, reason, plan_.end, false);
    core.chg_phase = 0;
    const int closed = mode_.end_phase(host_, C, reason, tmp, plan_.end, has(kFanDelay));
    return result != 0 ? result : closed;
}
