// What the online modes are made of: their checks, start refusals, switching and host events, the plans
// of their discharge and charge phases, and the policies of the three models.
#include "workmode/DischargerOnline.h"

#include <ostream>

#include "ground/WorkCommands.h"
#include "ground/cc_log.h"
#include "workmode/StopRules.h"

namespace {

constexpr PhaseSide C = PhaseSide::Charge;
using S = CheckSample;
using K = DischargerCore;
using X = StartContext;

// ---- discharge: group checks with the online voltage ------------------------------------------------

bool online_watched(const K& c) { return c.zephon_work_mode == 0; }
bool online_low(const S& s, const K& c) { return online_watched(c) && s.online_voltage < c.online_threshold; }

const StopRule kOnlineGroupRules[] = {
    DischargePhase::GroupVoltageLowRule(),
    {STOP_REASON_OVER_VOLTAGE, StopClass::Limit,
     [](const S& s, const K& c) { return s.online_voltage >= static_cast<float>(c.device_voltage_protect); },
     [](std::ostream& o, const S& s, const K& c) {
         o << "在线电压:" << s.online_voltage << " 高于保护值:" << c.device_voltage_protect;
     },
     [](const S& s, const K& c) {
         LOG_INFO("自动停止放电, 当前电压:%f, 高于保护值:%d", s.online_voltage, c.device_voltage_protect);
     }},
    {STOP_REASON_OVER_CURRENT, StopClass::Limit,
     [](const S& s, const K& c) { return s.current >= static_cast<float>(c.device_current_protect); },
     [](std::ostream& o, const S& s, const K& c) { o << "当前电流:" << s.current << " 高于保护值:" << c.device_current_protect; },
     [](const S& s, const K& c) { LOG_INFO("自动停止放电, 当前电流:%f, 高于保护值:%d", s.current, c.device_current_protect); }},
    // The text and the line name the set values' product (the end voltage times the set current).
    DischargePhase::PowerRule(
        [](std::ostream& o, const S& s, const K& c) {
            o << "当前功率:" << s.power() << " 高于设置值:" << c.discharge_voltage * c.discharge_current;
        },
        [](const S& s, const K& c) {
            LOG_INFO("自动停止放电, 当前功率:%f, 高于设置值:%d", s.power(), c.discharge_voltage * c.discharge_current);
        }),
    // The power-outage policy: 1 ends the discharge on a low online voltage, 0 lets it go on.
    {STOP_REASON_ONLINE_LOW, StopClass::Limit,
     [](const S& s, const K& c) { return online_low(s, c) && c.power_outage_flag == 1; },
     [](std::ostream& o, const S& s, const K& c) {
         o << "在线电压:" << s.online_voltage << " 低于在线阈值:" << c.online_threshold << "并且停电处理为停止放电";
     },
     [](const S& s, const K& c) {
         LOG_INFO("放电状态, 在线电压:%f, 低于在线阈值:%f 并且停电处理为停止放电", s.online_voltage, c.online_threshold);
     }},
    {STOP_REASON_NONE, StopClass::Limit, [](const S& s, const K& c) { return online_low(s, c) && c.power_outage_flag == 0; },
     nullptr,
     [](const S& s, const K& c) {
         LOG_DEBUG("在线电压:%f 低于在线阈值:%f 停电处理为继续放电，等待其他条件到转换或终止...", s.online_voltage,
                   c.online_threshold);
     }},
};

// ---- discharge: cell checks (the spread only warns; the count of low cells stops) -------------------

const StopRule kOnlineCellRules[] = {
    DischargePhase::CellSpreadRule(),
    {STOP_REASON_CELL_LOW, StopClass::Limit,
     [](const S& s, const K& c) {
         return c.discharge_battery_check_switch == 0 && static_cast<int32_t>(s.cells_past_limit) >= c.discharge_battery_number;
     },
     [](std::ostream& o, const S& s, const K& c) {
         o << "共 " << s.cells_past_limit << "节单体电压低于设置单体下限" << c.discharge_battery_number;
     },
     nullptr},
};

// ---- charge: start refusals ---------------------------------------------------------------------------

const char* const kChargeOfflineTexts[5] = {"放电模块异常", "充电模块异常", "电压电流模块异常", "继电器模块异常",
                                            "无线单体模块异常"};
bool kind_unknown(const X& c) {
    return !((c.kind >= CHG_START_NEW && c.kind <= CHG_START_DC) || c.kind == CHG_START_ONLINE);
}
bool voltage_low(const X& c) { return c.voltage < c.core.device_start_min_group_voltage; }
bool voltage_high(const X& c) { return c.voltage > c.core.device_start_max_group_voltage; }
// The current of a plain charge's settings, for every kind (the online settings leave it as it was).
bool current_high(const X& c) { return c.core.charge_current > c.core.charge_start_max_group_current; }
bool too_warm(const X& c) { return c.core.temperature_threshold <= c.temperature; }
const StartRule kUnknownKind{3, false, kind_unknown, nullptr, [](const X& c) { LOG_WARN("StartCharge: invalid param:%d", c.kind); }};
const StartRule kChargeOffline{
    14, false, [](const X& c) { return c.offline_mask != 0; },
    [](std::ostream& o, const X& c) { o << "通讯错误:" << lost_module_text(kChargeOfflineTexts, c.offline_code); },
    [](const X& c) { LOG_ERROR("启动充电检测到设备离线 MASK:0x%08X CODE:%d", c.offline_mask, c.offline_code); }};
const StartRule kVoltageHigh{
    5, true, voltage_high,
    [](std::ostream& o, const X& c) { o << "当前电压:" << c.voltage << " 超过额定电压最大值:" << c.core.device_start_max_group_voltage; },
    nullptr};
const StartRule kCurrentHigh{
    6, true, current_high,
    [](std::ostream& o, const X& c) {
        o << "当前电流值:" << c.core.charge_current << " 超过额定电流最大值:" << c.core.charge_start_max_group_current;
    },
    nullptr};
// There is no charger to command.
const StartRule kNoCharger{1, true, [](const X& c) { return !c.core.charger_driver; },
                           [](std::ostream& o, const X&) { o << "未配置充电模块"; },
                           [](const X&) { LOG_ERROR("StartCharge: no charger driver"); }};
// A low voltage is reported and refuses nothing. The Zephon's texts, then the KWI's and KWO's.
const StartRule kZephonChargeStartList[] = {
    kUnknownKind,
    kChargeOffline,
    {0, true, voltage_low,
     [](std::ostream& o, const X& c) { o << "当前电压:" << c.voltage << " 低于额定电压最小值:" << c.core.device_start_min_group_voltage; },
     nullptr},
    kVoltageHigh,
    kCurrentHigh,
    {7, true, too_warm,
     [](std::ostream& o, const X& c) { o << "当前温度值:" << c.temperature << " 高于保护值:" << c.core.temperature_threshold; },
     nullptr},
    kNoCharger,
};
const StartRule kKwChargeStartList[] = {
    kUnknownKind,
    kChargeOffline,
    {0, true, voltage_low,
     [](std::ostream& o, const X& c) { o << "当前电压:" << c.voltage << " 低于额定电压最小值" << c.core.device_start_min_group_voltage; },
     nullptr},
    kVoltageHigh,
    kCurrentHigh,
    {7, true, too_warm,
     [](std::ostream& o, const X& c) { o << "current temp:" << c.temperature << " 高于保护值:" << c.core.temperature_threshold; },
     nullptr},
    kNoCharger,
};
const StartRuleSet kZephonChargeStart =
    start_rule_set(kZephonChargeStartList, C, true, "StartCharge：开始充电：参数检查失败 code:%d");
const StartRuleSet kKwChargeStart = start_rule_set(kKwChargeStartList, C, true, "StartCharge:开始充电：参数检查失败 code:%d");

// ---- switching ------------------------------------------------------------------------------------------

// The end of the whole test: the charger supply off, the air switch tripped, the contactor open and the
// diode relay off, after the lines that name its cause.
const SwitchStep kOnlinePowerOffSteps[4] = {{SwitchOp::ChargerOff, nullptr},
                                            {SwitchOp::AirSwitchTrip, nullptr},
                                            {SwitchOp::ContactorOff, nullptr},
                                            {SwitchOp::DiodeOff, nullptr}};
const SwitchList kOnlinePowerOff{kOnlinePowerOffSteps, 4};
const ReasonLine kHardStopCauses[] = {{STOP_REASON_MANUAL_EXIT, "FinishDischarge ：彻底终止，手动退出 %d"},
                                      {STOP_REASON_TEMPERATURE, "FinishDischarge ：彻底终止，温度保护 %d"},
                                      {STOP_REASON_ONLINE_LOW, "FinishDischarge ：彻底终止，UPS离线模式 %d"},
                                      {STOP_REASON_OVER_VOLTAGE, "FinishDischarge ：彻底终止，电压保护 %d"},
                                      {STOP_REASON_OVER_CURRENT, "FinishDischarge ：彻底终止，电流保护 %d"},
                                      {STOP_REASON_NONE, "FinishDischarge ：彻底终止，设备离线 %d"}};

}  // namespace

