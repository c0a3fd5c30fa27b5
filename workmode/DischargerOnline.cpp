#include "workmode/DischargerOnline.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include <boost/asio/error.hpp>

#include "ground/LogText.h"
#include "ground/WorkCommands.h"
#include "ground/cc_log.h"
#include "workmode/EnvPeriod.h"
#include "workmode/StopRules.h"
#include "workmode/WorkModeHost.h"

namespace {

constexpr PhaseSide D = PhaseSide::Discharge;
constexpr PhaseSide C = PhaseSide::Charge;
using S = CheckSample;
using K = DischargerCore;
using X = StartContext;

void report(DischargerCore& core, uint32_t data_id, const char* title, const std::string& text) {
    if (core.device_io) core.device_io->ReportDeviceEvent(data_id, title, text);
}

// One-step switchings of the mode's sequences.
const SwitchStep kDiodeOn[1] = {{SwitchOp::DiodeOn, nullptr}};
const SwitchStep kTrip[1] = {{SwitchOp::AirSwitchTrip, nullptr}};
const SwitchStep kOpenAndTrip[2] = {{SwitchOp::ContactorOff, nullptr}, {SwitchOp::AirSwitchTrip, nullptr}};

bool condition_reason(uint8_t r) { return in_reason_group(ReasonGroup::Condition, r); }
bool module_loss(uint8_t r) { return in_reason_group(ReasonGroup::ModuleLoss, r); }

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
    DischargePhase::PowerRule(),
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
const StartRule kOnlineChargeStartList[] = {
    {3, false, [](const X& c) { return !((c.kind >= CHG_START_NEW && c.kind <= CHG_START_DC) || c.kind == CHG_START_ONLINE); },
     nullptr, [](const X& c) { LOG_WARN("StartCharge: invalid param:%d", c.kind); }},
    {14, false, [](const X& c) { return c.offline_mask != 0; },
     [](std::ostream& o, const X& c) { o << "通讯错误:" << lost_module_text(kChargeOfflineTexts, c.offline_code); },
     [](const X& c) { LOG_ERROR("启动充电检测到设备离线 MASK:0x%08X CODE:%d", c.offline_mask, c.offline_code); }},
    // A low voltage is reported and refuses nothing.
    {0, true, [](const X& c) { return c.voltage < c.core.device_start_min_group_voltage; },
     [](std::ostream& o, const X& c) { o << "当前电压:" << c.voltage << " 低于额定电压最小值:" << c.core.device_start_min_group_voltage; },
     nullptr},
    {5, true, [](const X& c) { return c.voltage > c.core.device_start_max_group_voltage; },
     [](std::ostream& o, const X& c) { o << "当前电压:" << c.voltage << " 超过额定电压最大值:" << c.core.device_start_max_group_voltage; },
     nullptr},
    // The current the charge really runs at: the online current for the online charge.
    {6, true,
     [](const X& c) {
         const float i = c.kind == CHG_START_ONLINE ? c.core.online_charge_current : c.core.charge_current;
         return !(i <= c.core.charge_start_max_group_current);
     },
     [](std::ostream& o, const X& c) {
         const float i = c.kind == CHG_START_ONLINE ? c.core.online_charge_current : c.core.charge_current;
         o << "当前电流值:" << i << " 超过额定电流最大值:" << c.core.charge_start_max_group_current;
     },
     nullptr},
    {7, true, [](const X& c) { return c.core.temperature_threshold <= c.temperature; },
     [](std::ostream& o, const X& c) { o << "当前温度值:" << c.temperature << " 高于保护值:" << c.core.temperature_threshold; },
     nullptr},
    {1, true, [](const X& c) { return !c.core.charger_driver; }, [](std::ostream& o, const X&) { o << "未配置充电模块"; },
     [](const X&) { LOG_ERROR("StartCharge: no charger driver"); }},
};
const StartRuleSet kOnlineChargeStart =
    start_rule_set(kOnlineChargeStartList, C, true, "StartCharge：开始充电：参数检查失败 code:%d");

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
const SwitchStep kHardStopSteps[2] = {{SwitchOp::Note, "FinishDischarge 彻底终止:终止代码 %d", kHardStopCauses},
                                      {SwitchOp::Steps, nullptr, nullptr, &kOnlinePowerOff}};
const SwitchList kHardStop{kHardStopSteps, 2};
// After modules that refused their stop: the discharge units' loss, or the chargers' (the KWI names the
// reason of the stop it was given).
const SwitchList kHardStopDsgModule{kHardStopSteps, 2, STOP_REASON_DSG_MODULE};
const SwitchList kHardStopChgModule{kHardStopSteps, 2, STOP_REASON_CHG_MODULE};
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
    {ReasonGroup::Any, nullptr, kHardStopSteps, 2, false, nullptr},
};
const EndSwitchRow kKwiDsgEnd[3] = {
    {ReasonGroup::Pause, "FinishDischarge 暂停放电", nullptr, 0, false, nullptr},
    {ReasonGroup::Condition, "FinishDischarge 条件到终止，原因:%d", nullptr, 0, false, nullptr},
    {ReasonGroup::Any, nullptr, kHardStopSteps, 2, false, nullptr},
};

