// The start refusals of the phases, each list once as a table of cases (what the start sees, the
// limits, the refusal code and the "start failed" reports), for every mode that runs it. A refusal
// switches nothing and marks the block's start status.
#include "phases/PhaseFixture.h"
#include "workmode/DischargePhase.h"
#include "workmode/DischargerCharger.h"
#include "workmode/DischargerDsgChg.h"

namespace {
// Takes one start from its settings to the verdict. expect_starts writes the limits into a renewed
// core, builds a StartContext from the voltage, temperature, mask and kind, runs a rule list on
// it, and compares the code, the reports, the start status and the module writes. The second test
// walks its own table in the same way but looks at the log lines.
struct StartCase {
    const char* name;
    std::function<void(DischargerCore&)> limits;
    float voltage;
    float temperature;
    uint32_t offline_mask;
    uint8_t kind;
    int code;
    std::vector<std::string> reports;        // "启动放电失败" / "启动充电失败", in order
    // Empty means the cycle reports the same as the other mode, so a row cannot say that the cycle
    // alone stays silent.
    std::vector<std::string> cycle_reports;  // the cycle's, where they differ
};

// Settings that let 50 V at 25 degrees start, so a row only has to state what it changes.
void discharge_limits(DischargerCore& c) {
    c.device_start_min_group_voltage = 40;
    c.device_start_max_group_voltage = 60;
    c.discharge_start_max_group_current = 50;
    c.discharge_current = 10;
    c.temperature_threshold = 60;
    c.discharge_module_type = 0;
    c.discharge_mode_type = 0;
}
void charge_limits(DischargerCore& c) {
    c.device_start_min_group_voltage = 40;
    c.device_start_max_group_voltage = 60;
    c.charge_start_max_group_current = 20;
    c.charge_current = 10;
    c.temperature_threshold = 60;
}
// Builds a row's settings from a base and one change. Both are captured by value, since the lambda
// passed in is a temporary that is gone before the test runs the row.
template <typename F>
std::function<void(DischargerCore&)> with(void (*base)(DischargerCore&), F change) {
    return [=](DischargerCore& c) {
        // The base goes first: run after the change, it would write its own value back over it.
        base(c);
        change(c);
    };
}

void expect_starts(PhaseRules& t, const StartRuleSet& set, const std::vector<StartCase>& cases, bool cycle) {
    const bool charge = set.side == PhaseSide::Charge;
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows change the core, and the last charge row even drops the charger, so without a
        // renewal the good start of the next list would no longer get code 0.
        t.renew();
        DischargerCore& core = *t.core;
        c.limits(core);
        // Looked up after the limits, because the unit type they set chooses the driver: type 1
        // has none here and expects code 1. A charge start passes null.
        DischargerBase* driver = charge ? nullptr : core.configured_dsg_driver();
        const StartContext context{core, c.kind, c.voltage, c.temperature, c.offline_mask,
                                   Discharger::LegacyReasonFromOfflineMask(c.offline_mask), driver};
        EXPECT_EQ(c.code, run_start_rules(set, context, core));
        EXPECT_EQ(cycle && !c.cycle_reports.empty() ? c.cycle_reports : c.reports,
                  t.reports(charge ? "启动充电失败" : "启动放电失败"));
        // The status does not tell refusals apart: code 4 and code 14 both leave 256, and a passed
        // start leaves 0.
        EXPECT_EQ(c.code != 0 ? 256 : 0, charge ? core.work_data.chg_start_status : core.work_data.dsg_start_status);
        // Holds for passed starts too: the rules only judge, so no module has been written to at
        // this point.
        EXPECT_TRUE(t.host->writes().empty());
    }
}
}  // namespace

