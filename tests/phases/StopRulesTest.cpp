// The protection checks of the phases, each table once as a table of cases (the limits, one sample of
// the block, the reason, the reports and the log line), for every mode that runs it: the discharge
// mode and the cycle's discharge phase, the charge mode and the cycle's charge phase.
#include "phases/PhaseFixture.h"
#include "workmode/DischargerCharger.h"
#include "workmode/DischargerDsg.h"
#include "workmode/DischargerDsgChg.h"

namespace {
// Checks the protection lists of the discharge and charge phases. Each test builds its limits and
// samples as a table and hands it to expect_stops once for each mode, with the rule list, the side
// and the cycle flag. Lists shared by the modes are named directly; those reached through a mode's
// plan are the ones whose report texts differ in the cycle. Where several checks fire on one
// sample, the rows expect a report from each, in order, and the reason of the last.
constexpr PhaseSide D = PhaseSide::Discharge;
constexpr PhaseSide C = PhaseSide::Charge;
constexpr uint16_t NONE = STOP_REASON_NONE;
// Rows that stop nothing also carry this class, so next to NONE it does not mean that a limit was
// reached.
constexpr StopClass L = StopClass::Limit;

// The discharge phase of each mode that runs one.
struct DischargeMode {
    const char* name;
    const DischargePlan& plan;
    bool cycle;
};
// Filled while statics are initialised, before the tests run, so the plan functions must not rely
// on anything set up later.
const DischargeMode kDischargeModes[] = {{"discharge mode", DischargerDsg::phase_plan(), false},
                                         {"cycle mode", DischargerDsgChg::discharge_plan(), true}};
struct ChargeMode {
    const char* name;
    const ChargePlan& plan;
    bool cycle;
};
const ChargeMode kChargeModes[] = {{"charge mode", DischargerCharger::phase_plan(), false},
                                   {"cycle mode", DischargerDsgChg::charge_plan(), true}};

void group_limits(DischargerCore& c) {
    c.discharge_voltage = 43;
    c.device_voltage_protect = 60;
    c.device_current_protect = 100;
    c.device_start_max_group_voltage = 60;
    // Together with the 60 V above, this puts the power limit at 60000, so the voltage and current
    // rows (42 V at 130 A is 5460) cannot trip it.
    c.discharge_start_max_group_current = 1000;
}
std::function<void(CheckSample&)> vi(float v, float i) {
    return [=](CheckSample& s) {
        s.voltage = v;
        s.current = i;
    };
}
// The cells past the side's limit (below it discharging, above it charging) and the lowest and highest.
std::function<void(CheckSample&)> cells(uint16_t past_limit, float lo, float hi) {
    return [=](CheckSample& s) {
        // The count is given and not worked out from the two voltages, so a row can set off the
        // count check and the spread check separately.
        s.cells_past_limit = past_limit;
        s.cell_min = lo;
        s.cell_max = hi;
    };
}
}  // namespace