const SwitchStep kZephonChargeOn[3] = {{SwitchOp::ContactorOff, "StartCharge：关闭放电接触器---"},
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
struct KwChargeSwitching {
    SwitchStep on[3];
    SwitchStep pause[4];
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
         {SwitchOp::Note, "FinishCharge:暂停充电成功 reason = %d"}},                                      \
        {{SwitchOp::DiodeOff, "FinishCharge: " NAME " 关二极管 + 关接触器"},                              \
         {SwitchOp::ContactorOff, nullptr},                                                               \
         {SwitchOp::Settle1s, nullptr},                                                                   \
         {SwitchOp::Note, "FinishCharge:退出成功 reason = %d"},                                           \
         {SwitchOp::Steps, nullptr, nullptr, &kHardStop},                                                 \
         {SwitchOp::ContactorOff, nullptr}},                                                              \
        {{ReasonGroup::Pause, nullptr, VAR.pause, 4, false, nullptr},                                     \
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

PhaseEnd phase_end(const EndSwitchRow* rows, size_t count, const char* name, const char* last, const EndEventRow* events,
                   bool events_first) {
    PhaseEnd e{rows, count, name, last};
    e.ui_kind_base = 2;  // the online discharge and charge ends
    e.events = events;
    e.event_count = 3;
    e.events_first = events_first;
    return e;
}

DischargePlan discharge_plan(uint32_t flags, const StopRuleSet* units, const EndSwitchRow* end, const char* name,
                             const char* last, const SwitchStep* on, const char* refused_warning) {
    DischargePlan p{flags, units, &DischargerOnline::kOnlineCellChecks,
                    phase_end(end, 3, name, last, kDischargeEndEvents, false)};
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
    return p;
}

// `stop_refused`: the switching after chargers that refused their stop.
ChargePlan charge_plan(uint32_t flags, const char* stop_failed, const EndSwitchRow* end, const char* name,
                       const SwitchStep* on, const SwitchStep* stop_refused, size_t stop_refused_count,
                       OnlineChargeTexts online) {
    ChargePlan p{flags,
                 &kOnlineChargeStart,
                 &ChargePhase::kCellChecks,
                 {"启动充电失败, check device, err_code", "启动DC模式成功", "启动充电成功, 供电中", stop_failed},
                 phase_end(end, 2, name, nullptr, kChargeEndEvents, true)};
    p.switch_over = on;
    p.switch_over_count = 3;
    p.forced_off = stop_refused;
    p.forced_off_count = stop_refused_count;
    p.switch_back = kOnlinePowerOffSteps;
    p.switch_back_count = 4;
    p.online = online;
    return p;
}

const DischargePlan kZephonDsg =
    discharge_plan(DischargePhase::kRealtimeShowsBoardCurrent, &DischargePhase::kUnitChecks, kZephonDsgEnd, "Zephon",
                   "FinishDischarge 退出放电完成", kZephonSwitchOn, "StartDischarge: 下发模块失败 RET:%d");
const DischargePlan kKwiDsg = discharge_plan(DischargePhase::kRealtimeInCurrentMode, &DischargePhase::kWindowChecks,
                                             kKwiDsgEnd, "KWI", "KWI-FinishDischarge 退出放电完成", kKwiSwitchOn, nullptr);
const DischargePlan kKwoDsg =
    discharge_plan(DischargePhase::kRealtimeInCurrentMode | DischargePhase::kRealtimeShowsBoardCurrent,
                   &DischargePhase::kUnitChecks, kKwiDsgEnd, "KWO", "KWO-FinishDischarge 退出放电完成", kKwiSwitchOn,
                   nullptr);

// The KWI and KWO keep the charge's run and total time in the charger frames and take its capacity from
// the chargers' counters; charger 0's voltage is also the charge voltage channel's.
constexpr uint32_t kKwChargeFlags = ChargePhase::kRunTimeInFrames | ChargePhase::kCountReports |
                                    ChargePhase::kCapacityFromChargers | ChargePhase::kVoltageToChargeChannel;
const ChargePlan kZephonChg =
    charge_plan(0, "FinishCharge: finish cmd failed RET:%d", kZephonChgEnd, "Zephon", kZephonChargeOn, kChgStopRefused, 2,
                {"StartCharge:开始充电：Zephon模式成功---", "启动Zephon模式成功", "启动Zephon成功,正在供电中"});
const ChargePlan kKwiChg =
    charge_plan(kKwChargeFlags, "FinishCharge: 下发关机失败 RET:%d", kKwiSwitching.rows, "KWI", kKwiSwitching.on,
                kKwiChgStopRefused, 1,
                {"StartCharge: 开始充电：KWI充电模式成功---", "启动KWI充电模式成功", "启动KWI成功,正在供电中"});
const ChargePlan kKwoChg =
    charge_plan(kKwChargeFlags, "FinishCharge: 下发关机失败 RET:%d", kKwoSwitching.rows, "KWO", kKwoSwitching.on,
                kChgStopRefused, 2,
                {"StartCharge: 开始充电：KWO充电模式成功---", "启动KWO充电模式成功", "启动KWO成功,正在供电中"});

// ---- work commands ----------------------------------------------------------------------------------

constexpr uint32_t kDsgActive = in_state(ZEPHON_DSG_RUN) | in_state(ZEPHON_DSG_PAUSE);
constexpr uint32_t kDsgEnded = kDsgActive | in_state(ZEPHON_DSG_DONE);
constexpr uint32_t kDsgAny = kDsgEnded | in_state(ZEPHON_DSG_FAULT);
constexpr uint32_t kChgActive = in_state(ZEPHON_CHG_RUN) | in_state(ZEPHON_CHG_PAUSE);
constexpr uint32_t kChgEnded = kChgActive | in_state(ZEPHON_CHG_DONE);
constexpr uint32_t kChgAny = kChgEnded | in_state(ZEPHON_CHG_FAULT);
constexpr int8_t kNone = kNoCycleState;
using CS = CommandSettings;
using SV = StartVoltages;
using CM = CommandWhen;

#define ROUTE(states, event, kind) {states, event, kind, CM::Any, kNone, false}

// The online commands of the three models (36, the online charge, is the mode's own sequence).
const CommandRow kOnlineRows[] = {
    {STATUS_UPS_PARAM, nullptr, true, false, CS::Online, SV::Keep, true, false, {}, 0},
    {STATUS_UPS_START, nullptr, true, false, CS::Online, SV::Take, false, false, {ROUTE(0, ZEPHON_EV_DSG_START, 1)}, 1},
    // A stop during the wait ends the test as an exit does: the wait never starts a charge after it.
    {STATUS_UPS_STOP, nullptr, true, false, CS::None, SV::Keep, false, false,
     {ROUTE(kDsgActive, ZEPHON_EV_DSG_STOP, 1), ROUTE(in_state(ZEPHON_WAIT), ZEPHON_EV_DSG_EXIT, 1)}, 2},
    // A continue while the discharge or the online charge runs hands it the new settings; during the
    // wait they wait for the online charge; a paused discharge runs again.
    {STATUS_UPS_CONTINUE, nullptr, true, false, CS::Online, SV::Keep, false, false,
     {ROUTE(in_state(ZEPHON_DSG_RUN), ZEPHON_EV_DSG_UPDATE, 2), ROUTE(in_state(ZEPHON_CHG_RUN), ZEPHON_EV_CHG_UPDATE, 2),
      ROUTE(0, ZEPHON_EV_DSG_START, 2)},
     3},
    {STATUS_UPS_EXIT, nullptr, true, false, CS::Reason, SV::Keep, false, false,
     {ROUTE(kDsgAny, ZEPHON_EV_DSG_EXIT, 1), ROUTE(kChgAny, ZEPHON_EV_CHG_EXIT, 1),
      ROUTE(in_state(ZEPHON_WAIT) | in_state(ZEPHON_ALL_DONE), ZEPHON_EV_DSG_EXIT, 1)},
     3},
    {STATUS_UPS_PROCEED, nullptr, true, false, CS::Online, SV::Keep, false, false, {ROUTE(0, ZEPHON_EV_DSG_START, 3)}, 1},
};
// The plain commands of the Zephon model, then its online commands.
const CommandRow kZephonRows[] = {
    {STATUS_DISCHARGE_PARAM, nullptr, true, false, CS::Discharge, SV::Keep, true, false, {}, 0},
    {STATUS_DISCHARGE_START, nullptr, true, false, CS::Discharge, SV::Take, false, false,
     {ROUTE(0, ZEPHON_EV_DSG_START, 1)}, 1},
    {STATUS_DISCHARGE_STOP, nullptr, true, false, CS::None, SV::Keep, false, false, {ROUTE(kDsgActive, ZEPHON_EV_DSG_STOP, 1)}, 1},
    {STATUS_DISCHARGE_CONTINUE, nullptr, true, false, CS::Discharge, SV::Keep, false, false,
     {ROUTE(in_state(ZEPHON_DSG_RUN), ZEPHON_EV_DSG_UPDATE, 2), ROUTE(0, ZEPHON_EV_DSG_START, 2)}, 2},
    {STATUS_DISCHARGE_EXIT, nullptr, true, false, CS::None, SV::Keep, false, false, {ROUTE(kDsgEnded, ZEPHON_EV_DSG_EXIT, 1)}, 1},
    {STATUS_DISCHARGE_PROCEED, nullptr, true, false, CS::Discharge, SV::Keep, false, false,
     {ROUTE(0, ZEPHON_EV_DSG_START, 3)}, 1},
    {STATUS_CHARGE_PARAM, nullptr, true, false, CS::Charge, SV::Keep, true, false, {}, 0},
    {STATUS_CHARGE_START, nullptr, true, false, CS::Charge, SV::Take, false, false,
     {{0, ZEPHON_EV_CHG_START, CHG_START_DC, CM::DcSupply, kNone, false},
      {0, ZEPHON_EV_CHG_START, CHG_START_NEW, CM::NotDcSupply, kNone, false}},
     2},
    {STATUS_CHARGE_STOP, nullptr, true, false, CS::None, SV::Keep, false, false, {ROUTE(kChgActive, ZEPHON_EV_CHG_STOP, 1)}, 1},
    {STATUS_CHARGE_CONTINUE, nullptr, true, false, CS::Charge, SV::Keep, false, false,
     {ROUTE(in_state(ZEPHON_CHG_RUN), ZEPHON_EV_CHG_UPDATE, 2), ROUTE(0, ZEPHON_EV_CHG_START, 2)}, 2},
    {STATUS_CHARGE_EXIT, nullptr, true, false, CS::None, SV::Keep, false, false, {ROUTE(kChgEnded, ZEPHON_EV_CHG_EXIT, 1)}, 1},
    {STATUS_CHARGE_PROCEED, nullptr, true, false, CS::Charge, SV::Keep, false, false, {ROUTE(0, ZEPHON_EV_CHG_START, 3)}, 1},
    {STATUS_CYCLE_PARAM, nullptr, true, false, CS::Cycle, SV::Keep, false, false, {}, 0},
    {STATUS_CYCLE_START, nullptr, true, false, CS::Cycle, SV::Take, false, true, {ROUTE(0, ZEPHON_EV_CYCLE_START, 1)}, 1},
    {STATUS_CYCLE_STOP, nullptr, true, false, CS::None, SV::Keep, false, false,
     {ROUTE(kChgActive, ZEPHON_EV_CHG_STOP, 1), ROUTE(kDsgActive, ZEPHON_EV_DSG_STOP, 1)}, 2},
    {STATUS_CYCLE_CONTINUE, nullptr, true, false, CS::Cycle, SV::Keep, false, false,
     {ROUTE(in_state(ZEPHON_DSG_RUN), ZEPHON_EV_DSG_UPDATE, 2), ROUTE(in_state(ZEPHON_DSG_PAUSE), ZEPHON_EV_DSG_START, 2),
      ROUTE(in_state(ZEPHON_CHG_RUN), ZEPHON_EV_CHG_UPDATE, 2), ROUTE(in_state(ZEPHON_CHG_PAUSE), ZEPHON_EV_CHG_START, 2)},
     4},
    {STATUS_CYCLE_EXIT, nullptr, true, false, CS::None, SV::Keep, false, false,
     {ROUTE(kDsgEnded, ZEPHON_EV_DSG_EXIT, 1), ROUTE(kChgEnded, ZEPHON_EV_CHG_EXIT, 1)}, 2},
    kOnlineRows[0], kOnlineRows[1], kOnlineRows[2], kOnlineRows[3], kOnlineRows[4], kOnlineRows[5],
};
#undef ROUTE
const CommandTable kOnlineCommands{kOnlineRows, sizeof(kOnlineRows) / sizeof(kOnlineRows[0])};
const CommandTable kZephonCommands{kZephonRows, sizeof(kZephonRows) / sizeof(kZephonRows[0])};

// ---- states -----------------------------------------------------------------------------------------

const char* const kStateNames[11] = {
    "待机(STANDBY)",      "放电运行(DSG_RUN)",  "放电暂停(DSG_PAUSE)", "放电故障(DSG_FAULT)",
    "放电完成(DSG_DONE)", "循环等待(WAIT)",     "充电运行(CHG_RUN)",   "充电暂停(CHG_PAUSE)",
    "充电故障(CHG_FAULT)", "充电完成(CHG_DONE)", "循环完成(ALL_DONE)"};
const uint8_t kWorkKinds[11] = {0, 1, 2, 0, 0, 0, 4, 5, 3, 3, 3};
const E_Zephon_RUN_STATE kDsgEndStates[4] = {ZEPHON_STANDBY, ZEPHON_DSG_PAUSE, ZEPHON_DSG_FAULT, ZEPHON_DSG_DONE};
const E_Zephon_RUN_STATE kChgEndStates[4] = {ZEPHON_STANDBY, ZEPHON_CHG_PAUSE, ZEPHON_CHG_FAULT, ZEPHON_CHG_DONE};

bool takes_charge_start(E_Zephon_RUN_STATE s) {
    return s == ZEPHON_STANDBY || s == ZEPHON_CHG_PAUSE || s == ZEPHON_CHG_FAULT || s == ZEPHON_CHG_DONE ||
           s == ZEPHON_ALL_DONE;
}

}  // namespace

const StopRuleSet DischargerOnline::kOnlineGroupChecks = stop_rule_set(kOnlineGroupRules);
const StopRuleSet DischargerOnline::kOnlineCellChecks = stop_rule_set(kOnlineCellRules);

// model, name, plain commands, signed currents, board 2 supervised, supervised in a pause, the wait
// opens the contactor, the settling window reopens, the short by voltage on version 1, the start cells
// follow the live ones, the offline end's line, the online charge command's wait, the plans.
const OnlinePolicy DischargerOnline::kZephon{DEVICE_MODEL_ZEPHON, "Zephon", true, true, true, true, true, true, false, true,
                                             "Zephon设备，离线模式，充放电彻底终止...:%d", 15, &kZephonDsg, &kZephonChg};
const OnlinePolicy DischargerOnline::kKwi{DEVICE_MODEL_KWI, "KWI", false, false, false, false, false, false, true, false,
                                          "KWI设备，离线模式，充放电彻底终止...", 6, &kKwiDsg, &kKwiChg};
const OnlinePolicy DischargerOnline::kKwo{DEVICE_MODEL_KWO, "KWO", false, false, false, false, false, false, true, false,
                                          "KWO设备，离线模式，充放电彻底终止...", 6, &kKwoDsg, &kKwoChg};

DischargerOnline::DischargerOnline(std::shared_ptr<KRVDeviceIoControl> io, boost::asio::io_context& ctx,
                                   std::vector<boost::shared_ptr<device>>& devices, const OnlinePolicy& policy)
    : Discharger(std::move(io), ctx, devices),
      policy_(policy),
      fsm_(kTwoPhaseTable, *this),
      dsg_(*this, *this, *policy.discharge),
      chg_(*this, *this, *policy.charge),
      wait_period_(period_from_env("CORVANE_ONLINE_WAIT_MS", std::chrono::seconds(15), 100, 15000)),
      settle_period_(period_from_env("CORVANE_ONLINE_SETTLE_MS", std::chrono::seconds(60), 100, 60000)) {
    frames_.discharge = &dsg_;
    frames_.charge = &chg_;
    core.work_model = policy.model;
    core.device_model = static_cast<uint8_t>(policy.model);
    capacity_time_ = core.mono_clock();
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.device_model = static_cast<uint8_t>(policy.model);
        work_data.work_kind = 0;
        work_data.online_stage = ONLINE_STAGE_IDLE;
    }
    sequencer_ = std::thread(&DischargerOnline::sequencer, this);
    StartWorkThread();
}

