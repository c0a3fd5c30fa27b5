/*
 * Carries one discharge of a battery group from its start to its end, with the differences between
 * discharge modes supplied by the plan. A start passes its refusal rules, closes the power path,
 * commands the units and then resets the run's counters; decoded unit frames go into the shared
 * work_data block, from which the checks take samples and run them through tables of stop rules. A
 * broken rule is raised to the host, and finish() shuts the units down, switches the path and
 * closes the phase. The checks judge nothing unless the host has a running phase and no stop is
 * decided. The block lock guards the totals and the current the units are judged by.
 */
#include "workmode/DischargePhase.h"

#include <string>

#include <boost/asio/error.hpp>

#include "ground/cc_log.h"
#include "workmode/Discharger.h"
#include "workmode/EnvPeriod.h"
#include "workmode/cal_kb_data.h"

namespace {

constexpr PhaseSide D = PhaseSide::Discharge;
constexpr auto kRealtimeCurrentPeriod = std::chrono::seconds(60);
// The 60 s setpoint's period, or a shorter one from the environment for simulation runs and tests (100 ms
// to 60 s).
std::chrono::milliseconds realtime_period() {
    return period_from_env("CORVANE_REALTIME_PERIOD_MS", kRealtimeCurrentPeriod, 100, 60000);
}
// A set current changed while the discharge runs is judged by the current window only after the units
// have held it as long as after a start.
constexpr auto kSetpointSettle = std::chrono::seconds(600);

// A computed current cut to the whole amperes of the current setting (0 to 65535).
uint16_t whole_amperes(float a) {
    // The negated comparison sends NaN here as well as zero and negative values, since NaN
    // compares false with everything; a plain a <= 0 would let it reach the cast.
    if (!(a > 0.0f)) return 0;
    // Converting a float beyond the integer's range is undefined, so large values and infinity are
    // capped first. Below the cap the fraction is dropped: 104.17 becomes 104, never 105.
    if (a >= 65535.0f) return 65535;
    return static_cast<uint16_t>(static_cast<uint32_t>(a));
}

// The module kind that a lost module's stop reason names, in a refused discharge start.
const char* const kOfflineTexts[5] = {"放电模块通讯错误", "充电模块通讯错误", "电压电流模块通讯错误", "继电器模块通讯错误",
                                      "无线单体模块通讯错误"};

// ---- start refusals ----------------------------------------------------------------------------------

using X = StartContext;

// A single set bit in the mask is enough to refuse; the code is used for the text and the log
// line.
bool offline(const X& c) { return c.offline_mask != 0; }
void offline_text(std::ostream& o, const X& c) { o << "通讯错误:" << lost_module_text(kOfflineTexts, c.offline_code); }
// The voltage limits themselves are accepted: with a minimum of 44 V, a group at 44.0 V starts and
// one at 43.9 V does not. The same holds for the maximum and for the current.
bool voltage_low(const X& c) { return c.voltage < c.core.device_start_min_group_voltage; }
bool voltage_high(const X& c) { return c.voltage > c.core.device_start_max_group_voltage; }
bool current_high(const X& c) { return c.core.discharge_current > c.core.discharge_start_max_group_current; }
// Here the limit itself refuses, unlike the voltage and current tests above: with a threshold of
// 55, a temperature of exactly 55 is already too warm.
bool too_warm(const X& c) { return c.core.temperature_threshold <= c.temperature; }

// The refusals and their lines, with the discharge mode's and with the online modes' texts.
const StartRule kOffline{14, false, offline, offline_text, [](const X& c) {
                             LOG_ERROR("device module comm error......MASK:0x%08X CODE:%d", c.offline_mask, c.offline_code);
                         }};
const StartRule kVoltageLow{4, true, voltage_low, nullptr, [](const X& c) {
                                LOG_INFO("StartDischarge: voltage:%f below rated:%f", c.voltage,
                                         c.core.device_start_min_group_voltage);
                            }};
const StartRule kVoltageHigh{5, true, voltage_high, nullptr, [](const X& c) {
                                 LOG_INFO("StartDischarge: voltage:%f above rated:%f", c.voltage,
                                          c.core.device_start_max_group_voltage);
                             }};
const StartRule kCurrentHigh{6, true, current_high, nullptr, [](const X& c) {
                                 // The setting holds whole amperes, so it is converted to match
                                 // the %f of the format.
                                 LOG_INFO("StartDischarge: dsg current:%f above max:%f",
                                          static_cast<float>(c.core.discharge_current),
                                          c.core.discharge_start_max_group_current);
                             }};
const StartRule kTooWarm{7, true, too_warm, nullptr, [](const X& c) {
                             LOG_INFO("StartDischarge: temp:%f above protection:%f", c.temperature,
                                      c.core.temperature_threshold);
                         }};
// The online rules from here on keep the number, the flag and the test of their twins above and
// change just the log line, so a changed condition in a shared test function applies to both
// families.
const StartRule kOnlineOffline{14, false, offline, offline_text, [](const X& c) {
                                   LOG_ERROR("设备模块通讯错误......MASK:0x%08X CODE:%d", c.offline_mask, c.offline_code);
                               }};
const StartRule kOnlineVoltageLow{4, true, voltage_low, nullptr, [](const X& c) {
                                      LOG_INFO("StartDischarge: 开始放电：当前电压:%f 低于额定电压:%f", c.voltage,
                                               c.core.device_start_min_group_voltage);
                                  }};
const StartRule kOnlineVoltageHigh{5, true, voltage_high, nullptr, [](const X& c) {
                                       LOG_INFO("StartDischarge: 开始放电：当前电压:%f 高于额定电压:%f", c.voltage,
                                                c.core.device_start_max_group_voltage);
                                   }};
const StartRule kOnlineCurrentHigh{6, true, current_high, nullptr, [](const X& c) {
                                       LOG_INFO("StartDischarge: 开始放电：下发放电电流:%f 高于最大放电电流:%f",
                                                static_cast<float>(c.core.discharge_current),
                                                c.core.discharge_start_max_group_current);
                                   }};
const StartRule kOnlineTooWarm{7, true, too_warm, nullptr, [](const X& c) {
                                   LOG_INFO("StartDischarge: 开始放电：当前温度:%f 高于温度保护:%f", c.temperature,
                                            c.core.temperature_threshold);
                               }};
// What the units cannot serve is refused before anything is switched: a constant current with no
// measured group voltage, and a unit type whose units are not registered (there is no driver to
// command). A mode or unit type the units do not serve at all fails after the switching.
bool mode_known(const X& c) { return c.core.discharge_mode_type >= 0 && c.core.discharge_mode_type <= 2; }
bool type_known(const X& c) { return c.core.discharge_module_type == 0 || c.core.discharge_module_type == 1; }
// Resistance and power starts are not held to this rule, because the test also asks for mode 0.
const StartRule kNoVoltage{4, true, [](const X& c) { return c.core.discharge_mode_type == 0 && c.voltage <= 0.0f; },
                           nullptr, [](const X& c) {
                               LOG_INFO("StartDischarge: voltage:%f is not a measured group voltage", c.voltage);
                           }};
// Both the mode and the type must be known for this refusal. A type of 2, for example, has no
// driver but passes here; start_units() then answers 1 and the switching is undone.
const StartRule kNoDriver{1, true, [](const X& c) { return mode_known(c) && type_known(c) && c.driver == nullptr; },
                          nullptr, [](const X& c) {
                              LOG_ERROR("StartDischarge: no discharge driver for module type:%d", c.core.discharge_module_type);
                          }};

// A start, in this order.
const StartRule kStartRuleList[] = {kOffline, kVoltageLow, kVoltageHigh, kCurrentHigh, kTooWarm, kNoVoltage, kNoDriver};
const StartRule kOnlineStartRuleList[] = {kOnlineOffline, kOnlineVoltageLow, kOnlineVoltageHigh, kOnlineCurrentHigh,
                                          kOnlineTooWarm, kNoVoltage, kNoDriver};

// The new set-points of a running discharge are held to what the units can serve (the group's voltage
// window and the temperature are conditions of a start only).
const StartRule kUpdateRuleList[] = {
    kCurrentHigh,
    {4, true, [](const X& c) { return c.voltage <= 0.0f; }, nullptr,
     [](const X& c) { LOG_INFO("StartDischarge: voltage:%f is not a measured group voltage", c.voltage); }},
    {1, true, [](const X& c) { return c.driver == nullptr; }, nullptr,
     [](const X& c) { LOG_ERROR("StartDischarge: no discharge driver for module type:%d", c.core.discharge_module_type); }},
    {1, true, [](const X& c) { return !mode_known(c); }, nullptr, [](const X&) { LOG_ERROR("不支持的放电模式..."); }},
    {1, true, [](const X& c) { return c.core.discharge_mode_type == 1 && !(c.core.discharge_resistor > 0.0f); }, nullptr,
     [](const X& c) { LOG_ERROR("StartDischarge: resistance:%f is not positive", c.core.discharge_resistor); }},
    {1, true, [](const X& c) { return c.core.discharge_mode_type == 2 && !(c.core.discharge_power > 0.0f); }, nullptr,
     [](const X& c) { LOG_ERROR("StartDischarge: power:%f is not positive", c.core.discharge_power); }},
};
// Applied by update(). The measured voltage is required in all modes here, and resistance or power
// must be positive in its own mode, because setpoint() divides by the resistance or by the
// voltage; the negated comparisons refuse NaN too. A missing driver is refused whatever the unit
// type, which is what lets update() call the driver without testing it.
const StartRuleSet kUpdateRules =
    start_rule_set(kUpdateRuleList, PhaseSide::Discharge, false, "UpdateDischarge: 新参数检查失败 code:%d", false);

// ---- protection checks ------------------------------------------------------------------------------

using S = CheckSample;
using K = DischargerCore;

}  // namespace

