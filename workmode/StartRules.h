// The start refusals of a phase as a list of rules. Each rule gives its refusal code, the condition on
// what the start sees, the text it adds to the phase's "start failed" report and its log line; a start
// runs its list before anything is switched.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ostream>

#include "workmode/PhaseHost.h"

class DischargerCore;
class DischargerBase;

// What a start is judged on.
struct StartContext {
    const DischargerCore& core;
    uint8_t kind;             // start kind
    float voltage;            // the phase's selected voltage channel
    float temperature;        // the board temperature (0 when there is no reading)
    uint32_t offline_mask;    // lost modules (a lost cell monitor left out while its checks are off)
    int offline_code;         // the stop reason of the lost modules
    DischargerBase* driver;   // the discharge units' driver of the configured type (discharge phase)
};

struct StartRule {
    int code;       // the refusal; 0: the rule reports without refusing
    bool while_ok;  // judged only while no earlier rule refused
    bool (*refuses)(const StartContext& c);
    // Added to the report; null: the rule reports nothing.
    void (*text)(std::ostream& out, const StartContext& c);
    void (*log)(const StartContext& c);  // null: no log line
};

struct StartRuleSet {
    const StartRule* rules;
    size_t count;
    PhaseSide side;
    // Every report carries the texts of the start so far (one text buffer for the start).
    bool one_buffer;
    // The warning of a refused start, with its code.
    const char* refused_log;
    // A start: a refusal is reported to the host and marked in the block. Else the new set-points of a
    // running phase, whose refusal is only logged (the phase runs on as it was).
    bool start;
};

// Runs the list in order. A rule that refuses (or reports) reports "启动放电失败" / "启动充电失败" with
// its text to the host under the side's first module; the first refusal's code is the result. A
// refused start is logged and marked in the block's start status (256). 0: the start may go on. A set
// that is no start only logs.
int run_start_rules(const StartRuleSet& set, const StartContext& context, DischargerCore& core);

// The text of a lost module's kind, from a table of the texts of the stop reasons 14 to 18 ("" for
// another code).
const char* lost_module_text(const char* const (&texts)[5], int code);

template <size_t N>
constexpr StartRuleSet start_rule_set(const StartRule (&rules)[N], PhaseSide side, bool one_buffer,
                                      const char* refused_log, bool start = true) {
    return StartRuleSet{rules, N, side, one_buffer, refused_log, start};
}
