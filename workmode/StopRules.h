// The protection checks of a phase as tables of stop rules. A rule names its stop reason, the condition
// on one sample of the block, its detail text and log line and how it ends the phase; a phase runs one
// table per kind of frame against one sample taken under the block lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "workmode/PhaseHost.h"
#include "workmode/PhaseStop.h"

class DischargerCore;

// One sample of the block: what the checks of a pass read, copied under the block lock.
struct CheckSample {
    float voltage = 0.0f;  // the phase's selected voltage channel
    float current = 0.0f;  // the phase's selected current channel
    PhaseTotals totals;    // the phase's run totals
    int unit_result = 0;   // decoder result of the discharge-unit frame of this pass
    // Every power module of the phase in use (its discharge units, or its chargers) has reported since
    // the phase started: the current is the modules' own; for the discharge units also: a set current
    // changed while the phase ran has been held for ten minutes.
    bool units_reported = false;
    // The current the discharge units were last set to (A).
    uint16_t set_current = 0;
    // Cell statistics of a cell-monitor frame: lowest, highest and the cells past the phase's limit.
    float cell_min = 0.0f;
    float cell_max = 0.0f;
    uint16_t cells_past_limit = 0;
    float online_voltage = 0.0f;
    float terminal_voltage = 0.0f;

    float power() const { return current * voltage; }
    float cell_spread() const { return cell_max - cell_min; }
    uint32_t test_seconds() const { return totals.test_seconds(); }
    uint32_t test_minutes() const { return totals.test_seconds() / 60; }

    // The phase's channels and totals (and the online voltages) of the block; block lock held.
    static CheckSample of(const DischargerCore& core, PhaseSide side);
    // The same with the cell statistics of the last cell-monitor frame, which are written into the
    // block (lowest, highest, spread and the count past the limit); block lock held.
    static CheckSample with_cells(DischargerCore& core, PhaseSide side);
    // One of the two under the block lock (the caller holds no lock).
    static CheckSample taken(DischargerCore& core, PhaseSide side, bool cells = false);
};

// The detail text of an automatic-stop event, and a rule's log line.
using StopDetail = void (*)(std::ostream& out, const CheckSample& s, const DischargerCore& c);
using StopLog = void (*)(const CheckSample& s, const DischargerCore& c);

struct StopRule {
    // STOP_REASON_NONE: the rule only logs (a warning that stops nothing).
    uint16_t reason;
    StopClass event;
    bool (*holds)(const CheckSample& s, const DischargerCore& c);
    StopDetail detail;  // null: the rule reports nothing
    StopLog log;        // null: none
};

struct StopRuleSet {
    const StopRule* rules;
    size_t count;
    // Every report of a pass carries the texts of the pass so far (one text buffer for the pass).
    bool one_buffer;
};

// The outcome of one pass: the last firing rule's reason and class decide the stop.
struct StopVerdict {
    bool stop = false;
    uint16_t reason = STOP_REASON_NONE;
    StopClass event = StopClass::Limit;
    std::string buffer;  // the pass's text buffer (one_buffer sets)
};

// Runs every rule of the set in order; each that holds reports its text as an automatic stop of the
// side (through the core), logs its line and sets the verdict. With `stop`, a verdict that stops the
// phase first claims the phase's stop: when a stop is decided already, the pass reports and logs
// nothing and stops nothing. Takes the block lock for the pass (the caller holds none).
StopVerdict run_stop_rules(const StopRuleSet& set, const CheckSample& sample, DischargerCore& core, PhaseSide side,
                           PhaseStop* stop = nullptr);

// The mode's stop event for a verdict that stops the phase.
void raise_stop(PhaseHost& host, PhaseSide side, const StopVerdict& verdict);

// The run of a running phase brought up to now: the block's time stamp, the run time from the start,
// a step of the capacity integration and the sample its time checks judge, as one step under the block
// lock, then the capacity's log line. False (only the time stamped) while the phase does not run or
// once its stop is decided: from then on the run totals are the stop's. Without `integrate` the run
// capacity is left to what the modules count. The caller holds no lock.
bool advance_run(DischargerCore& core, PhaseHost& host, PhaseSide side, const PhaseStop& stop, CheckSample& sample,
                 bool integrate = true);

// The most rules one set holds.
constexpr size_t kMaxStopRules = 16;

template <size_t N>
constexpr StopRuleSet stop_rule_set(const StopRule (&rules)[N], bool one_buffer = false) {
    static_assert(N <= kMaxStopRules, "a stop-rule set holds at most kMaxStopRules rules");
    return StopRuleSet{rules, N, one_buffer};
}