// The discharge and the cycle mode run the same list: only the lost modules are reported.
TEST_F(PhaseRules, DischargeStartRefusals) {
    // The lower voltage limit itself still starts (40 passes, 39.9 gives 4), while the temperature
    // is refused at its threshold (59.9 passes, 60 gives 7). A lost module ends the judging: at 30
    // V with bit 3 set the code is 14 with one report, not 4.
    const std::vector<StartCase> cases = {
        {"a good start", discharge_limits, 50, 25, 0, 1, 0, {}, {}},
        {"at the voltage limits", discharge_limits, 40, 59.9f, 0, 1, 0, {}, {}},
        {"a lost relay board", discharge_limits, 50, 25, 1u << 0, 1, 14, {"通讯错误:继电器模块通讯错误"}, {}},
        {"a lost charger and relay board: the charger named", discharge_limits, 50, 25, (1u << 24) | 1u, 1, 14,
         {"通讯错误:充电模块通讯错误"}, {}},
        {"lost and too low: the loss alone", discharge_limits, 30, 25, 1u << 3, 1, 14, {"通讯错误:无线单体模块通讯错误"}, {}},
        {"below the start voltage", discharge_limits, 39.9f, 25, 0, 1, 4, {}, {}},
        {"above the start voltage", discharge_limits, 60.1f, 25, 0, 1, 5, {}, {}},
        {"a current above the start maximum", with(discharge_limits, [](DischargerCore& c) { c.discharge_current = 51; }),
         50, 25, 0, 1, 6, {}, {}},
        {"the temperature at the threshold", discharge_limits, 50, 60, 0, 1, 7, {}, {}},
        {"no measured voltage", with(discharge_limits, [](DischargerCore& c) { c.device_start_min_group_voltage = 0; }), 0,
         25, 0, 1, 4, {}, {}},
        {"no driver of the unit type", with(discharge_limits, [](DischargerCore& c) { c.discharge_module_type = 1; }), 50,
         25, 0, 1, 1, {}, {}},
        // What the units do not serve fails after the switching, as a start they refuse.
        {"an unknown discharge mode", with(discharge_limits, [](DischargerCore& c) { c.discharge_mode_type = 3; }), 50, 25,
         0, 1, 0, {}, {}},
        {"an unknown unit type", with(discharge_limits, [](DischargerCore& c) { c.discharge_module_type = 2; }), 50, 25, 0,
         1, 0, {}, {}},
        {"constant resistance without a resistance",
         with(discharge_limits, [](DischargerCore& c) { c.discharge_mode_type = 1; }), 50, 25, 0, 1, 0, {}, {}},
        {"constant power with no measured voltage",
         with(discharge_limits, [](DischargerCore& c) {
             // With the minimum at 0, a reading of 0 V is not below the window. Mode 0 is still
             // refused with code 4 in the earlier row without a measured voltage, but mode 2
             // passes the rules.
             c.discharge_mode_type = 2;
             c.device_start_min_group_voltage = 0;
         }),
         0, 25, 0, 1, 0, {}, {}},
    };
    expect_starts(*this, DischargePhase::kStartRules, cases, false);
    expect_starts(*this, DischargePhase::kOnlineStartRules, cases, false);
}