DischargerOnline::~DischargerOnline() {
    Retire();
    {
        std::lock_guard<std::mutex> lock(jobs_mutex_);
        jobs_stop_ = true;
    }
    jobs_cond_.notify_all();
    if (sequencer_.joinable()) sequencer_.join();
}

// ====================================================================================================
// State machine

const char* DischargerOnline::StateName(E_Zephon_RUN_STATE state) {
    return state <= ZEPHON_ALL_DONE ? kStateNames[state] : "未知(UNKNOWN)";
}

E_Zephon_RUN_STATE DischargerOnline::ClassifyDsgReason(uint8_t reason) { return kDsgEndStates[stop_reason_class(reason)]; }
E_Zephon_RUN_STATE DischargerOnline::ClassifyChgReason(uint8_t reason) { return kChgEndStates[stop_reason_class(reason)]; }

void DischargerOnline::FsmSetState(E_Zephon_RUN_STATE state) {
    run_state_.store(state);
    if (state <= ZEPHON_ALL_DONE) {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.work_kind = kWorkKinds[state];
    }
    LOG_INFO("%s 状态机 -> %s", policy_.name, StateName(state));
}

int DischargerOnline::FsmOnEvent(E_Zephon_EVENT event, uint8_t reason, uint8_t start_or_continue) {
    return fsm_.on_event(event, reason, start_or_continue);
}