const SwitchStep DischargerOnline::kHardStopSteps[2] = {
    {SwitchOp::Note, "FinishDischarge 彻底终止:终止代码 %d", kHardStopCauses},
    {SwitchOp::Steps, nullptr, nullptr, &kOnlinePowerOff}};

namespace {

const SwitchList kHardStop{DischargerOnline::kHardStopSteps, 2};
// After modules that refused their stop: the discharge units' loss, or the chargers' (the KWI names the
// reason of the stop it was given).
const SwitchList kHardStopDsgModule{DischargerOnline::kHardStopSteps, 2, STOP_REASON_DSG_MODULE};
const SwitchList kHardStopChgModule{DischargerOnline::kHardStopSteps, 2, STOP_REASON_CHG_MODULE};
const SwitchStep kDsgStopRefused[1] = {{SwitchOp::Steps, nullptr, nullptr, &kHardStopDsgModule}};
const SwitchStep kChgStopRefused[2] = {{SwitchOp::Note, "模块错误，强制退出充电..."},
                                       {SwitchOp::Steps, nullptr, nullptr, &kHardStopChgModule}};
const SwitchStep kKwiChgStopRefused[1] = {{SwitchOp::Steps, nullptr, nullptr, &kHardStop}};

const SwitchStep kZephonSwitchOn[5] = {{SwitchOp::ChargerOff, "开始放电前，先关闭充电器的电源"},
                                       {SwitchOp::FanOn, "StartDischarge: 开始放电：开风扇---"},
                                       {SwitchOp::ContactorOn, "StartDischarge: 开始放电：开通道---"},
                                       {SwitchOp::DiodeOnSettled, "StartDischarge: 开始放电,二极管恢复---"},
                                       {SwitchOp::AirSwitchRelease, "StartDischarge: 开始放电：空开恢复---"}};
const SwitchStep kKwiSwitchOn[5] = {{SwitchOp::ChargerOff, "开始放电前，先关闭充电器的电源"},
                                    {SwitchOp::DiodeOnSettled, "StartDischarge: 开始放电,二极管恢复---"},
                                    {SwitchOp::FanOn, "StartDischarge: 开始放电：开风扇---"},
                                    {SwitchOp::ContactorOn, "StartDischarge: 开始放电：开通道---"},
                                    {SwitchOp::AirSwitchRelease, "StartDischarge: 开始放电：空开恢复---"}};
// A start the units refused: the fan off at once, the contactor open, the air switch tripped.
const SwitchStep kUndoStart[3] = {
    {SwitchOp::FanOff, "StartDischarge: 开始放电：异常处理，关风扇------------------------------------------"},
    {SwitchOp::ContactorOff, "StartDischarge: 开始放电：异常处理，关通道------------------------------------------"},
    {SwitchOp::AirSwitchTrip, "StartDischarge: 开始放电：异常处理，空开跳闸------------------------------------------"}};

// A reached condition switches in the mode's sequence (the wait, or the end of the test); the others end it.
const EndSwitchRow kZephonDsgEnd[3] = {
    {ReasonGroup::Pause, "FinishDischarge 暂停放电", nullptr, 0, false, nullptr},
    {ReasonGroup::Condition, "FinishDischarge 条件到终止，原因%d", nullptr, 0, false, nullptr},
    {ReasonGroup::Any, nullptr, DischargerOnline::kHardStopSteps, 2, false, nullptr},
};
const EndSwitchRow kKwiDsgEnd[3] = {
    {ReasonGroup::Pause, "FinishDischarge 暂停放电", nullptr, 0, false, nullptr},
    {ReasonGroup::Condition, "FinishDischarge 条件到终止，原因:%d", nullptr, 0, false, nullptr},
    {ReasonGroup::Any, nullptr, DischargerOnline::kHardStopSteps, 2, false, nullptr},
};

const SwitchStep kZephonChargeOn[4] = {{SwitchOp::Note, "StartCharge: Zephon 关接触器 + 开二极管 + 开充电机---"},
                                       {SwitchOp::ContactorOff, "StartCharge：关闭放电接触器---"},
                                       {SwitchOp::ChargerOn, "StartCharge：开启充电机接触器---"},
                                       {SwitchOp::DiodeOn, "StartCharge：空开恢复---"}};

// The end of a charge: the charge path off, then (but for a pause) the end of the whole test.
const SwitchStep kZephonChargePause[3] = {{SwitchOp::DiodeOff, "FinishCharge: Zephon 关二极管"},
                                          {SwitchOp::Settle1s, nullptr},
                                          {SwitchOp::Note, "FinishCharge:暂停充电成功 reason = %d"}};
const SwitchStep kZephonChargeEnd[3] = {{SwitchOp::DiodeOff, "FinishCharge: Zephon 关二极管"},
                                        {SwitchOp::Settle1s, nullptr},
                                        {SwitchOp::Steps, nullptr, nullptr, &kHardStop}};
const EndSwitchRow kZephonChgEnd[2] = {
    {ReasonGroup::Pause, nullptr, kZephonChargePause, 3, false, nullptr},
    {ReasonGroup::Any, nullptr, kZephonChargeEnd, 3, false, nullptr},
};

// The charge switching of the KWI and KWO: the same steps, the model's name in their first log lines.
// Every end opens the contactor once more after the charge path is off (the pause too).
struct KwChargeSwitching {
    SwitchStep on[3];
    SwitchStep pause[5];
    SwitchStep end[6];
    EndSwitchRow rows[2];
};
#define KW_CHARGE_SWITCHING(VAR, NAME)                                                                    \
    const KwChargeSwitching VAR = {                                                                       \
        {{SwitchOp::ContactorOffOnV2, "StartCharge: " NAME "充电时候：开通道，开二极管---"},              \
         {SwitchOp::DiodeOnIfOff, nullptr},                                                               \
         {SwitchOp::ChargerOn, nullptr}},                                                                 \
        {{SwitchOp::DiodeOff, "FinishCharge: " NAME " 关二极管 + 关接触器"},                              \
         {SwitchOp::ContactorOff, nullptr},                                                               \
         {SwitchOp::Settle1s, nullptr},                                                                   \
         {SwitchOp::Note, "FinishCharge:暂停充电成功 reason = %d"},                                       \
         {SwitchOp::ContactorOff, nullptr}},                                                              \
        {{SwitchOp::DiodeOff, "FinishCharge: " NAME " 关二极管 + 关接触器"},                              \
         {SwitchOp::ContactorOff, nullptr},                                                               \
         {SwitchOp::Settle1s, nullptr},                                                                   \
         {SwitchOp::Note, "FinishCharge:退出成功 reason = %d"},                                           \
         {SwitchOp::Steps, nullptr, nullptr, &kHardStop},                                                 \
         {SwitchOp::ContactorOff, nullptr}},                                                              \
        {{ReasonGroup::Pause, nullptr, VAR.pause, 5, false, nullptr},                                     \
         {ReasonGroup::Any, nullptr, VAR.end, 6, false, nullptr}}}
KW_CHARGE_SWITCHING(kKwiSwitching, "KWI");
KW_CHARGE_SWITCHING(kKwoSwitching, "KWO");
#undef KW_CHARGE_SWITCHING

// ---- the ends' host events ------------------------------------------------------------------------------

const EndEventRow kDischargeEndEvents[3] = {
    {ReasonGroup::Pause, "手动停止放电", "当前手动停止放电", false},
    {ReasonGroup::Exit, "手动退出放电", "当前手动退出放电", false},
    {ReasonGroup::Any, "条件退出放电", "条件到退出放电 退出代码:", true},
};
const EndEventRow kChargeEndEvents[3] = {
    {ReasonGroup::Pause, "手动停止充电", "当前手动停止充电", false},
    {ReasonGroup::Exit, "手动退出充电", "当前手动退出充电", false},
    {ReasonGroup::Any, "条件退出充电", "当前其他退出充电", false},
};

// ---- plans ------------------------------------------------------------------------------------------

// `debug_last`: the last line at debug level.
PhaseEnd phase_end(const EndSwitchRow* rows, size_t count, const char* name, const char* last, bool debug_last,
                   const EndEventRow* events, bool events_first) {
    PhaseEnd e{rows, count, name, last};
    e.ui_kind_base = 2;  // the online discharge and charge ends
    e.events = events;
    e.event_count = 3;
    e.events_first = events_first;
    e.finished_debug = debug_last;
    e.notice_names_fields = true;
    return e;
}

// Every online discharge logs its start kind's lines and the good stop of its units. `texts`: the end's
// lines of an unknown unit type and of a refused stop, and the 60 s setpoint's line of a mode it does
// not serve.
DischargePlan discharge_plan(uint32_t flags, const StopRuleSet* units, const EndSwitchRow* end, const char* name,
                             const char* last, bool debug_last, const SwitchStep* on, const char* refused_warning,
                             DischargeTexts texts) {
    DischargePlan p{flags | DischargePhase::kLogStartKinds | DischargePhase::kLogStopDone, units,
                    &DischargerOnline::kOnlineCellChecks,
                    phase_end(end, 3, name, last, debug_last, kDischargeEndEvents, false)};
    p.group_checks = &DischargerOnline::kOnlineGroupChecks;
    p.switch_on = on;
    p.switch_on_count = 5;
    p.hard_stop = kDsgStopRefused;
    p.hard_stop_count = 1;
    p.undo_start = kUndoStart;
    p.undo_start_count = 3;
    p.start_refused_log = "StartDischarge: 开始放电：下发开机失败---code:%d";
    p.start_refused_warning = refused_warning;
    p.start_refused_report = "启动放电失败,请检查设备,错误码";
    p.start_rules = &DischargePhase::kOnlineStartRules;
    p.texts = texts;
    return p;
}

// `stop_refused`: the switching after chargers that refused their stop; `failed`: the warning of a start
// the chargers refused.
ChargePlan charge_plan(uint32_t flags, const StartRuleSet* start, const char* stop_failed, const char* failed,
                       const EndSwitchRow* end, const char* name, const SwitchStep* on, size_t on_count,
                       const SwitchStep* stop_refused, size_t stop_refused_count, OnlineChargeTexts online) {
    ChargeTexts texts{"启动充电失败, check device, err_code", "启动DC模式成功", "启动充电成功, 供电中", stop_failed};
    texts.failed_log = failed;
    texts.status_log = "FinishCharge stop_type = %d ";
    ChargePlan p{flags, start, &ChargePhase::kCellChecks, texts,
                 phase_end(end, 2, name, nullptr, false, kChargeEndEvents, true)};
    p.switch_over = on;
    p.switch_over_count = on_count;
    p.forced_off = stop_refused;
    p.forced_off_count = stop_refused_count;
    p.switch_back = kOnlinePowerOffSteps;
    p.switch_back_count = 4;
    p.online = online;
    return p;
}

// The Zephon and the KWO open the test record before the switching (and close it with the code of a
// start that fails); the KWI once the modules run.
constexpr uint32_t kEarlyDsgRecord = DischargePhase::kRecordBeforeSwitching;
constexpr uint32_t kEarlyChgRecord = ChargePhase::kRecordBeforeSwitching;

const DischargeTexts kZephonDsgTexts = {"FinishDischarge: 未知的放电模块类型:%d", "FinishDischarge: 下发关机失败 进入错误处理，错误码:%d",
                                        nullptr};
const DischargeTexts kKwDsgTexts = {"FinishDischarge 未知的放电模块类型:%d", "FinishDischarge: 下发关机失败 进入错误处理，错误码:%d",
                                    "CalculateRealtimeCurrent: unknown mode:%d"};
const DischargePlan kZephonDsg =
    discharge_plan(DischargePhase::kRealtimeShowsBoardCurrent | kEarlyDsgRecord, &DischargePhase::kOnlineUnitChecks,
                   kZephonDsgEnd, "Zephon", "FinishDischarge 退出放电完成", false, kZephonSwitchOn,
                   "StartDischarge: 下发模块失败 RET:%d", kZephonDsgTexts);
const DischargePlan kKwiDsg =
    discharge_plan(DischargePhase::kRealtimeInCurrentMode, &DischargePhase::kOnlineWindowChecks, kKwiDsgEnd, "KWI",
                   "KWI-FinishDischarge 退出放电完成", true, kKwiSwitchOn, nullptr, kKwDsgTexts);
const DischargePlan kKwoDsg = discharge_plan(
    DischargePhase::kRealtimeInCurrentMode | DischargePhase::kRealtimeShowsBoardCurrent | kEarlyDsgRecord,
    &DischargePhase::kOnlineUnitChecks, kKwiDsgEnd, "KWO", "KWO-FinishDischarge 退出放电完成", true, kKwiSwitchOn, nullptr,
    kKwDsgTexts);

// The KWI and KWO keep the charge's run and total time in the charger frames (and log them) and take its
// capacity from the chargers' counters; charger 0's voltage is also the charge voltage channel's.
constexpr uint32_t kKwChargeFlags = ChargePhase::kRunTimeInFrames | ChargePhase::kCountReports |
                                    ChargePhase::kCapacityFromChargers | ChargePhase::kVoltageToChargeChannel |
                                    ChargePhase::kLogFrameTimes;
const ChargePlan kZephonChg =
    charge_plan(kEarlyChgRecord | ChargePhase::kLogResumeLines, &kZephonChargeStart, "FinishCharge: finish cmd failed RET:%d",
                "StartCharge: 开始充电失败,参数错误 code:%d", kZephonChgEnd, "Zephon", kZephonChargeOn, 4, kChgStopRefused, 2,
                {"StartCharge:开始充电：Zephon模式成功---", "启动Zephon模式成功", "启动Zephon成功,正在供电中"});
const ChargePlan kKwiChg =
    charge_plan(kKwChargeFlags, &kKwChargeStart, "FinishCharge: 下发关机失败 RET:%d", "StartCharge:开始充电：参数检查失败 code:%d",
                kKwiSwitching.rows, "KWI", kKwiSwitching.on, 3, kKwiChgStopRefused, 1,
                {"StartCharge: 开始充电：KWI充电模式成功---", "启动KWI充电模式成功", "启动KWI成功,正在供电中"});
const ChargePlan kKwoChg =
    charge_plan(kKwChargeFlags | kEarlyChgRecord, &kKwChargeStart, "FinishCharge: 下发关机失败 RET:%d",
                "StartCharge:开始充电：参数检查失败 code:%d", kKwoSwitching.rows, "KWO", kKwoSwitching.on, 3, kChgStopRefused, 2,
                {"StartCharge: 开始充电：KWO充电模式成功---", "启动KWO充电模式成功", "启动KWO成功,正在供电中"});

}  // namespace

