// The switching of the instrument at the start and end of a phase as step lists: each step names one
// switching operation of the core and the log line before it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ground/QBMS_F_Data_t.h"

class Discharger;
class PhaseHost;
enum class PhaseSide : uint8_t;

enum class SwitchOp : uint8_t {
    FanOn,             // the fan-stop delay cancelled and cleared, then the fan on
    FanOff,
    ContactorOn,       // the discharge channels of relay_dsg_channel, 200 ms apart
    ContactorOff,
    ChargerOn,         // the charger relay relay_chg_index
    ChargerOff,
    AirSwitchRelease,  // the air-switch trip output relay_dsg_index off
    AirSwitchTrip,     // the trip pulse: 2 s on, off, 1 s
    // The diode relay of the online models (relay output 7), which ties the string to the UPS bus.
    DiodeOn,
    DiodeOnSettled,    // on, then 2 s for the bus to settle
    DiodeOnIfOff,      // on and 2 s, unless the relay word commands it on already
    DiodeOff,
    ContactorOffOnV2,  // the contactor off, on discharge units of version 1 (the second KWI version)
    Settle1s,          // 1 s for the switching to settle
    Note,              // no switching: only the step's log lines
    Steps,             // the steps of another list (SwitchStep::steps), with the same stop reason
};

constexpr uint16_t kDiodeRelayOutput = 7;

// A log line chosen by the stop reason: the first row of the reason; a row of STOP_REASON_NONE ends the
// table and stands for every other reason.
struct ReasonLine {
    uint16_t reason;
    const char* text;  // printed with the reason
};

struct SwitchStep;
struct SwitchList {
    const SwitchStep* steps;
    size_t count;
    // The stop reason its steps' lines name (a hard stop after modules that refused their stop names its
    // own); STOP_REASON_NONE: the reason it is run with.
    uint16_t reason = STOP_REASON_NONE;
};

struct SwitchStep {
    SwitchOp op;
    // Info line before the step, with the stop reason where it holds a "%d"; null: none.
    const char* log;
    // Before `log`: the line of the stop reason from this table; null: none.
    const ReasonLine* reason_lines = nullptr;
    const SwitchList* steps = nullptr;  // SwitchOp::Steps: the list it runs
};

// Runs the steps in order; 0, or 8 when an air-switch trip failed or a step that closes the power path
// (contactor on, charger relay on, air-switch release) failed on the relay module. `reason` is the stop
// reason that the steps' log lines name (STOP_REASON_NONE: a switching that ends no phase).
int run_switching(Discharger& mode, const SwitchStep* steps, size_t count, uint16_t reason = STOP_REASON_NONE);

// A whole list; the reason is an int so that a reason of any small type picks this form, not the one
// above with the reason taken for a count.
template <size_t N>
int run_switching(Discharger& mode, const SwitchStep (&steps)[N], int reason = STOP_REASON_NONE) {
    return run_switching(mode, steps, N, static_cast<uint16_t>(reason));
}

// The stop reasons as a finish groups them.
enum class ReasonGroup : uint8_t {
    Pause,       // 1, a manual stop
    Exit,        // 0, a manual exit
    Condition,   // 2-7 and 9, a stop condition reached
    ModuleLoss,  // 14-18, a module lost or faulty
    Any,
};
bool in_reason_group(ReasonGroup group, uint8_t reason);

// What a finish switches for the reasons of a group, after the modules have stopped.
struct EndSwitchRow {
    ReasonGroup group;
    const char* log;  // info line with the reason
    const SwitchStep* steps;
    size_t count;
    bool on_mode_word;        // switches only when the mode says so (PhaseHost::phase_opens_power_path)
    const char* trip_failed;  // null: a failed trip is ignored; else its warning, and it fails the finish
};

// The host event of the end of a phase for the reasons of a group (the first row that holds the reason).
struct EndEventRow {
    ReasonGroup group;
    const char* title;
    const char* detail;
    bool names_reason;  // the reason in decimal follows the detail at once
};

// What the finish of a phase does that differs between the modes: its switching by reason, the name
// of the mode in the debug line with the totals before they are folded, and its last line (null: none).
struct PhaseEnd {
    const EndSwitchRow* switching;
    size_t count;
    const char* mode_name;
    const char* finished_log;
    // Added to the stop notice's kind for the display (0 discharge, 1 charge; the online modes 2).
    uint16_t ui_kind_base = 0;
    // The end's host event (null: none), under the first discharge unit's or charger's data id; reported
    // as soon as the modules have stopped (`events_first`), else after the end's switching, before the
    // end-of-test and display notices.
    const EndEventRow* events = nullptr;
    size_t event_count = 0;
    bool events_first = false;
    // The last line at debug level (else info).
    bool finished_debug = false;
    // The end-of-test notice's success line names the work id, the remote ids, the mode and the reason.
    bool notice_names_fields = false;
};

// Runs the first row whose group holds the reason; the finish's result (0, or 8 for a counted trip).
int run_end_switching(Discharger& mode, PhaseHost& host, PhaseSide side, const EndSwitchRow* rows, size_t count,
                      uint8_t reason);

template <size_t N>
int run_end_switching(Discharger& mode, PhaseHost& host, PhaseSide side, const EndSwitchRow (&rows)[N],
                      uint8_t reason) {
    return run_end_switching(mode, host, side, rows, N, reason);
}

// The host event of the end of a phase, when `end` reports it at this point of the finish (`first`: as
// soon as the modules have stopped; else after the switching, before the notices).
void report_end_event(Discharger& mode, PhaseSide side, uint8_t reason, const PhaseEnd& end, bool first);