int DischargerOnline::fsm_start(PhaseSide side, uint8_t kind) { return side == D ? StartDischarge(kind) : StartCharge(kind); }

int DischargerOnline::fsm_finish(PhaseSide side, uint8_t reason) {
    return side == D ? dsg_.finish(reason) : chg_.finish(reason);
}

int DischargerOnline::fsm_mode_action(uint8_t action, uint8_t, uint8_t) {
    switch (action) {
        case TWO_PHASE_FIRST_PHASE: {
            const int16_t order = core.operateOrder;
            PhaseSide side = D;
            if (order == 1 || order == 3)
                side = C;
            else if (order != 2)
                return 3;
            const int result = fsm_start(side, 1);
            if (result == 0) FsmSetState(side == D ? ZEPHON_DSG_RUN : ZEPHON_CHG_RUN);
            return result;
        }
        case TWO_PHASE_WAIT_END: {
            // A wait that was cancelled, or already used, starts nothing.
            if (wait_arming_.exchange(0) == 0) return 0;
            const int result = StartCharge(CHG_START_ONLINE);
            if (result != 0) {
                if (wait_from_ != ZEPHON_WAIT) precharge_refused(result);
                return result;
            }
            {
                std::lock_guard<std::mutex> lock(core.work_data_mutex());
                work_data.online_stage = ONLINE_STAGE_CHARGE;
            }
            core.discharge_battery_check_switch = 1;
            FsmSetState(ZEPHON_CHG_RUN);
            return 0;
        }
        case TWO_PHASE_WAIT_EXIT:
            return online_wait_exit();
        default:
            return 0;
    }
}