// The lines of each refusal, in the discharge mode's words and in the online modes'.
TEST_F(PhaseRules, DischargeStartRefusalLines) {
    struct Case {
        const char* name;
        std::function<void(DischargerCore&)> limits;
        float voltage, temperature;
        uint32_t offline_mask;
        int code;
        const char* line;         // the discharge (and cycle) mode's
        const char* online_line;  // the online modes'
    };
    // The lines print six decimals, so the voltages are 39.5 and 60.5, which a float holds
    // exactly; 39.9 would print as 39.900002.
    const Case cases[] = {
        {"a lost relay board", discharge_limits, 50, 25, 1u << 0, 14,
         "device module comm error......MASK:0x00000001 CODE:17", "设备模块通讯错误......MASK:0x00000001 CODE:17"},
        {"below the start voltage", discharge_limits, 39.5f, 25, 0, 4, "StartDischarge: voltage:39.500000 below rated:40.000000",
         "StartDischarge: 开始放电：当前电压:39.500000 低于额定电压:40.000000"},
        {"above the start voltage", discharge_limits, 60.5f, 25, 0, 5, "StartDischarge: voltage:60.500000 above rated:60.000000",
         "StartDischarge: 开始放电：当前电压:60.500000 高于额定电压:60.000000"},
        {"a current above the start maximum", with(discharge_limits, [](DischargerCore& c) { c.discharge_current = 51; }),
         50, 25, 0, 6, "StartDischarge: dsg current:51.000000 above max:50.000000",
         "StartDischarge: 开始放电：下发放电电流:51.000000 高于最大放电电流:50.000000"},
        {"the temperature at the threshold", discharge_limits, 50, 60, 0, 7,
         "StartDischarge: temp:60.000000 above protection:60.000000",
         "StartDischarge: 开始放电：当前温度:60.000000 高于温度保护:60.000000"},
    };
    for (const Case& c : cases) {
        for (bool online : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (online ? " (online)" : ""));
            renew();
            // Both rounds of a case end in the same closing line, so the search has to start here,
            // or the first round's line could satisfy the second.
            const size_t mark = capture.mark();
            c.limits(*core);
            const StartContext context{*core, 1, c.voltage, c.temperature, c.offline_mask,
                                       Discharger::LegacyReasonFromOfflineMask(c.offline_mask), core->configured_dsg_driver()};
            EXPECT_EQ(c.code, run_start_rules(online ? DischargePhase::kOnlineStartRules : DischargePhase::kStartRules,
                                              context, *core));
            const char* line = online ? c.online_line : c.line;
            EXPECT_TRUE(capture.logged(line, mark)) << line;
            EXPECT_TRUE(capture.logged("StartDischarge: 开始放电：参数检查失败 code:" + std::to_string(c.code), mark));
        }
    }
}

// One text buffer: every report of a start carries the texts before it. The cycle gives other texts and
// reports a low voltage whatever the boards (the charge mode only with a first board).
TEST_F(PhaseRules, ChargeStartRefusals) {
    // Unlike a discharge, a charge may start below the window: 30 V gives code 0. At the top, 60 V
    // passes and 61 gives 5. With 30 V and 25 A the cycle sends two reports, the low voltage alone
    // and then the same text with the current added; the charge mode sends the current only.
    const std::vector<StartCase> cases = {
        {"a good start", charge_limits, 50, 25, 0, 1, 0, {}, {}},
        {"an unknown start kind", charge_limits, 50, 25, 0, 6, 3, {}, {}},
        {"a lost cell monitor", charge_limits, 50, 25, 1u << 3, 1, 14, {"通讯错误:无线电池模块通讯错误"},
         {"通讯错误:无线模块错误"}},
        {"a lost charger", charge_limits, 50, 25, 1u << 24, 1, 14, {"通讯错误:充电模块通讯错误"}, {"通讯错误:充电模块模块错误"}},
        {"above the start voltage", charge_limits, 61, 25, 0, 1, 5, {"当前电压:61高于额定值：60"}, {"当前电压:61高于最大电压：60"}},
        {"at the start voltage", charge_limits, 60, 25, 0, 1, 0, {}, {}},
        {"a current above the start maximum", with(charge_limits, [](DischargerCore& c) { c.charge_current = 25; }), 50,
         25, 0, 1, 6, {"充电电流:25高于最大电流：20"}, {}},
        {"the temperature at the threshold", charge_limits, 50, 60, 0, 1, 7, {"当前温度:60高于保护值：60"},
         {"当前温度：60 高于保护值:60"}},
        {"a low voltage is reported and starts", charge_limits, 30, 25, 0, 1, 0, {}, {"当前电压:30低于额定值：40"}},
        {"a low voltage and a current above the maximum",
         with(charge_limits, [](DischargerCore& c) { c.charge_current = 25; }), 30, 25, 0, 1, 6,
         {"充电电流:25高于最大电流：20"}, {"当前电压:30低于额定值：40", "当前电压:30低于额定值：40充电电流:25高于最大电流：20"}},
        {"no charger", with(charge_limits, [](DischargerCore& c) { c.charger_driver.reset(); }), 50, 25, 0, 1, 1,
         {"未配置充电模块"}, {}},
    };
    // The lists come from each mode's plan, and the flag makes the second run expect the cycle's
    // texts where a row has them.
    expect_starts(*this, *DischargerCharger::phase_plan().start_rules, cases, false);
    expect_starts(*this, *DischargerDsgChg::charge_plan().start_rules, cases, true);
}