// The end voltage itself goes on (43 passes, 42.5 stops), but the protection limits stop at
// equality: 60 V, 100 A.
TEST_F(PhaseRules, DischargeGroupChecks) {
    const std::vector<StopCase> cases = {
        {"under-voltage", group_limits, vi(42.5f, 10), STOP_REASON_GROUP_VOLTAGE_LOW, L, {"当前电压:42.5 低于预放电压:43"}, {},
         "自动停止放电, 当前电压:42.500000, 低于预放电压:43"},
        {"at the end voltage", group_limits, vi(43, 10), NONE, L, {}, {}, nullptr},
        {"over-voltage at the limit", group_limits, vi(60, 10), STOP_REASON_OVER_VOLTAGE, L, {"当前电压:60 高于保护值:60"}, {},
         "自动停止放电, 当前电压:60.000000, 高于保护值:60"},
        {"over-current at the limit", group_limits, vi(50, 100), STOP_REASON_OVER_CURRENT, L,
         {"当前电流:100 高于放电保护值:100"}, {}, "自动停止放电, 当前电流:100.000000, 高于保护值:100"},
        {"under-voltage and over-current: both reported, the last reason",
         group_limits, vi(42, 130), STOP_REASON_OVER_CURRENT, L,
         {"当前电压:42 低于预放电压:43", "当前电流:130 高于放电保护值:100"}, {}, nullptr},
        {"power at the limit of the start maximums",
         [](DischargerCore& c) {
             group_limits(c);
             // 60 V times 50 A lowers the limit to 3000, which 50 V at 60 A just reaches, while 60
             // A stays under the current protection of 100.
             c.discharge_start_max_group_current = 50;
         },
         vi(50, 60), STOP_REASON_POWER, L, {"当前功率:3000 高于设置值:3000"}, {},
         "自动停止放电, 当前功率:3000.000000, 高于设置值:3000"},
    };
    for (const DischargeMode& m : kDischargeModes) {
        SCOPED_TRACE(m.name);
        expect_stops(*this, DischargePhase::kGroupChecks, D, cases, m.cycle);
    }
}

TEST_F(PhaseRules, DischargeUnitChecks) {
    auto limits = [](DischargerCore& c) {
        c.discharge_current = 10;
        // The model decides whether the fault word counts: the same word 64 stops this one and is
        // ignored for the other model below.
        c.dsg_model = "QNR-DSG";
    };
    const std::vector<StopCase> cases = {
        {"a fault word of a QNR unit", limits, unit_sample(0, 10, 64), STOP_REASON_DSG_MODULE, StopClass::Fault,
         {"QNR模块故障：64:输出能力不足"}, {}, "QNRChargerDSG：设备内部错误,错误码:00000040"},
        {"a fault word of another unit model",
         [&](DischargerCore& c) {
             // Called first, because it would otherwise set the model back. Capturing it by
             // reference works since the table does not outlive this test.
             limits(c);
             c.dsg_model = "FSB-DSG";
         },
         unit_sample(0, 10, 64), NONE, L, {}, {}, nullptr},
        {"20 % low after ten minutes", limits, unit_sample(600, 8, 0), STOP_REASON_MANUAL_EXIT, L,
         {"放10分钟:10 放电电流:8 高于或低于设置值:10A的20%上下限"}, {"放电10分钟10放电电流:8 超出设置值:10A的±20%范围"},
         "自动停止放电, 放电10分钟:10, 放电电流:8.000000, 高于或低于设置值:10A的20% 上下限"},
        {"20 % high after ten minutes", limits, unit_sample(600, 12, 0), STOP_REASON_MANUAL_EXIT, L,
         {"放10分钟:10 放电电流:12 高于或低于设置值:10A的20%上下限"}, {"放电10分钟10放电电流:12 超出设置值:10A的±20%范围"},
         nullptr},
        {"inside the window", limits, unit_sample(600, 8.1f, 0), NONE, L, {}, {}, nullptr},
        {"in the first ten minutes", limits, unit_sample(599, 5, 0), NONE, L, {}, {}, nullptr},
        {"a resumed test before the units' first frame", limits, unit_sample(1200, 0, 0, false), NONE, L, {}, {}, nullptr},
        {"a fault and the window: the window's reason and class", limits, unit_sample(1200, 20, 16),
         STOP_REASON_MANUAL_EXIT, L,
         {"QNR模块故障：16:电流过流", "放10分钟:20 放电电流:20 高于或低于设置值:10A的20%上下限"},
         {"QNR模块故障：16:电流过流", "放电10分钟20放电电流:20 超出设置值:10A的±20%范围"}, nullptr},
    };
    for (const DischargeMode& m : kDischargeModes) {
        SCOPED_TRACE(m.name);
        expect_stops(*this, *m.plan.unit_checks, D, cases, m.cycle);
    }
}