// The limit is read from the core at each judgement, so a changed setting counts from the next
// sample. The comparison is strict: with a limit of 43 V the discharge goes on at 43.0 V and stops
// at 42.9 V.
StopRule DischargePhase::GroupVoltageLowRule() {
    return {STOP_REASON_GROUP_VOLTAGE_LOW, StopClass::Limit,
            [](const S& s, const K& c) { return s.voltage < c.discharge_voltage; },
            [](std::ostream& o, const S& s, const K& c) {
                o << "当前电压:" << s.voltage << " 低于预放电压:" << c.discharge_voltage;
            },
            [](const S& s, const K& c) {
                LOG_INFO("自动停止放电, 当前电压:%f, 低于预放电压:%d", s.voltage, c.discharge_voltage);
            }};
}

namespace {
bool power_high(const S& s, const K& c) {
    // There is no separate power setting: the limit is the product of the two start maxima. With
    // 60 V and 100 A it is 6000 W, and a sample of exactly 6000 W already stops the discharge.
    return s.power() >= c.device_start_max_group_voltage * c.discharge_start_max_group_current;
}
}  // namespace

// The text and the line name the limit the power is compared with (the line in whole watts).
StopRule DischargePhase::PowerRule() {
    // Hands its text and log line to the overload below, which holds the comparison. The limit is
    // worked out again in both, so a change to power_high must be repeated here.
    return PowerRule(
        [](std::ostream& o, const S& s, const K& c) {
            o << "当前功率:" << s.power() << " 高于设置值:" << c.device_start_max_group_voltage * c.discharge_start_max_group_current;
        },
        [](const S& s, const K& c) {
            LOG_INFO("自动停止放电, 当前功率:%f, 高于设置值:%d", s.power(),
                     static_cast<int>(c.device_start_max_group_voltage * c.discharge_start_max_group_current));
        });
}

// Lets a caller word the stop differently while the reason, the class and the comparison stay the
// same.
StopRule DischargePhase::PowerRule(StopDetail detail, StopLog log) {
    return {STOP_REASON_POWER, StopClass::Limit, power_high, detail, log};
}

StopRule DischargePhase::CellSpreadRule() {
    return {STOP_REASON_NONE, StopClass::Limit,
            [](const S& s, const K& c) {
                // The check is on while the switch is 0. A spread equal to the setting is still
                // accepted.
                return c.discharge_battery_check_switch == 0 && s.cell_spread() > c.discharge_battery_voltage_diff;
            },
            nullptr,
            [](const S& s, const K& c) {
                LOG_WARN("dsg min voltage diff:%f, exceeds setting:%f", s.cell_spread(), c.discharge_battery_voltage_diff);
            }};
}