int DischargerOnline::online_wait_exit() {
    wait_arming_.store(0);
    core.charge_ready_timer.cancel();
    core.repeat_set = 0;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.cycle_total = 0;
        work_data.online_stage = ONLINE_STAGE_IDLE;
    }
    run_switching(*this, ChargePhase::kPowerOff);
    FsmSetState(ZEPHON_STANDBY);
    return 0;
}

// ====================================================================================================
// The wait before the online charge

void DischargerOnline::precharge_refused(int result) {
    LOG_WARN("启动充电失败，错误代码：%d", result);
    FsmSetState(wait_from_);
    if (work_mode_host().post_command_result(DATA_ID_ONLINE, STATUS_UPS_CHARGE, result) != 0)
        LOG_WARN("通知UI失败,启动充电错误码:%d", result);
}

void DischargerOnline::arm_wait(std::chrono::milliseconds period, uint32_t event_data_id, E_Zephon_RUN_STATE from) {
    const uint64_t arming = ++wait_armings_;
    wait_arming_.store(arming);
    wait_event_id_ = event_data_id;
    wait_from_ = from;
    arm_timer(core.charge_ready_timer, period, [this, arming](const boost::system::error_code& ec) {
        if (ec == boost::asio::error::operation_aborted) {
            LOG_INFO("终止定时任务 UPSChgReadlyFlag error == boost::asio::error::operation_aborted");
            return;
        }
        // Off the I/O thread: the online charge takes the state machine's lock and pulses relays.
        post([this, arming] { wait_over(arming); });
    });
}

