// The switching of the instrument at the start and end of a phase as step lists: each step names one
// switching operation of the core and the log line before it.
#pragma once
#include <cstddef>
#include <cstdint>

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
    DiodeOnIfOff,      // on and 2 s, unless the relay board shows it on already
    DiodeOff,
    ContactorOffOnV2,  // the contactor off, on discharge units of version 1 (the second KWI version)
    Settle1s,          // 1 s for the switching to settle
};

constexpr uint16_t kDiodeRelayOutput = 7;

struct SwitchStep {
    SwitchOp op;
    const char* log;  // info line before the step; null: none
};

// Runs the steps in order; 0, or 8 when an air-switch trip failed or a step that closes the power path
// (contactor on, charger relay on, air-switch release) failed on the relay module.
int run_switching(Discharger& mode, const SwitchStep* steps, size_t count);

template <size_t N>
int run_switching(Discharger& mode, const SwitchStep (&steps)[N]) {
    return run_switching(mode, steps, N);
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

// What the finish of a phase does that differs between the modes: its switching by reason, the name
// of the mode in the debug line with the totals before they are folded, and its last line (null: none).
struct PhaseEnd {
    const EndSwitchRow* switching;
    size_t count;
    const char* mode_name;
    const char* finished_log;
    // Added to the stop notice's kind for the display (0 discharge, 1 charge; the online modes 2).
    uint16_t ui_kind_base = 0;
};

// Runs the first row whose group holds the reason; the finish's result (0, or 8 for a counted trip).
int run_end_switching(Discharger& mode, PhaseHost& host, PhaseSide side, const EndSwitchRow* rows, size_t count,
                      uint8_t reason);

template <size_t N>
int run_end_switching(Discharger& mode, PhaseHost& host, PhaseSide side, const EndSwitchRow (&rows)[N],
                      uint8_t reason) {
    return run_end_switching(mode, host, side, rows, N, reason);
}