namespace {

// The group's low limit must be undercut before it stops the test, while the protection limits for
// voltage, current and power act as soon as they are reached.
const StopRule kGroupRules[] = {
    DischargePhase::GroupVoltageLowRule(),
    {STOP_REASON_OVER_VOLTAGE, StopClass::Limit, [](const S& s, const K& c) { return s.voltage >= c.device_voltage_protect; },
     [](std::ostream& o, const S& s, const K& c) { o << "当前电压:" << s.voltage << " 高于保护值:" << c.device_voltage_protect; },
     [](const S& s, const K& c) { LOG_INFO("自动停止放电, 当前电压:%f, 高于保护值:%d", s.voltage, c.device_voltage_protect); }},
    {STOP_REASON_OVER_CURRENT, StopClass::Limit, [](const S& s, const K& c) { return s.current >= c.device_current_protect; },
     [](std::ostream& o, const S& s, const K& c) {
         o << "当前电流:" << s.current << " 高于放电保护值:" << c.device_current_protect;
     },
     [](const S& s, const K& c) { LOG_INFO("自动停止放电, 当前电流:%f, 高于保护值:%d", s.current, c.device_current_protect); }},
    DischargePhase::PowerRule(),
};

// A nonzero code counts as a fault for this one model name. With another configured model the same
// code passes unjudged, so the rule can stand in sets shared by all models.
bool qnr_fault(const S& s, const K& c) { return s.unit_result != 0 && c.dsg_model == "QNR-DSG"; }
void qnr_fault_text(std::ostream& o, const S& s, const K&) {
    o << "QNR模块故障：" << s.unit_result << Discharger::QnrFaultText(s.unit_result);
}
void qnr_fault_log(const S& s, const K&) {
    LOG_ERROR("QNRChargerDSG：设备内部错误,错误码:%08x", static_cast<unsigned>(s.unit_result));
}
// After ten minutes of the test the current stays within 20 % of the current the units were set to.
// Only a current every unit in use reported since the start is judged: a resumed test is past ten
// minutes from its first frame.
bool outside_window(const S& s, const K&) {
    const float set = s.set_current;
    // The limits belong to the outside. With 100 A set, 80 A and 120 A both stop the test, while
    // 80.1 A and 119.9 A let it run. A false units_reported suspends the judgement, and
    // check_units() also uses it to wait after a changed current.
    return s.units_reported && s.test_seconds() >= 600 && (s.current <= set - 0.2f * set || s.current >= set + 0.2f * set);
}
void window_log(const S& s, const K&) {
    LOG_INFO("自动停止放电, 放电10分钟:%d, 放电电流:%f, 高于或低于设置值:%dA的20%% 上下限", s.test_minutes(), s.current,
             static_cast<int>(s.set_current));
}

const StopRule kQnrFault{STOP_REASON_DSG_MODULE, StopClass::Fault, qnr_fault, qnr_fault_text, qnr_fault_log};
// The online modes show the code as the unsigned word the decoder's result is (-3 as 4294967293).
const StopRule kOnlineQnrFault{STOP_REASON_DSG_MODULE, StopClass::Fault, qnr_fault,
                               [](std::ostream& o, const S& s, const K&) {
                                   o << "QNR模块故障：" << static_cast<uint32_t>(s.unit_result)
                                     << Discharger::QnrFaultText(s.unit_result);
                               },
                               qnr_fault_log};
// The current window, with the text of the discharge mode, of the cycle and of the online modes.
const StopRule kCurrentWindow{STOP_REASON_MANUAL_EXIT, StopClass::Limit, outside_window,
                              [](std::ostream& o, const S& s, const K&) {
                                  o << "放10分钟:" << s.test_minutes() << " 放电电流:" << s.current
                                    << " 高于或低于设置值:" << s.set_current << "A的20%上下限";
                              },
                              window_log};
const StopRule kCycleCurrentWindow{STOP_REASON_MANUAL_EXIT, StopClass::Limit, outside_window,
                                   [](std::ostream& o, const S& s, const K&) {
                                       o << "放电10分钟" << s.test_minutes() << "放电电流:" << s.current
                                         << " 超出设置值:" << s.set_current << "A的±20%范围";
                                   },
                                   window_log};
const StopRule kOnlineCurrentWindow{STOP_REASON_MANUAL_EXIT, StopClass::Limit, outside_window,
                                    [](std::ostream& o, const S& s, const K&) {
                                        o << "放10分钟:" << s.test_minutes() << " 放电电流:" << s.current
                                          << " 高于或低于设置值:" << s.set_current << "A的20% 上下限";
                                    },
                                    window_log};
const StopRule kUnitRules[] = {kQnrFault, kCurrentWindow};
// The window without the unit fault rule: a plan that uses this set does not stop on a unit's
// fault code.
const StopRule kWindowRules[] = {kCurrentWindow};
const StopRule kCycleUnitRules[] = {kQnrFault, kCycleCurrentWindow};
const StopRule kOnlineUnitRules[] = {kOnlineQnrFault, kOnlineCurrentWindow};
const StopRule kOnlineWindowRules[] = {kOnlineCurrentWindow};

// The spread of the cells only warns; the count of low cells stops (its text differs in the cycle).
const StopRule kCellSpread = DischargePhase::CellSpreadRule();
bool cells_low(const S& s, const K& c) {
    // The count is converted to a signed number so that it is compared with the setting as signed
    // values. With a setting of 3, two low cells let the discharge run and the third stops it.
    return c.discharge_battery_check_switch == 0 && static_cast<int32_t>(s.cells_past_limit) >= c.discharge_battery_number;
}
const StopRule kCellsLow{STOP_REASON_CELL_LOW, StopClass::Limit, cells_low,
                         [](std::ostream& o, const S& s, const K& c) {
                             o << "共 " << s.cells_past_limit << "节单体电压低于设置单体下限 " << c.discharge_battery_number;
                         },
                         nullptr};
const StopRule kCycleCellsLow{STOP_REASON_CELL_LOW, StopClass::Limit, cells_low,
                              [](std::ostream& o, const S& s, const K& c) {
                                  o << "共 " << s.cells_past_limit << " 个电池电压低于设置下限" << c.discharge_battery_number;
                              },
                              nullptr};
const StopRule kCellRules[] = {kCellSpread, kCellsLow};
const StopRule kCycleCellRules[] = {kCellSpread, kCycleCellsLow};

// The time limit counts the whole test (saved and current run); the capacity limit the current run.
const StopRule kTimeRules[] = {
    {STOP_REASON_TIME, StopClass::Limit,
     [](const S& s, const K& c) { return s.test_minutes() >= static_cast<uint32_t>(c.discharge_duration); },
     [](std::ostream& o, const S& s, const K& c) { o << "已放时间:" << s.test_minutes() << " 高于设置值:" << c.discharge_duration; },
     [](const S& s, const K& c) {
         LOG_INFO("自动停止放电, 已放时间:%d 分钟, 高于设置值:%d分钟", s.test_minutes(), c.discharge_duration);
     }},
    {STOP_REASON_CAPACITY, StopClass::Limit, [](const S& s, const K& c) { return s.totals.run_capacity >= c.discharge_capacity; },
     [](std::ostream& o, const S& s, const K& c) {
         o << "当前容量:" << s.totals.run_capacity << " 高于设置值:" << c.discharge_capacity;
     },
     [](const S& s, const K& c) {
         LOG_INFO("自动停止放电, 当前容量:%f, 高于设置值:%f", s.totals.run_capacity, c.discharge_capacity);
     }},
};

}  // namespace