TEST_F(PhaseRules, DischargeCellChecks) {
    auto limits = [](int check_switch) {
        return [=](DischargerCore& c) {
            // 0 turns the cell checks on and 1 turns them off: with 1, nine low cells stop
            // nothing.
            c.discharge_battery_check_switch = check_switch;
            c.discharge_battery_number = 2;
            // Exceeding this only logs: 2.2 - 1.9 = 0.3 V is above 0.2, and the reason stays NONE.
            c.discharge_battery_voltage_diff = 0.2f;
        };
    };
    const std::vector<StopCase> cases = {
        {"two low cells", limits(0), cells(2, 1.8f, 1.9f), STOP_REASON_CELL_LOW, L, {"共 2节单体电压低于设置单体下限 2"},
         {"共 2 个电池电压低于设置下限2"}, nullptr},
        {"one low cell", limits(0), cells(1, 1.8f, 1.9f), NONE, L, {}, {}, nullptr},
        {"the spread only warns", limits(0), cells(0, 1.9f, 2.2f), NONE, L, {}, {},
         "dsg min voltage diff:0.300000, exceeds setting:0.200000"},
        {"cell checks off", limits(1), cells(9, 1.0f, 2.2f), NONE, L, {}, {}, nullptr},
    };
    for (const DischargeMode& m : kDischargeModes) {
        SCOPED_TRACE(m.name);
        expect_stops(*this, *m.plan.cell_checks, D, cases, m.cycle);
    }
}

TEST_F(PhaseRules, DischargeTimeChecks) {
    auto limits = [](DischargerCore& c) {
        // In minutes, while the sample counts seconds: 3000 saved plus 600 run is 60 minutes and
        // stops, 3599 s is not yet 60.
        c.discharge_duration = 60;
        c.discharge_capacity = 10;
    };
    auto run = [](uint32_t saved, uint32_t run_s, float capacity) {
        return [=](CheckSample& s) {
            s.totals.saved_time = saved;
            s.totals.run_time = run_s;
            s.totals.run_capacity = capacity;
        };
    };
    const std::vector<StopCase> cases = {
        {"the test time counts the saved run", limits, run(3000, 600, 1), STOP_REASON_TIME, L, {"已放时间:60 高于设置值:60"}, {},
         "自动停止放电, 已放时间:60 分钟, 高于设置值:60分钟"},
        {"the run capacity", limits, run(0, 60, 10), STOP_REASON_CAPACITY, L, {"当前容量:10 高于设置值:10"}, {},
         "自动停止放电, 当前容量:10.000000, 高于设置值:10.000000"},
        {"both: the capacity's reason", limits, run(3600, 0, 12), STOP_REASON_CAPACITY, L,
         {"已放时间:60 高于设置值:60", "当前容量:12 高于设置值:10"}, {}, nullptr},
        {"neither", limits, run(3000, 599, 9.9f), NONE, L, {}, {}, nullptr},
    };
    for (const DischargeMode& m : kDischargeModes) {
        SCOPED_TRACE(m.name);
        expect_stops(*this, DischargePhase::kTimeChecks, D, cases, m.cycle);
    }
}

// The second check appends to the text of the first, so 61 V with 100 A sends the voltage text,
// then voltage and current in one report. In the discharge table the second report stands alone.
// Both limits stop at equality.
TEST_F(PhaseRules, ChargeGroupChecksShareOneTextBuffer) {
    auto limits = [](DischargerCore& c) {
        c.device_voltage_protect = 60;
        c.device_current_protect = 100;
    };
    const std::vector<StopCase> cases = {
        {"over-voltage at the limit", limits, vi(60, 10), STOP_REASON_OVER_VOLTAGE, L, {"当前电压:60 高于保护值:60"}, {},
         "自动停止充电, 当前电压:60.000000, 高于保护值:60"},
        {"both: the second report carries the first", limits, vi(61, 100), STOP_REASON_OVER_CURRENT, L,
         {"当前电压:61 高于保护值:60", "当前电压:61 高于保护值:60当前电流:100 高于充电保护值:100"}, {},
         "自动停止充电, 当前电流:100.000000, 高于充电保护值:100"},
        {"below both", limits, vi(59.9f, 99), NONE, L, {}, {}, nullptr},
    };
    for (const ChargeMode& m : kChargeModes) {
        SCOPED_TRACE(m.name);
        expect_stops(*this, ChargePhase::kGroupChecks, C, cases, m.cycle);
    }
}

