// What the phases of a mode share: the cell start voltages and the cell monitor's layout, what a start
// is judged on, and the end of a phase (its totals folded, its notices, its record closed, its end state).
#include "workmode/Discharger.h"

#include <cstring>

#include "ground/cc_log.h"
#include "workmode/WorkModeHost.h"

namespace {
// This is the bit CheckBatteryCommunication sets in the offline mask, value 0x8, so the two must
// change together.
constexpr uint32_t kCellMonitorBit = 1u << 3;
}  // namespace

const char* Discharger::QnrFaultText(int code) {
    switch (code) {
        case 1:
            return ":配置无效";
        case 2:
            return ":ADC异常";
        case 16:
            return ":电流过流";
        case 32:
            return ":电流跟踪失败";
        case 64:
            return ":输出能力不足";
        default:
            return ":未知错误码";
    }
}

// The size copied is that of cell_voltage, so cell_start_voltage must be at least as large.
void Discharger::copy_start_voltages() {
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    std::memcpy(work_data.cell_start_voltage, work_data.cell_voltage, sizeof(work_data.cell_voltage));
}

// While the parse runs, cell_layout_at_ stands at MonoTime::max(), a stamp no clock reading gets
// past. Afterwards it becomes the time of the new configuration or goes back to the old stamp. The
// parse is called with the block lock released, because the mutex is not recursive and a parse
// that takes it would otherwise deadlock.
int Discharger::sync_with_cell_layout(const std::function<int()>& parse, bool whatever_the_parse) {
    MonoTime previous;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        previous = cell_layout_at_;
        cell_layout_at_ = MonoTime::max();
    }
    const int parsed = parse();
    // With whatever_the_parse set, the monitor is configured even after a failed parse, but the
    // caller still gets the parse's code.
    if (parsed == 0 || whatever_the_parse) {
        configure_cell_monitor();
    } else {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        cell_layout_at_ = previous;
    }
    return parsed;
}

// The layout stamp is taken after battery_init has returned, so it is never earlier than the
// configuration it stands for. Without a battery device only the stamp is renewed, which still
// replaces the MonoTime::max() left by sync_with_cell_layout.
void Discharger::configure_cell_monitor() {
    if (BatteryBase* battery = getBatteryDevice()) {
        WorkSystemSettings sys;
        work_mode_host().system_settings(sys, true);
        battery->battery_init(static_cast<uint16_t>(core.battery_number), static_cast<uint16_t>(sys.bat_num),
                              static_cast<uint16_t>(sys.bat_unit_num), static_cast<uint16_t>(sys.single_num_seq),
                              static_cast<uint16_t>(sys.set_band), static_cast<uint16_t>(sys.set_addr));
    }
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    cell_layout_at_ = core.mono_clock();
}

StartContext Discharger::start_context(PhaseSide side, uint8_t kind, DischargerBase* driver) {
    const bool discharge = side == PhaseSide::Discharge;
    float v = 0.0f;
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        v = core.selected_voltage(discharge ? 0 : 1);
    }
    uint32_t mask = GetDeviceOfflineMask();
    const int32_t cells_off = discharge ? core.discharge_battery_check_switch : core.charge_battery_check_switch;
    // Only the local copy of the mask loses the bit, and this must come before the reason is
    // derived from it. With the check off, 0x8 becomes 0 and gives reason 0, while 0xA becomes 0x2
    // and gives STOP_REASON_GROUP_MODULE instead of STOP_REASON_CELL_COMM.
    if (cells_off == 1 && (mask & kCellMonitorBit)) {
        LOG_WARN("未使能单体电池检测，忽略单体模块离线...");
        mask &= ~kCellMonitorBit;
    }
    float temperature = 0.0f, humidity = 0.0f;
    // A missing sensor or a failed reading counts as 0 degrees, even if the failed call had
    // already written to the variable.
    if (!core.board_sensor || !core.board_sensor(temperature, humidity)) temperature = 0.0f;
    return StartContext{core, kind, v, temperature, mask, LegacyReasonFromOfflineMask(mask), driver};
}

// One lock spans the read, the fold and the store, so a writer that takes the lock cannot change
// the totals in between. The log shows the values from before the fold.
void Discharger::settle_phase(PhaseSide side, const PhaseEnd& end) {
    const bool charge = side == PhaseSide::Charge;
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    PhaseTotals t = PhaseTotals::of(work_data, side);
    if (charge)
        LOG_DEBUG("%s 当前结束充电，容量和时间累加，:total_charge_ah:%f charge_all_ah:%f total_charge_duration:%d "
                  "charge_duration:%d",
                  end.mode_name, t.saved_capacity, t.run_capacity, t.saved_time, t.run_time);
    else
        LOG_DEBUG("%s 当前结束放电，容量和时间累加，:total_discharge_ah:%f discharge_all_ah:%f "
                  "total_discharge_duration:%d discharge_duration:%d",
                  end.mode_name, t.saved_capacity, t.run_capacity, t.saved_time, t.run_time);
    t.fold();
    t.store(work_data, side);
}

int Discharger::end_phase(PhaseHost& host, PhaseSide side, uint8_t reason, uint8_t tmp_index, const PhaseEnd& end,
                          bool fan_delay) {
    const bool charge = side == PhaseSide::Charge;
    end_notices_.queue(test_run_.notice_work_id(), charge, core.repeat_set == 0, reason, end.notice_names_fields);
    // The delay is armed only when the low four relay bits are all off. StopToShutDO tests the
    // same bits again when the delay runs out.
    if (fan_delay && core.relay_driver && (core.relay_driver->get_relay_value() & 0x0F) == 0) ArmFanStopTimer();
    if (core.send_reason_to_ui(reason, static_cast<uint16_t>((charge ? 1 : 0) + end.ui_kind_base)) != 0)
        LOG_WARN("通知UI失败,终止原因:%d", reason);
    const int next = host.phase_end_state(side, reason);
    {
        // The host's phase_closing runs with the block lock held and so must not take it again.
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        host.phase_closing(side, next, work_data);
    }
    // The record is closed before the end state is set. A close that fails does not hold the state
    // back: it shows only in the return value.
    const bool closed = test_run_.close(charge ? 1 : 0, tmp_index, reason);
    host.phase_set_state(next);
    if (end.finished_log != nullptr) {
        if (end.finished_debug)
            LOG_DEBUG("%s", end.finished_log);
        else
            LOG_INFO("%s", end.finished_log);
    }
    return closed ? 0 : FINISH_RECORD_NOT_CLOSED;
}

// The result is 8 whether or not the record could be closed.
int Discharger::end_phase_failed(PhaseHost& host, PhaseSide side, uint8_t reason, uint8_t tmp_index,
                                 const SwitchStep* off, size_t count) {
    // The continued-test id stays until the record is closed: closing reads it to find the record the
    // test ran in (the close clears it), and cleared first it would close the newest record instead.
    run_switching(*this, off, count, reason);
    test_run_.close(side == PhaseSide::Charge ? 1 : 0, tmp_index, reason);
    host.phase_set_state(host.phase_failed_state(side, reason));
    return 8;
}