// Objects at this level are initialised from top to bottom within a source file. The single rules,
// the arrays that copy them and the sets built over the arrays must therefore stay in that order;
// a set moved above its array could be built from rules that do not exist yet.
const StartRuleSet DischargePhase::kStartRules =
    start_rule_set(kStartRuleList, D, false, "StartDischarge: 开始放电：参数检查失败 code:%d");
const StartRuleSet DischargePhase::kOnlineStartRules =
    start_rule_set(kOnlineStartRuleList, D, false, "StartDischarge: 开始放电：参数检查失败 code:%d");
const StopRuleSet DischargePhase::kGroupChecks = stop_rule_set(kGroupRules);
const StopRuleSet DischargePhase::kUnitChecks = stop_rule_set(kUnitRules);
const StopRuleSet DischargePhase::kWindowChecks = stop_rule_set(kWindowRules);
const StopRuleSet DischargePhase::kCycleUnitChecks = stop_rule_set(kCycleUnitRules);
const StopRuleSet DischargePhase::kOnlineUnitChecks = stop_rule_set(kOnlineUnitRules);
const StopRuleSet DischargePhase::kOnlineWindowChecks = stop_rule_set(kOnlineWindowRules);
const StopRuleSet DischargePhase::kCellChecks = stop_rule_set(kCellRules);
const StopRuleSet DischargePhase::kCycleCellChecks = stop_rule_set(kCycleCellRules);
const StopRuleSet DischargePhase::kTimeChecks = stop_rule_set(kTimeRules);

// The path is closed in this order: fan first, then the contactor, and the air switch released
// last. A null text means the step has no log line of its own.
const SwitchStep DischargePhase::kSwitchOn[3] = {{SwitchOp::FanOn, "StartDischarge: 开始放电：开风扇---"},
                                                 {SwitchOp::ContactorOn, "StartDischarge: 开始放电：开通道---"},
                                                 {SwitchOp::AirSwitchRelease, nullptr}};
// Run in full whichever step of the start failed, so its steps also meet switches that were never
// turned on. It serves failed switching for all plans, and a refusal by the units where the plan
// has no undo table.
const SwitchStep DischargePhase::kUndoStart[3] = {
    {SwitchOp::FanOff, nullptr}, {SwitchOp::ContactorOff, nullptr}, {SwitchOp::AirSwitchTrip, nullptr}};
// The air switch is tripped before the contactor opens, and the fan is left alone. The length 3 is
// written out in the end tables below and in finish(), so adding a step means changing those
// counts as well.
const SwitchStep DischargePhase::kHardStop[3] = {
    {SwitchOp::ChargerOff, nullptr}, {SwitchOp::AirSwitchTrip, nullptr}, {SwitchOp::ContactorOff, nullptr}};

// A pause has no steps and leaves the power path as it is, ready for a continued test; other
// reasons take the hard stop. The row for any reason stands last, after the narrower one.
const EndSwitchRow DischargePhase::kEndSwitching[2] = {
    {ReasonGroup::Pause, "FinishDischarge 暂停放电", nullptr, 0, false, nullptr},
    {ReasonGroup::Any, "FinishDischarge hard stop: reason %d", kHardStop, 3, false, nullptr},
};
// Adds a row for a met condition, such as a limit that ends this part of the cycle: the path is
// left as it is, without a hard stop.
const EndSwitchRow DischargePhase::kCycleEndSwitching[3] = {
    {ReasonGroup::Pause, "FinishDischarge 暂停放电", nullptr, 0, false, nullptr},
    {ReasonGroup::Condition, "FinishDischarge condition met, reason:%d", nullptr, 0, false, nullptr},
    {ReasonGroup::Any, "FinishDischarge hard stop: reason %d", kHardStop, 3, false, nullptr},
};

// The values stand in the class. Before C++17 a static constexpr member also needs a definition
// outside it once it is bound to a reference or its address is taken, otherwise linking fails.
constexpr uint32_t DischargePhase::kLogStartKind;
constexpr uint32_t DischargePhase::kDecodeUnitsNotInUse;
constexpr uint32_t DischargePhase::kRealtimeShowsBoardCurrent;
constexpr uint32_t DischargePhase::kClosingIntegration;
constexpr uint32_t DischargePhase::kLogUnitStop;
constexpr uint32_t DischargePhase::kLogStopDone;
constexpr uint32_t DischargePhase::kRealtimeInCurrentMode;
constexpr uint32_t DischargePhase::kRecordBeforeSwitching;
constexpr uint32_t DischargePhase::kLogStartKinds;

// The setpoint period is read once here, so a later change of the environment does not reach a
// phase that already exists.
DischargePhase::DischargePhase(Discharger& mode, PhaseHost& host, const DischargePlan& plan)
    : mode_(mode), host_(host), plan_(plan), realtime_period_(realtime_period()) {}

// ====================================================================================================
// Frames

int DischargePhase::units_in_use(int& base) const {
    const DischargerCore& core = mode_.core;
    const uint8_t type = core.discharge_module_type;
    // High-voltage units occupy the slots from CORE_HV_DSG_BASE on, so their positions 0 and 1 are
    // slots 10 and 11. The caller adds this base to a position to reach a unit's slot.
    base = type == 1 ? CORE_HV_DSG_BASE : 0;
    // With an unknown type no unit is in use, and base is already set to 0 for the caller.
    if (type != 0 && type != 1) return 0;
    const int registered = type == 1 ? core.hv_dsg_unit_count : core.lv_dsg_unit_count;
    // A configured number wins over the registered count; 0 or less means all registered units of
    // the class.
    const int in_use = core.discharge_module_num > 0 ? core.discharge_module_num : registered;
    // One class has ten slots. A configured 12 becomes 10, which keeps a loop over low-voltage
    // units from running into the high-voltage slots.
    return in_use > CORE_HV_DSG_BASE ? CORE_HV_DSG_BASE : in_use;
}

uint32_t DischargePhase::units_in_use_mask() const {
    int base = 0;
    const int in_use = units_in_use(base);
    // The ids are read from the class's own base, so the mask covers units of the configured type
    // alone. A start gives it to units_, whose all() then waits for just these units.
    return ModuleReports::in_use(mode_.core.dsg_data_id + base, in_use);
}