TEST_F(PhaseRules, ChargeCellChecks) {
    auto limits = [](int check_switch, int work_mode) {
        return [=](DischargerCore& c) {
            c.charge_battery_check_switch = check_switch;
            // Mode 1, the DC supply of the rows, skips the cell checks as switch 1 does: nine
            // cells past the limit stop nothing.
            c.charge_work_mode = work_mode;
            c.charge_battery_number = 2;
            c.charge_battery_voltage_diff = 0.1f;
        };
    };
    const std::vector<StopCase> cases = {
        {"two cells at their limit", limits(0, 0), cells(2, 2.35f, 2.4f), STOP_REASON_CELL_LOW, L,
         {"单体电压到达上限节数:2 高于设置值:2"}, {"共 2 个电池电压高于设置上限2"}, nullptr},
        {"one cell", limits(0, 0), cells(1, 2.35f, 2.4f), NONE, L, {}, {}, nullptr},
        {"the spread only warns", limits(0, 0), cells(0, 2.1f, 2.3f), NONE, L, {}, {},
         "chg max voltage diff:0.200000, exceeds setting:0.100000"},
        {"the DC supply checks no cells", limits(0, 1), cells(9, 2.0f, 2.5f), NONE, L, {}, {}, nullptr},
        {"cell checks off", limits(1, 0), cells(9, 2.0f, 2.5f), NONE, L, {}, {}, nullptr},
    };
    for (const ChargeMode& m : kChargeModes) {
        SCOPED_TRACE(m.name);
        expect_stops(*this, *m.plan.cell_checks, C, cases, m.cycle);
    }
}

TEST_F(PhaseRules, ChargeTimeChecks) {
    auto limits = [](int work_mode) {
        return [=](DischargerCore& c) {
            c.charge_duration = 90;
            c.charge_capacity = 50;
            // With mode 1 neither limit above applies: 9000 s is 150 minutes and 80 is above 50,
            // yet the reason stays NONE.
            c.charge_work_mode = work_mode;
        };
    };
    auto run = [](uint32_t seconds, float capacity) {
        return [=](CheckSample& s) {
            // Splits the time between the saved and the current run, so the limit is only reached
            // if both are added: 5400 s becomes 2700 and 2700, each 45 minutes of the 90.
            s.totals.saved_time = seconds / 2;
            s.totals.run_time = seconds - seconds / 2;
            s.totals.run_capacity = capacity;
        };
    };
    const std::vector<StopCase> cases = {
        {"the charge time", limits(0), run(5400, 1), STOP_REASON_TIME, L, {"已充时间:90 高于设置值:90"}, {},
         "自动停止充电, 已充时间:90 分钟, 高于设置值:90分钟"},
        {"the run capacity", limits(0), run(60, 50), STOP_REASON_CAPACITY, L, {"当前容量:50 高于设置值:50"}, {},
         "自动停止充电, 当前容量:50.000000, 高于设置值:50.000000"},
        {"the DC supply has no time or capacity limit", limits(1), run(9000, 80), NONE, L, {}, {}, nullptr},
    };
    for (const ChargeMode& m : kChargeModes) {
        SCOPED_TRACE(m.name);
        expect_stops(*this, ChargePhase::kTimeChecks, C, cases, m.cycle);
    }
}
