/*
 * Samples the block, judges the sample by a table of rules and passes a resulting stop to the
 * host. A sample comes from taken or advance_run, run_stop_rules makes a verdict of it, and
 * raise_stop delivers that verdict. These two samplers and run_stop_rules lock the block
 * themselves, so calling them with the lock held would deadlock; of and with_cells rely on the
 * caller's lock.
 */
#include "workmode/StopRules.h"

#include <sstream>

#include "ground/cc_log.h"
#include "workmode/DischargerCore.h"

CheckSample CheckSample::of(const DischargerCore& core, PhaseSide side) {
    const int channel = side == PhaseSide::Discharge ? 0 : 1;
    CheckSample s;
    s.voltage = core.selected_voltage(channel);
    s.current = core.selected_current(channel);
    s.totals = PhaseTotals::of(core.work_data, side);
    s.online_voltage = core.work_data.online_voltage;
    s.terminal_voltage = core.work_data.terminal_voltage;
    return s;
}

CheckSample CheckSample::with_cells(DischargerCore& core, PhaseSide side) {
    CheckSample s = of(core, side);
    QBMS_F_Data_t& b = core.work_data;
    const bool discharge = side == PhaseSide::Discharge;
    const float limit = discharge ? core.min_battery_v : core.max_battery_v;
    const uint16_t n = core.bounded_cell_number();
    // Starting from cell 0 keeps lo at or below hi, which the else-if below needs. Cells of 3.2,
    // 3.0 and 3.4 give 3.0, 3.4 and a spread of 0.4; with no cells both stay at cell 0's value and
    // the count is 0.
    float lo = b.cell_voltage[0], hi = b.cell_voltage[0];
    uint16_t count = 0;
    for (uint16_t k = 0; k < n; ++k) {
        const float v = b.cell_voltage[k];
        if (v < lo)
            lo = v;
        else if (v > hi)
            hi = v;
        // A cell exactly at the limit counts as past it, in both directions.
        if (discharge && v <= limit) {
            ++count;
            LOG_WARN("dsg batt %d voltage:%f below setting:%f", k, v, limit);
        } else if (!discharge && v >= limit) {
            ++count;
            LOG_WARN("chg batt %d voltage:%f above setting:%f", k, v, limit);
        }
    }
    b.cell_min_voltage = lo;
    b.cell_max_voltage = hi;
    b.cell_voltage_diff = hi - lo;
    if (discharge)
        b.cell_low_count = count;
    else if (core.charge_work_mode != 1)
        b.cell_high_count = count;
    s.cell_min = lo;
    s.cell_max = hi;
    s.cells_past_limit = count;
    return s;
}

CheckSample CheckSample::taken(DischargerCore& core, PhaseSide side, bool cells) {
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    return cells ? with_cells(core, side) : of(core, side);
}

void raise_stop(PhaseHost& host, PhaseSide side, const StopVerdict& verdict) {
    // The host takes the reason as one byte, so only the low eight bits reach it.
    if (verdict.stop) host.phase_stop(side, verdict.event, static_cast<uint8_t>(verdict.reason & 0xFF));
}

bool advance_run(DischargerCore& core, PhaseHost& host, PhaseSide side, const PhaseStop& stop, CheckSample& sample,
                 bool integrate) {
    const bool charge = side == PhaseSide::Charge;
    // One clock reading serves the run time, the integration and the log decision, so all three
    // refer to the same instant.
    const MonoTime now = core.mono_clock();
    {
        std::lock_guard<std::mutex> lock(core.work_data_mutex());
        core.stamp_block_time();
        // The sample is left untouched on this return, so a caller must not judge it after false.
        if (!host.phase_running(side) || stop.decided()) return false;
        const int64_t run_s = std::chrono::duration_cast<std::chrono::seconds>(now - core.run_start_time).count();
        PhaseTotals t = PhaseTotals::of(core.work_data, side);
        // Whole seconds are stored, so 59.9 s counts as 59. A start time later than `now` gives 0
        // instead of wrapping to a huge unsigned value.
        t.run_time = run_s > 0 ? static_cast<uint32_t>(run_s) : 0u;
        t.store(core.work_data, side);
        if (integrate) core.update_capacity_integral_locked(now, false, charge);
        // Taken after the integration, so that the checks and the log line see the capacity
        // including this step.
        sample = CheckSample::of(core, side);
    }
    if (core.ShouldLogCurrentCapacity(now, charge)) {
        if (charge)
            LOG_DEBUG("时间:%d 电流:%f 充电容量为：%f", sample.test_seconds(), sample.current, sample.totals.run_capacity);
        else
            LOG_DEBUG("时间:%d 秒 电流:%f A放出容量为：%f AH", sample.test_seconds(), sample.current,
                      sample.totals.run_capacity);
    }
    return true;
}

StopVerdict run_stop_rules(const StopRuleSet& set, const CheckSample& sample, DischargerCore& core, PhaseSide side,
                           PhaseStop* stop) {
    StopVerdict verdict;
    // The settings the rules compare with are written by the settings syncs under the block lock: the
    // pass judges, reports and logs under it too.
    std::lock_guard<std::mutex> lock(core.work_data_mutex());
    // Which rules hold is settled first, so that a pass whose stop is not its own reports nothing.
    bool held[kMaxStopRules] = {};
    // The held array has kMaxStopRules entries; a set built without stop_rule_set's compile-time
    // check is cut to that many.
    const size_t count = set.count < kMaxStopRules ? set.count : kMaxStopRules;
    bool held_any = false, stops = false;
    for (size_t k = 0; k < count; ++k) {
        held[k] = set.rules[k].holds(sample, core);
        held_any = held_any || held[k];
        stops = stops || (held[k] && set.rules[k].reason != STOP_REASON_NONE);
    }
    // Nearly every pass ends here, before any text stream is made: it reports, logs and stops nothing.
    if (!held_any) return verdict;
    // The lock is already held, hence claim_locked: claim would lock the mutex again. A pass in
    // which only warnings hold claims nothing and still reports after a stop is decided.
    if (stops && stop != nullptr && !stop->claim_locked()) return verdict;
    std::ostringstream buffer;
    for (size_t k = 0; k < count; ++k) {
        const StopRule& rule = set.rules[k];
        if (!held[k]) continue;
        if (rule.detail != nullptr) {
            if (set.one_buffer) {
                rule.detail(buffer, sample, core);
                core.ReportStopEvent(buffer.str(), side == PhaseSide::Charge);
            } else {
                std::ostringstream own;
                rule.detail(own, sample, core);
                core.ReportStopEvent(own.str(), side == PhaseSide::Charge);
            }
        }
        // Log and detail functions run under the block lock and must not take it themselves.
        if (rule.log != nullptr) rule.log(sample, core);
        if (rule.reason == STOP_REASON_NONE) continue;
        verdict.stop = true;
        // Later rules overwrite earlier ones: reasons 2 and then 7 both holding give 7, so table
        // order sets the priority.
        verdict.reason = rule.reason;
        verdict.event = rule.event;
    }
    // Stays empty for sets without one_buffer, whose texts go into streams of their own.
    verdict.buffer = buffer.str();
    return verdict;
}
