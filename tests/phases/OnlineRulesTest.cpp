// The protection checks of the online modes' discharge as tables of cases: the group checks with the
// online voltage under the power-outage policy, the discharge-unit checks with the online texts, and
// the cell checks (the spread only warns).
#include "phases/PhaseFixture.h"
#include "workmode/DischargePhase.h"
#include "workmode/DischargerOnline.h"

namespace {
constexpr PhaseSide D = PhaseSide::Discharge;
constexpr uint16_t NONE = STOP_REASON_NONE;
constexpr StopClass L = StopClass::Limit;

// Online mode (0) with outage policy `policy`, a 190 V online threshold and a 260 V protection.
std::function<void(DischargerCore&)> online(int policy, int work_mode = 0) {
    return [=](DischargerCore& c) {
        c.discharge_voltage = 43;
        c.device_voltage_protect = 260;
        c.device_current_protect = 100;
        c.device_start_max_group_voltage = 60;
        c.discharge_start_max_group_current = 1000;
        c.online_threshold = 190;
        c.power_outage_flag = static_cast<uint8_t>(policy);
        c.zephon_work_mode = static_cast<uint8_t>(work_mode);
    };
}
std::function<void(CheckSample&)> sample(float v, float i, float online_v) {
    return [=](CheckSample& s) {
        s.voltage = v;
        s.current = i;
        s.online_voltage = online_v;
    };
}
}  // namespace

TEST_F(PhaseRules, OnlineDischargeGroupChecks) {
    const std::vector<StopCase> cases = {
        {"under-voltage", online(1), sample(42.5f, 10, 230), STOP_REASON_GROUP_VOLTAGE_LOW, L,
         {"当前电压:42.5 低于预放电压:43"}, {}, nullptr},
        {"online over-voltage at the limit", online(1), sample(50, 10, 260), STOP_REASON_OVER_VOLTAGE, L,
         {"在线电压:260 高于保护值:260"}, {}, "自动停止放电, 当前电压:260.000000, 高于保护值:260"},
        {"under-voltage and online over-voltage: the last reason", online(1), sample(42, 10, 261),
         STOP_REASON_OVER_VOLTAGE, L, {"当前电压:42 低于预放电压:43", "在线电压:261 高于保护值:260"}, {}, nullptr},
        {"over-current at the limit", online(1), sample(50, 100, 230), STOP_REASON_OVER_CURRENT, L,
         {"当前电流:100 高于保护值:100"}, {}, nullptr},
        {"outage, policy 1", online(1), sample(50, 10, 180), STOP_REASON_ONLINE_LOW, L,
         {"在线电压:180 低于在线阈值:190并且停电处理为停止放电"}, {}, "放电状态, 在线电压:180.000000, 低于在线阈值:190.000000"},
        {"outage, policy 0: the discharge goes on", online(0), sample(50, 10, 180), NONE, L, {}, {},
         "停电处理为继续放电，等待其他条件到转换或终止..."},
        {"outage in offline mode: not watched", online(1, 1), sample(50, 10, 180), NONE, L, {}, {}, nullptr},
        {"online voltage at the threshold", online(1), sample(50, 10, 190), NONE, L, {}, {}, nullptr},
        // The power is judged against the units' limit; the text names the end voltage times the set current.
        {"power at the limit", [](DischargerCore& c) {
             online(1)(c);
             c.discharge_current = 10;
         },
         sample(50, 1200, 230), STOP_REASON_POWER, L, {"当前电流:1200 高于保护值:100", "当前功率:60000 高于设置值:430"}, {},
         "自动停止放电, 当前功率:60000.000000, 高于设置值:430"},
    };
    expect_stops(*this, DischargerOnline::kOnlineGroupChecks, D, cases, false);
}

TEST_F(PhaseRules, OnlineDischargeCellChecks) {
    auto limits = [](int check_switch) {
        return [=](DischargerCore& c) {
            c.discharge_battery_check_switch = check_switch;
            c.discharge_battery_voltage_diff = 0.2f;
            c.discharge_battery_number = 2;
        };
    };
    auto cells = [](uint16_t low, float lo, float hi) {
        return [=](CheckSample& s) {
            s.cells_past_limit = low;
            s.cell_min = lo;
            s.cell_max = hi;
        };
    };
    const std::vector<StopCase> cases = {
        {"three low cells", limits(0), cells(3, 1.7f, 1.8f), STOP_REASON_CELL_LOW, L, {"共 3节单体电压低于设置单体下限2"}, {},
         nullptr},
        {"one low cell", limits(0), cells(1, 1.7f, 1.8f), NONE, L, {}, {}, nullptr},
        {"the spread only warns", limits(0), cells(0, 1.9f, 2.15f), NONE, L, {}, {}, "dsg min voltage diff:"},
        {"the spread and three low cells: the low cells stop", limits(0), cells(3, 1.7f, 2.15f), STOP_REASON_CELL_LOW, L,
         {"共 3节单体电压低于设置单体下限2"}, {}, "dsg min voltage diff:"},
        {"checks off", limits(1), cells(5, 1.5f, 2.2f), NONE, L, {}, {}, nullptr},
    };
    expect_stops(*this, DischargerOnline::kOnlineCellChecks, D, cases, false);
}

// The Zephon and the KWO stop on a QNR unit's fault, its code shown as the unsigned word it is; every
// model stops on the current window, in the online words.
TEST_F(PhaseRules, OnlineDischargeUnitChecks) {
    auto limits = [](DischargerCore& c) {
        c.discharge_current = 10;
        c.dsg_model = "QNR-DSG";
    };
    const auto unit = [](uint32_t saved, float i, int result) { return unit_sample(saved, i, result); };
    const std::vector<StopCase> cases = {
        {"a fault word", limits, unit(0, 10, 16), STOP_REASON_DSG_MODULE, StopClass::Fault, {"QNR模块故障：16:电流过流"}, {},
         "QNRChargerDSG：设备内部错误,错误码:00000010"},
        {"a frame the decoder refused", limits, unit(0, 10, -3), STOP_REASON_DSG_MODULE, StopClass::Fault,
         {"QNR模块故障：4294967293:未知错误码"}, {}, "QNRChargerDSG：设备内部错误,错误码:fffffffd"},
        {"20 % low after ten minutes", limits, unit(600, 8, 0), STOP_REASON_MANUAL_EXIT, L,
         {"放10分钟:10 放电电流:8 高于或低于设置值:10A的20% 上下限"}, {},
         "自动停止放电, 放电10分钟:10, 放电电流:8.000000, 高于或低于设置值:10A的20% 上下限"},
    };
    expect_stops(*this, DischargePhase::kOnlineUnitChecks, D, cases, false);
    // The KWI's units stop nothing with their faults.
    const std::vector<StopCase> window_only = {
        {"a fault word", limits, unit(0, 10, 16), NONE, L, {}, {}, nullptr},
        {"20 % high after ten minutes", limits, unit(600, 12, 0), STOP_REASON_MANUAL_EXIT, L,
         {"放10分钟:10 放电电流:12 高于或低于设置值:10A的20% 上下限"}, {}, nullptr},
    };
    expect_stops(*this, DischargePhase::kOnlineWindowChecks, D, window_only, false);
}