// Returns 1 when the channels were refreshed from the frame and 0 when the frame is not one of
// this test's. index is the unit's position among those in use, not its slot, and result is the
// unit code that the fault rule judges. It takes no lock itself; work_data and units_, which it
// writes, are touched under the block lock elsewhere here.
int DischargePhase::decode_unit_frame(uint32_t data_id, const uint8_t* data, int length, MonoTime received,
                                      uint8_t& index, int& result) {
    DischargerCore& core = mode_.core;
    QBMS_F_Data_t& b = core.work_data;
    // Both outputs are set before the first return, so a caller never reads a value left from an
    // earlier frame.
    index = 0;
    result = 0;
    const uint8_t type = core.discharge_module_type;
    // A known type without its driver leaves nothing to decode with, and the channels keep their
    // last values.
    if ((type == 1 && !core.hv_dsg_driver) || (type == 0 && !core.lv_dsg_driver)) return 0;
    int slot = -1;
    if (type == 0 || type == 1) {
        // Only the units in use of the configured voltage class are frames of the test; a frame of
        // another unit lands in its own slot at the most, never in another unit's.
        int base = 0;
        const int in_use = units_in_use(base);
        int position = -1;
        // The search ends at the first match, so an id entered twice counts for the lower
        // position.
        for (int k = 0; k < in_use && position < 0; ++k)
            if (core.dsg_data_id[base + k] == data_id) position = k;
        if (position < 0) {
            // With this flag a unit outside the test still has its own slot refreshed. The 0 below
            // keeps it out of the judgement, and the channel sums are not recalculated for it.
            if (has(kDecodeUnitsNotInUse)) {
                core.dsg_get_data(data_id, data, length, slot);
                core.stamp_block_time();
            }
            return 0;
        }
        index = static_cast<uint8_t>(position);
        const int decoded = core.dsg_get_data(data_id, data, length, slot);
        // Just low-voltage units pass their code on; for high-voltage units result stays 0. A
        // frame from before this run is decoded too, but its code is dropped, so an old fault
        // cannot stop a new run.
        if (type == 0 && units_.of_run(received)) result = decoded;
        // The units' current is the sum of every unit in use: it is theirs once each has reported.
        units_.heard(position, received, ModuleReports::in_use(core.dsg_data_id + base, in_use));
    } else if (has(kDecodeUnitsNotInUse)) {
        core.dsg_get_data(data_id, data, length, slot);
    }
    core.stamp_block_time();
    // The sums are built anew from the slots on each frame instead of being added to, so a unit
    // that reports twice is not counted twice. Each class is limited to its own ten slots.
    float lv_sum = 0.0f, hv_sum = 0.0f;
    for (int k = 0; k < core.lv_dsg_unit_count && k < CORE_HV_DSG_BASE; ++k) lv_sum += b.dsg_module_current[k];
    for (int k = 0; k < core.hv_dsg_unit_count && k < CORE_HV_DSG_BASE; ++k)
        hv_sum += b.dsg_module_current[CORE_HV_DSG_BASE + k];
    if (type == 0) {
        b.current_channel[3] = calibrate_with_set(CAL_SET_LV_DSG_CURRENT, lv_sum);
        // Currents are summed but voltages are not: unit 0 gives the calibrated channel, and unit
        // 1 goes to the next channel as decoded.
        b.voltage_channel[3] = calibrate_with_set(CAL_SET_LV_DSG_VOLTAGE, b.dsg_module_voltage[0]);
        b.voltage_channel[4] = b.dsg_module_voltage[1];
    } else if (type == 1) {
        // High-voltage units 0 and 1 (slots 10 and 11), uncalibrated.
        b.current_channel[5] = calibrate_with_set(CAL_SET_HV_DSG_CURRENT, hv_sum);
        b.voltage_channel[5] = b.dsg_module_voltage[CORE_HV_DSG_BASE];
        b.voltage_channel[6] = b.dsg_module_voltage[CORE_HV_DSG_BASE + 1];
    } else {
        // The channels stay unchanged for such a type, yet the frame still counts as handled and 1
        // is returned.
        LOG_ERROR("DISCHARGER 配置错误，放电模块:%d 模块类型错误 非 0 1", type);
    }
    return 1;
}

// ====================================================================================================
// Checks

bool DischargePhase::acting() const { return host_.phase_running(D) && !stop_.decided(); }

void DischargePhase::check_group() {
    // Once finish() has decided the stop, frames still arriving from the units are no longer
    // judged, so they cannot raise a second stop while the first is being carried out.
    if (!acting()) return;
    // Group checks are optional in the plan and fall back to the common set.
    const StopRuleSet& rules = plan_.group_checks != nullptr ? *plan_.group_checks : kGroupChecks;
    raise_stop(host_, D, run_stop_rules(rules, CheckSample::taken(mode_.core, D), mode_.core, D, &stop_));
}

void DischargePhase::check_units(int result) {
    if (!acting()) return;
    DischargerCore& core = mode_.core;
    CheckSample s;
    {
        // The units' set current and whether they are judged on it are one pair, changed together by
        // a start and by an update under the block lock.
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        // The totals, the set current and the settling state are read in one hold of the lock.
        // Released in between, an update could pair the old measured current with the new set
        // current.
        s = CheckSample::of(core, D);
        s.set_current = units_current_;
        // After a start changed_at_ is unset and just the reports count. After an update at second
        // 1000 the window is judged again from second 1600, even if all units have reported long
        // before.
        s.units_reported = units_.all() &&
                           (!mono_is_set(changed_at_) || core.mono_clock() - changed_at_ >= kSetpointSettle);
    }
    s.unit_result = result;
    // Unlike the group checks, unit_checks has no default, and neither has cell_checks in the next
    // method. A plan must supply both sets.
    raise_stop(host_, D, run_stop_rules(*plan_.unit_checks, s, core, D, &stop_));
}

void DischargePhase::check_cells() {
    if (!acting()) return;
    raise_stop(host_, D,
               run_stop_rules(*plan_.cell_checks, CheckSample::taken(mode_.core, D, true), mode_.core, D, &stop_));
}

// There is no acting() test here, because advance_run() is given the host and the stop state and
// answers whether the filled sample is to be judged. The time and capacity rules are the same for
// all plans.
void DischargePhase::check_time() {
    CheckSample s;
    if (advance_run(mode_.core, host_, D, stop_, s))
        raise_stop(host_, D, run_stop_rules(kTimeChecks, s, mode_.core, D, &stop_));
}

// ====================================================================================================
// Start and finish