void DischargerOnline::UPSChgReadlyFlag(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) {
        LOG_INFO("终止定时任务 UPSChgReadlyFlag error == boost::asio::error::operation_aborted");
        return;
    }
    const uint64_t arming = wait_arming_.load();
    if (arming != 0) post([this, arming] { wait_over(arming); });
}

void DischargerOnline::wait_over(uint64_t arming) {
    // The state is judged under the state machine's lock: a wait may run out while the finish that armed
    // it still runs (and holds the lock), before it has entered WAIT.
    if (wait_arming_.load() != arming) return;
    const int result = FsmOnEvent(ZEPHON_EV_WAIT_TIMEOUT, 0, 1);
    // Reported only when this wait's charge start ran (an exit meanwhile ends the wait without it).
    if (result == 0 && run_state_.load() != ZEPHON_CHG_RUN) return;
    std::ostringstream detail;
    if (result == 0) {
        detail << "启动充电成功" << result;
        report(core, wait_event_id_, "启动充电成功", detail.str());
        LOG_INFO("UPSChgReadlyFlag StartCharge Zephon 充电成功");
    } else {
        detail << "充电异常 错误码:" << result;
        report(core, wait_event_id_, "启动充电失败", detail.str());
        LOG_ERROR("UPSChgReadlyFlag StartCharge Zephon 充电失败 错误码:%d", result);
    }
}

void DischargerOnline::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(jobs_mutex_);
        if (jobs_stop_) return;
        jobs_.push_back(std::move(job));
    }
    jobs_cond_.notify_one();
}