const StopRuleSet DischargerOnline::kOnlineGroupChecks = stop_rule_set(kOnlineGroupRules);
const StopRuleSet DischargerOnline::kOnlineCellChecks = stop_rule_set(kOnlineCellRules);

// model, name, plain commands, signed currents, board 2 supervised, supervised in a pause, the wait
// opens the contactor, the settling window reopens, the short by voltage on version 1, the start cells
// follow the live ones, the online charge command reported, the offline end's line, the online charge
// command's wait, the plans.
const OnlinePolicy DischargerOnline::kZephon{DEVICE_MODEL_ZEPHON, "Zephon", true, true, true, true, true, true, false, true,
                                             true, "Zephon设备，离线模式，充放电彻底终止...:%d", 15, &kZephonDsg, &kZephonChg};
const OnlinePolicy DischargerOnline::kKwi{DEVICE_MODEL_KWI, "KWI", false, false, false, false, false, false, true, false,
                                          false, "KWI设备，离线模式，充放电彻底终止...", 6, &kKwiDsg, &kKwiChg};
const OnlinePolicy DischargerOnline::kKwo{DEVICE_MODEL_KWO, "KWO", false, false, false, false, false, false, true, false,
                                          false, "KWO设备，离线模式，充放电彻底终止...", 6, &kKwoDsg, &kKwoChg};