int DischargePhase::start(uint8_t kind) {
    DischargerCore& core = mode_.core;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        // The old reason and the decided flag go together under the lock. This must come before
        // the units run: with the flag left set, acting() would stay false and the new run would
        // go unjudged.
        core.work_data.dsg_stop_reason = STOP_REASON_NEVER;
        stop_.clear_locked();
    }
    if (has(kLogStartKind)) LOG_INFO("start_or_continue:%d", kind);
    DischargerBase* driver = core.configured_dsg_driver();
    // One snapshot serves the whole start: the voltage that passed the rules is also the one the
    // units are started with further down.
    const StartContext context = mode_.start_context(D, kind, driver);
    int result = run_start_rules(plan_.start_rules != nullptr ? *plan_.start_rules : kStartRules, context, core);
    // Nothing has been switched and no record opened yet, so this return has nothing to undo.
    if (result != 0) return result;

    // A record opened before the switching is closed with the code of a start that fails; a start
    // that writes no record closes none (the newest record is another test's).
    const bool early_record = has(kRecordBeforeSwitching) && open_record(kind, true);
    // The record takes one byte of the index: 258 becomes 2.
    const uint8_t tmp = static_cast<uint8_t>(core.discharge_tmp_index & 0xFF);
    // A power path that could not be closed refuses the start: it is switched back, the units stay off.
    result = plan_.switch_on != nullptr ? run_switching(mode_, plan_.switch_on, plan_.switch_on_count)
                                        : run_switching(mode_, kSwitchOn);
    if (result != 0) {
        LOG_ERROR("StartDischarge: switching failed code:%d", result);
        run_switching(mode_, kUndoStart);
    } else {
        // The units are commanded only after the path has closed. The driver may still be null
        // here for a type the rules let through, which start_units() handles.
        result = start_units(context.voltage, driver);
        if (result != 0) refused_by_units(result);
    }
    if (result != 0) {
        if (early_record) mode_.test_run().close_refused(0, tmp, static_cast<uint16_t>(result));
        return result;
    }
    // The constant current of the online modes is set again every 60 s once the units run.
    if (core.discharge_mode_type == 0 && has(kRealtimeInCurrentMode)) arm_realtime_current();

    LOG_INFO("StartDischarge: 开始放电：下发开机成功---");
    // This moment separates the runs: units_ is restarted with it below, so that reports received
    // earlier do not count for this run.
    core.run_start_time = core.mono_clock();
    // The integral is reset after the units have answered, so the time spent on checks and
    // switching adds no capacity to the run.
    core.reset_capacity_integral();
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        units_.restart(core.run_start_time, units_in_use_mask());
        // For a resistance or power discharge start_units() has already replaced this setting with
        // the computed current, so the window gets the right value in all modes. Reading it
        // earlier would judge the units by an old setting.
        units_current_ = core.discharge_current;
        changed_at_ = MonoTime();
        QBMS_F_Data_t& b = core.work_data;
        if (kind == 1) {
            // A new test writes fresh totals over the old ones. Kind 2 leaves the block's totals
            // untouched and so counts on from where the test stood.
            PhaseTotals().store(b, D);
            for (int k = 0; k < core.discharge_module_num && k < CORE_DSG_UNITS; ++k) b.dsg_module_capacity[k] = 0.0f;
            // Clears the 256 that a refused start leaves behind.
            b.dsg_start_status = 0;
        } else if (kind == 3 && (core.dsg_total_capacity > 0.0f || core.dsg_total_time != 0)) {
            // Kind 3 takes the saved capacity and time over from the core, but only when at least
            // one of them is set; otherwise the block's own saved values stand.
            b.dsg_saved_capacity = core.dsg_total_capacity;
            b.dsg_saved_time = static_cast<uint32_t>(core.dsg_total_time);
        }
    }
    // The line reads the totals back from the block, so it has to follow their storing.
    if (has(kLogStartKinds)) log_start_kind(kind);
    host_.phase_started(D, kind);
    // Without the early flag the record is opened only now, after everything has succeeded; a
    // refused start then leaves no record to close.
    if (!has(kRecordBeforeSwitching)) open_record(kind, false);
    return 0;
}

// The answer tells start() whether there is a record to close if the start fails later. A kind
// outside 1 to 3 opens none.
bool DischargePhase::open_record(uint8_t kind, bool first_row) {
    DischargerCore& core = mode_.core;
    const uint8_t tmp = static_cast<uint8_t>(core.discharge_tmp_index & 0xFF);
    if (kind == 1) {
        mode_.test_run().open_new(0, tmp, core.discharge_current);
        // The new record's first curve row (the newest record's).
        if (first_row) core.HistorySaveData(1, 0);
        return true;
    }
    if (kind == 2 || kind == 3) {
        // The flag separates continuing (kind 2) from taking up a saved test (kind 3).
        mode_.test_run().open_again(kind == 2, 0, tmp, core.discharge_current);
        return true;
    }
    return false;
}

void DischargePhase::log_start_kind(uint8_t kind) {
    PhaseTotals t;
    {
        // The totals are copied out under the lock, and the logging is done after it is released.
        std::lock_guard<std::mutex> lock(mode_.core.work_data_mutex());
        t = PhaseTotals::of(mode_.core.work_data, D);
    }
    // Whole seconds, so that the line can split them: 3725 becomes 62 minutes and 5 seconds.
    const int saved_time = static_cast<int>(t.saved_time);
    switch (kind) {
        case 1:
            LOG_INFO("StartDischarge: 开始放电：开始放电---");
            break;
        case 3:
            LOG_INFO("StartDischarge: 开始放电：接续放电，接续时间:%d 分 %d 秒，接续容量:%f AH---", saved_time / 60,
                     saved_time % 60, t.saved_capacity);
            break;
        case 2:
            LOG_INFO("StartDischarge: 开始放电：继续放电----");
            LOG_INFO("StartDischarge: 开始放电：已经放了:%f AH %d 秒 时间", t.saved_capacity + t.run_capacity,
                     static_cast<int>(t.saved_time + t.run_time));
            break;
        default:
            // The start has already succeeded at this point, so an unknown kind is reported and
            // nothing is taken back.
            LOG_WARN("StartDischarge:start_or_continue input val error:%d", kind);
            break;
    }
}

void DischargePhase::refused_by_units(int code) {
    DischargerCore& core = mode_.core;
    // The plan's text is used as the format itself, so it must have exactly one integer
    // placeholder. The same goes for the warning text further down.
    if (plan_.start_refused_log != nullptr) LOG_ERROR(plan_.start_refused_log, code);
    // The path is switched back before the warning and the device report go out, so the hardware
    // does not wait for them.
    if (plan_.undo_start != nullptr)
        run_switching(mode_, plan_.undo_start, plan_.undo_start_count);
    else
        run_switching(mode_, kUndoStart);
    if (plan_.start_refused_warning != nullptr) LOG_WARN(plan_.start_refused_warning, code);
    if (plan_.start_refused_report != nullptr && core.device_io)
        core.device_io->ReportDeviceEvent(core.dsg_data_id[0], "启动放电失败", plan_.start_refused_report + std::to_string(code));
    // Locked only for the status write; the switching and the device report above run without
    // holding up the frames.
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    core.work_data.dsg_start_status = 256;
}