void DischargerOnline::sequencer() {
    std::unique_lock<std::mutex> lock(jobs_mutex_);
    for (;;) {
        jobs_cond_.wait(lock, [this] { return jobs_stop_ || !jobs_.empty(); });
        if (jobs_stop_) return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

// ====================================================================================================
// Commands

int DischargerOnline::DeviceIoControl(int64_t, int action, const std::string& text) {
    last_command = action;
    if (action == STATUS_UPS_CHARGE) return online_charge_command(text);
    if (action == STATUS_UPS_START) LOG_DEBUG("%s", log_text_head(text).c_str());
    const E_Zephon_RUN_STATE before = run_state_.load();
    const int result = run_command(policy_.plain_commands ? kZephonCommands : kOnlineCommands, action, text, *this, *this);
    switch (action) {
        case STATUS_UPS_START:
            if (result == 0 && run_state_.load() == ZEPHON_DSG_RUN) {
                {
                    std::lock_guard<std::mutex> lock(core.work_data_mutex());
                    work_data.online_stage = ONLINE_STAGE_DISCHARGE;
                }
                LOG_INFO("Zephon开始放电成功");
            } else if (result != 0) {
                LOG_WARN("开始放电失败，错误代码：%d", result);
            }
            break;
        case STATUS_UPS_STOP:
            if (!((kDsgActive | in_state(ZEPHON_WAIT)) & in_state(before))) LOG_WARN("Zephon STOP 设备已经停止，这里直接成功");
            break;
        case STATUS_UPS_CONTINUE:
            if (result == 0)
                LOG_INFO("Zephon继续放电成功");
            else
                LOG_WARN("继续放电失败，错误代码：%d", result);
            break;
        default:
            break;
    }
    return result;
}

int DischargerOnline::online_charge_command(const std::string& text) {
    int result = 0;
    fsm_.locked([&] {
        const E_Zephon_RUN_STATE found = run_state_.load();
        // A state that takes no charge start is refused before anything is switched.
        if (!takes_charge_start(found)) {
            LOG_WARN("启动充电失败,当前状态:%s 不能开始充电", StateName());
            result = 3;
            return;
        }
        copy_start_voltages();
        const int parsed = sync_with_cell_layout([&] { return core.UpsParameterSync(text); }, false);
        if (parsed != 0) {
            LOG_WARN("启动充电失败,参数错误ret=%d", parsed);
            result = 3;
            return;
        }
        const uint32_t charger_id = core.chg_data_id[0];
        if (policy_.wait_opens_contactor) {
            LOG_INFO("Zephon启动充电,控制放电接触器下电...");
            if (core.control_contactor_switch(0) != 0) {
                LOG_ERROR("控制放电接触器下电失败");
                report(core, charger_id, "启动充电失败", "控制放电接触器下电失败");
                LOG_INFO("启动充电失败：控制放电接触器下电失败");
                result = 8;
                return;
            }
            LOG_INFO("Zephon启动充电,使能充电机的供电...");
            if (core.control_chg_switch(1) != 1) {
                LOG_ERROR("使能充电机的供电失败");
                report(core, charger_id, "启动充电失败", "控制充电机供电失败");
                LOG_INFO("启动充电失败：使能充电机的供电失败");
                // A start that fails switches the charger supply back off.
                core.control_chg_switch(0);
                result = 11;
                return;
            }
        } else {
            LOG_DEBUG("预充模式先开二极管...");
            run_switching(*this, kDiodeOn);
            LOG_DEBUG("预充模式开充电机供电...");
            core.control_chg_switch(1);
        }
        const std::chrono::milliseconds wait =
            std::getenv("CORVANE_ONLINE_WAIT_MS") != nullptr ? wait_period_ : std::chrono::milliseconds(policy_.precharge_seconds * 1000);
        LOG_INFO("Zephon等待:%d 秒 ,充电机通讯使能...", static_cast<int>(wait.count() / 1000));
        // The wait is the state WAIT: an exit ends it, its end starts the online charge.
        FsmSetState(ZEPHON_WAIT);
        arm_wait(wait, charger_id, found);
        LOG_INFO("Zephon正在启动充电,等待充电机供电完成...");
    });
    return result;
}

// The temperature guard of the work thread ends a running phase through the state machine, like every
// other transition; the state machine's own finish runs the phase's finish directly.
int DischargerOnline::FinishDischarge(uint8_t reason) {
    if (fsm_.held_here()) return dsg_.finish(reason);
    return FsmOnEvent(ZEPHON_EV_DSG_LIMIT, reason, 1);
}

int DischargerOnline::FinishCharge(uint8_t reason) {
    if (fsm_.held_here()) return chg_.finish(reason);
    return FsmOnEvent(ZEPHON_EV_CHG_LIMIT, reason, 1);
}

bool DischargerOnline::command_running() const {
    const E_Zephon_RUN_STATE s = run_state_.load();
    return s == ZEPHON_DSG_RUN || s == ZEPHON_CHG_RUN;
}

void DischargerOnline::command_new_cycle() {
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    core.cycle_counter = 0;
    work_data.cycle_current = 0;
}

// ====================================================================================================
// The phases in this mode

bool DischargerOnline::phase_running(PhaseSide side) const {
    return run_state_.load() == (side == D ? ZEPHON_DSG_RUN : ZEPHON_CHG_RUN);
}

bool DischargerOnline::phase_paused(PhaseSide side) const {
    return run_state_.load() == (side == D ? ZEPHON_DSG_PAUSE : ZEPHON_CHG_PAUSE);
}

void DischargerOnline::phase_stop(PhaseSide side, StopClass, uint8_t reason) {
    FsmOnEvent(side == D ? ZEPHON_EV_DSG_LIMIT : ZEPHON_EV_CHG_LIMIT, reason, 1);
}

void DischargerOnline::phase_started(PhaseSide side, uint8_t kind) {
    if (side != C || kind != CHG_START_ONLINE || !policy_.signed_currents) return;
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    work_data.positive_capacity = 0.0f;
    work_data.negative_capacity = 0.0f;
    capacity_time_ = core.mono_clock();
}

void DischargerOnline::phase_sequence(PhaseSide side, uint8_t reason) {
    if (reason == STOP_REASON_MANUAL_EXIT || module_loss(reason)) {
        core.repeat_set = 0;
        core.rest_timer.cancel();
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        work_data.cycle_total = 0;
    }
    // Every end of a phase ends a pending wait; only a reached condition of an online discharge arms one.
    wait_arming_.store(0);
    core.charge_ready_timer.cancel();
    if (side != D || !condition_reason(reason)) return;
    if (policy_.wait_opens_contactor) run_switching(*this, kOpenAndTrip);
    if (core.zephon_work_mode != 0) {
        // The continued-test id is cleared by the record's close that follows, which needs it.
        LOG_INFO(policy_.offline_end_log, core.zephon_work_mode);
        run_switching(*this, kHardStopSteps, 2, reason);
        return;
    }
    core.control_chg_switch(1);
    if (policy_.short_by_voltage_on_v2 && core.dsg_version[0] == 1) {
        run_switching(*this, kTrip);
        LOG_INFO("FinishDischarge 第二版本KWI,放完电就跳闸");
    }
    LOG_INFO("%s设备，在线模式，模式：继续放电 等待一段时间进入充电 ++++++++++++++", policy_.name);
    arm_wait(wait_period_, core.dsg_data_id[0], ZEPHON_WAIT);
}

bool DischargerOnline::phase_opens_power_path(PhaseSide, uint8_t) { return true; }

int DischargerOnline::phase_end_state(PhaseSide side, uint8_t reason) {
    if (side == D) {
        if (condition_reason(reason) && core.zephon_work_mode == 0) return ZEPHON_WAIT;
        return ClassifyDsgReason(reason);
    }
    const E_Zephon_RUN_STATE s = ClassifyChgReason(reason);
    // The end of a charge that reached its end is the end of the whole online test.
    return s == ZEPHON_CHG_DONE ? ZEPHON_ALL_DONE : s;
}

int DischargerOnline::phase_failed_state(PhaseSide side, uint8_t) { return side == D ? ZEPHON_DSG_FAULT : ZEPHON_CHG_FAULT; }

// The settling window and the short-circuit test of a running charge.
void DischargerOnline::phase_extra_checks(PhaseSide side, uint8_t index, const CheckSample& s, StopVerdict& verdict) {
    if (side != C) return;
    if (!phase_running(C)) {
        settling_ = false;
        return;
    }
    const MonoTime now = core.mono_clock();
    if (!settling_) {
        LOG_DEBUG("模块:%d 充电数据未稳定", index);
        settle_start_ = now;
        settling_ = true;
        return;
    }
    if (now - settle_start_ < settle_period_) return;
    const float limit = core.short_circuit_current;
    std::ostringstream text;
    text << verdict.buffer;
    if (policy_.settle_window_reopens) {
        LOG_DEBUG("模块:%d 充电数据已稳定", index);
        settling_ = false;  // a new window for the next test
    } else {
        LOG_DEBUG("模块:%d 充电数据已稳定,版本为：%d", index, core.dsg_version[0]);
    }
    if (policy_.short_by_voltage_on_v2 && core.dsg_version[0] == 1) {
        if (!(s.online_voltage - s.terminal_voltage <= limit)) return;
        LOG_ERROR("Zephon 终止充电，模块:%d 在线电压:%f - 整组电压:%f = 电压低于短路电压设置值:%f ++++++++++++++++++++++++++++++",
                  index, s.online_voltage, s.terminal_voltage, limit);
        text << "当前在线电压:" << s.online_voltage << "整组电压:" << s.terminal_voltage << " 之差低于短路电压设置值:" << limit;
        verdict.reason = STOP_REASON_SHORT_VOLTAGE;
    } else {
        // A charger that has not reported since the start (one lost at once) shows no short: its loss
        // ends the charge through the supervision.
        if (!s.units_reported) {
            LOG_DEBUG("模块:%d 充电机未全部上报，不判短路电流", index);
            return;
        }
        if (!(s.current <= limit)) return;
        LOG_ERROR("Zephon 终止充电，模块:%d 电流:%f 低于短路电流设置值:%f ++++++++++++++++++++++++++++++", index, s.current,
                  limit);
        text << "当前电流:" << s.current << " 低于短路电流设置值:" << limit;
        verdict.reason = STOP_REASON_SHORT_CURRENT;
    }
    verdict.stop = true;
    verdict.event = StopClass::Limit;
    verdict.buffer = text.str();
    ReportChgStopEvent(verdict.buffer);
}

// ====================================================================================================
// Frames

void DischargerOnline::cell_frame_decoded() {
    if (policy_.start_cells_follow_live && run_state_.load() == ZEPHON_STANDBY)
        std::memcpy(work_data.cell_start_voltage, work_data.cell_voltage, sizeof(work_data.cell_voltage));
}

void DischargerOnline::group_frame_decoded() {
    QBMS_F_Data_t& b = work_data;
    auto channel = [](uint8_t k) { return k < 13 ? k : 0; };
    b.terminal_voltage = b.voltage_channel[channel(b.voltage_channel_select[2])];
    b.online_voltage = b.voltage_channel[channel(b.voltage_channel_select[3])];
    if (!policy_.signed_currents) return;
    b.positive_current = b.current_channel[channel(b.current_channel_select[2])];
    b.negative_current = b.current_channel[channel(b.current_channel_select[3])];
    const MonoTime now = core.mono_clock();
    if (run_state_.load() == ZEPHON_CHG_RUN) {
        const float s = static_cast<float>(std::chrono::duration_cast<std::chrono::seconds>(now - capacity_time_).count());
        b.positive_capacity += b.positive_current * s / 3600.0f;
        b.negative_capacity += b.negative_current * s / 3600.0f;
        // Only whole seconds are counted: the rest carries over to the next frame.
        capacity_time_ += std::chrono::duration_cast<MonoTime::duration>(std::chrono::seconds(static_cast<long long>(s)));
        return;
    }
    capacity_time_ = now;
}

// ====================================================================================================
// Communication supervision

uint32_t DischargerOnline::CheckDeviceCommunication() {
    const E_Zephon_RUN_STATE s = run_state_.load();
    const bool settled = RunSettled(static_cast<E_DEVICE_RUN_STATE>(s));
    ProbePlan plan;
    plan.board1 = dsg_model != "QNR-DSG";
    plan.board2 = plan.board1 && policy_.probes_board2;
    plan.cells_discharge = true;
    plan.cells_charge = true;
    plan.units = (s == ZEPHON_DSG_RUN && settled) || (s == ZEPHON_DSG_PAUSE && policy_.probes_in_pause);
    plan.chargers = (s == ZEPHON_CHG_RUN && settled) || (s == ZEPHON_CHG_PAUSE && policy_.probes_in_pause);
    return Probe(plan);
}