// Changes the set-point of a discharge that is already running, without switching or touching the
// record. The caller must know that it runs, as acting() is not asked here. Returns 0, the code of
// the refusing rule or the driver's own nonzero answer.
int DischargePhase::update() {
    DischargerCore& core = mode_.core;
    DischargerBase* driver = core.configured_dsg_driver();
    const StartContext context = mode_.start_context(D, 2, driver);
    const int refused = run_start_rules(kUpdateRules, context, core);
    if (refused != 0) return refused;
    const int mode = core.discharge_mode_type;
    // Computed before the lock below is taken, because setpoint() locks the same non-recursive
    // mutex and would block on itself.
    const Setpoint sp = setpoint(mode);
    uint16_t before = 0;
    {
        // The window judges the new current, and waits for the units to settle on it, from before they
        // are told: no frame of either current is judged against the other.
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        // As a start leaves it: the current of a resistance or power discharge is that of its set-point.
        if (mode != 0) core.discharge_current = whole_amperes(sp.current);
        // Kept so that the window can go back to the current the units still hold if they refuse
        // the new one.
        before = units_current_;
        units_current_ = core.discharge_current;
        changed_at_ = core.mono_clock();
    }
    // The units get the exact computed current, while the setting and the window use whole
    // amperes: 104.17 A is sent and 104 A is judged.
    const int sent = driver->discharger_set_current(sp.current, sp.voltage);
    if (sent != 0) {
        LOG_WARN("UpdateDischarge: 设置电流失败 RET:%d", sent);
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        // The units go on with their former current and are judged by it again. changed_at_ stays,
        // so the window still waits its ten minutes after the attempt.
        units_current_ = before;
        return sent;
    }
    if (realtime_in_mode()) {
        arm_realtime_current();
    } else {
        core.realtime_current_timer.cancel();
        // Cancelling a timer does not recall a handler that has already expired and is queued.
        // Outdating the arming makes that handler see itself as no longer current, so it sets
        // nothing.
        realtime_arming_.outdate();
    }
    LOG_INFO("UpdateDischarge: 运行中更新放电参数, 模式:%d 电流:%f 电压:%f", mode, sp.current, sp.voltage);
    return 0;
}

bool DischargePhase::realtime_in_mode() const {
    const int mode = mode_.core.discharge_mode_type;
    // Resistance and power discharges need their current recalculated as the group's voltage
    // falls; a constant current is sent again only where the plan asks for it.
    return mode == 1 || mode == 2 || (mode == 0 && has(kRealtimeInCurrentMode));
}

// Takes the block lock, so no caller may hold it. A mode other than 0 or 1 is computed as power,
// which is why both callers rule out unknown modes first.
DischargePhase::Setpoint DischargePhase::setpoint(int mode) const {
    DischargerCore& core = mode_.core;
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    const float v = core.selected_voltage(0);
    if (mode == 0)
        return {static_cast<float>(core.discharge_current),
                has(kRealtimeInCurrentMode) ? static_cast<float>(core.work_data.online_voltage) : v};
    // Ohm's law at the present voltage: 48 V over 0.5 ohm gives 96 A, and at 44 V it drops to 88
    // A. A resistance that is not positive gives 0 instead of a division by zero.
    if (mode == 1) return {core.discharge_resistor > 0.0f ? v / core.discharge_resistor : 0.0f, v};
    // The power is in kilowatts, hence the factor 1000: 5 kW at 50 V gives 100 A, and at 40 V it
    // rises to 125 A. Without a measured voltage the current is 0.
    return {v > 0.0f ? static_cast<float>(static_cast<double>(core.discharge_power) * 1000.0 / v) : 0.0f, v};
}

int DischargePhase::start_units(float v, DischargerBase* driver) {
    DischargerCore& core = mode_.core;
    const float max_v = core.device_start_max_group_voltage;
    // The start rules have refused a unit type of 0 or 1 whose driver is missing; another type has none.
    const bool served = driver != nullptr;
    // Stands as the failure answer when there is no driver to ask.
    int result = 1;
    float set_current = 0.0f;
    switch (core.discharge_mode_type) {
        case 0:
            // A constant current needs nothing computed, so this case leaves at once: the setting
            // stays as it is, and start() arms the timer where the plan wants it.
            return served ? driver->discharger_start_cc(core.discharge_current, v, max_v) : 1;
        case 1:
            if (served) result = driver->discharger_start_cr(core.discharge_resistor, v, max_v);
            set_current = v / core.discharge_resistor;
            break;
        case 2:
            if (served) result = driver->discharger_start_cp(core.discharge_power, v, max_v);
            // The same kilowatt sum as in setpoint(), but with the voltage the start was checked
            // with: 5 kW at 48 V gives 104.17 A.
            set_current = core.discharge_power * 1000.0f / v;
            break;
        default:
            LOG_ERROR("不支持的放电模式...");
            return 1;
    }
    // Whatever the units answered: the 60 s setpoint runs and the set current is the computed one.
    arm_realtime_current();
    // If the units refused, the timer armed above still fires once; the phase is then not running,
    // so realtime_current() sets nothing and does not arm it again.
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    // Start and update both take the window's set current from this setting, so the computed value
    // has to be stored here.
    core.discharge_current = whole_amperes(set_current);
    return result;
}

int DischargePhase::stop_units() {
    DischargerCore& core = mode_.core;
    const uint8_t type = core.discharge_module_type;
    if (type != 0 && type != 1) {
        LOG_ERROR(plan_.texts.unit_type_unknown != nullptr ? plan_.texts.unit_type_unknown
                                                           : "FinishDischarge unknown dsg module type:%d",
                  type);
        // An unknown type has no units to stop. The 0 lets finish() go through the regular
        // closing, so the phase still ends and its record is closed.
        return 0;
    }
    const char* level = type == 1 ? "high" : "low";
    if (has(kLogUnitStop)) LOG_DEBUG("%s discharge module finish runing", level);
    DischargerBase* driver = core.configured_dsg_driver();
    // A missing driver also answers 0 and is logged below, for the same reason.
    const int stop = driver != nullptr ? driver->discharger_finish() : 0;
    if (driver == nullptr) LOG_ERROR("FinishDischarge: no driver for dsg module type:%d", type);
    if (has(kLogUnitStop)) LOG_DEBUG("%s discharge module finish over", level);
    return stop;
}

int DischargePhase::finish(uint8_t reason) {
    DischargerCore& core = mode_.core;
    LOG_INFO("FinishDischarge:Into FinishDischarge reason code:%d", reason);
    // A second stop that comes while one is being carried out does not wait: it returns 3, because
    // waiting would run the whole closing twice. The lock is held until this method returns.
    std::unique_lock<std::mutex> finish_lock(core.FinishDischargeMutex, std::try_to_lock);
    if (!finish_lock.owns_lock()) {
        LOG_WARN("FinishDischargeMutex 加锁失败......");
        return 3;
    }
    {
        // The stop is decided: from here the frames judge nothing and change no totals.
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        core.work_data.dsg_stop_reason = reason;
        // The last stretch up to the stop is added before the stop is decided, since afterwards
        // the totals no longer change. The call is the variant for a lock that is already held.
        if (has(kClosingIntegration) && core.integral_running)
            core.update_capacity_integral_locked(core.mono_clock(), true, false);
        stop_.decide_locked();
    }
    // The timer goes before the units are told to stop. A handler already queued survives the
    // cancel, but then finds acting() false.
    core.realtime_current_timer.cancel();

    const int stop = stop_units();
    const uint8_t tmp = static_cast<uint8_t>(core.discharge_tmp_index & 0xFF);
    if (stop != 0) {
        LOG_ERROR(plan_.texts.stop_failed != nullptr ? plan_.texts.stop_failed : "FinishDischarge: finish cmd failed RET:%d",
                  stop);
        // Units that did not confirm the stop may still draw current, so the path is opened by
        // force whatever the reason, even for a pause that would otherwise leave it closed.
        if (plan_.hard_stop != nullptr)
            return mode_.end_phase_failed(host_, D, reason, tmp, plan_.hard_stop, plan_.hard_stop_count);
        return mode_.end_phase_failed(host_, D, reason, tmp, kHardStop, 3);
    }
    if (has(kLogStopDone)) LOG_INFO("FinishDischarge 下发关机命令成功");
    // The totals are settled before the events and the closing that follow. report_end_event() is
    // called on both sides of the switching, its last argument telling the two moments apart, and
    // end_phase() comes last, after the path is in its final state.
    mode_.settle_phase(D, plan_.end);
    report_end_event(mode_, D, reason, plan_.end, true);
    run_end_switching(mode_, host_, D, plan_.end.switching, plan_.end.count, reason);
    host_.phase_sequence(D, reason);
    report_end_event(mode_, D, reason, plan_.end, false);
    return mode_.end_phase(host_, D, reason, tmp, plan_.end, true);
}

// ====================================================================================================
// Realtime current of constant-resistance and constant-power discharge

void DischargePhase::arm_realtime_current() {
    // The timer fires once for each arming, and set_realtime_current() arms it again. The handler
    // captures this, so the phase must outlive a pending timer.
    mode_.arm_state_timer(mode_.core.realtime_current_timer, realtime_arming_, realtime_period_,
                          [this](const boost::system::error_code& ec, bool current) {
                              // A handler whose arming has been replaced is dropped, otherwise two
                              // chains of setpoints could run side by side. An aborted one is let
                              // through just to be logged.
                              if (current || ec == boost::asio::error::operation_aborted) realtime_current(ec);
                          });
}

void DischargePhase::realtime_current(const boost::system::error_code& ec) {
    if (ec == boost::asio::error::operation_aborted) {
        LOG_INFO("终止定时任务 CalculateRealtimeCurrent error == boost::asio::error::operation_aborted");
        return;
    }
    // Under the state lock that a stop holds: a stop that got it first has ended the run (a new current
    // now could switch its units on again), one that comes later waits for the units' new current.
    mode_.state_locked([this] {
        if (!acting()) {
            LOG_INFO("CalculateRealtimeCurrent: the discharge has ended, no current is set");
            return;
        }
        set_realtime_current();
    });
}

void DischargePhase::set_realtime_current() {
    DischargerCore& core = mode_.core;
    // The settings syncs write the settings under the block lock; this runs on the I/O thread.
    int mode = 0;
    float real_i = 0.0f, resistance = 0.0f, power = 0.0f;
    {
        // The settings are copied in one hold, and the lock must be released before setpoint()
        // below takes it again.
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        mode = core.discharge_mode_type;
        resistance = core.discharge_resistor;
        power = core.discharge_power;
        // The measured current appears in the log lines only; the new set-point does not depend on
        // it.
        real_i = has(kRealtimeShowsBoardCurrent) ? core.work_data.group_current[0] : core.selected_current(0);
    }
    // Returning here without arming ends the periodic setting for a mode that has none.
    if (mode < 0 || mode > 2 || (mode == 0 && !has(kRealtimeInCurrentMode))) {
        LOG_ERROR(plan_.texts.realtime_mode_error != nullptr ? plan_.texts.realtime_mode_error
                                                             : "CalculateRealtimeCurrent: non-CR/CP mode error:%d",
                  mode);
        return;
    }
    // The result goes to the units alone. units_current_ is not changed, so the window keeps
    // judging by the current of the start or of the last update.
    const Setpoint sp = setpoint(mode);
    if (mode == 0)
        LOG_INFO("定时任务：%s 模式，目标模块电流：%f，实时电压：%f", plan_.end.mode_name, sp.current, sp.voltage);
    else if (mode == 1)
        LOG_INFO("timer: CR mode, target R:%f, real V:%f, calc I:%f, real I:%f", resistance, sp.voltage, sp.current,
                 real_i);
    else
        LOG_INFO("timer: CP mode, target P:%f KW, real V:%f, calc I:%f, real I:%f", power, sp.voltage, sp.current,
                 real_i);
    DischargerBase* driver = core.configured_dsg_driver();
    // The type is unsigned, so this one comparison covers all unknown values.
    if (core.discharge_module_type > 1)
        LOG_ERROR("CalculateRealtimeCurrent unknown dsg module type:%d", core.discharge_module_type);
    else if (driver == nullptr)
        LOG_ERROR("CalculateRealtimeCurrent: no driver for dsg module type:%d", core.discharge_module_type);
    else if (driver->discharger_set_current(sp.current, sp.voltage) != 0)
        LOG_WARN("定时任务：设置电流失败....");
    // Armed again even when the units refused or no driver was found, so one failed command is
    // tried anew after the next period. The period counts from here, after the driver has
    // answered.
    arm_realtime_current();
}
