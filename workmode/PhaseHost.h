// What a discharge or charge phase needs of the work mode it runs in. A phase owns its checks, its
// start and its finish; the mode owns its states: it says when the phase's checks act, turns a fired
// check into its own stop event and chooses the state a finish ends in.
#pragma once
#include <cstdint>
#include <functional>

#include "ground/QBMS_F_Data_t.h"

enum class PhaseSide : uint8_t { Discharge = 0, Charge = 1 };

// How a fired check ends the phase: as a stop condition or as a module fault.
enum class StopClass : uint8_t { Limit, Fault };

struct CheckSample;
struct StopVerdict;

class PhaseHost {
public:
    virtual ~PhaseHost() = default;

    // True while the mode is in the running state of the phase: the phase's checks act only then.
    virtual bool phase_running(PhaseSide side) const = 0;
    virtual bool phase_paused(PhaseSide) const { return false; }
    // A check of the phase fired: the mode raises its stop event of that class with the reason.
    virtual void phase_stop(PhaseSide side, StopClass event, uint8_t reason) = 0;
    // Runs `step` under the mode's state-machine lock (the float start of a running charge).
    virtual void phase_locked(const std::function<void()>& step) = 0;
    // A start of the phase succeeded (kind as given), before its test record is opened.
    virtual void phase_started(PhaseSide, uint8_t /*kind*/) {}
    // The mode's own checks of a charger frame's pass, after the phase's group checks (their verdict and
    // text buffer so far) and before the float transfer.
    virtual void phase_extra_checks(PhaseSide, uint8_t /*index*/, const CheckSample&, StopVerdict&) {}

    // --- the end of a phase ------------------------------------------------------------------------
    // After the switching of a finish and before its notice (the cycle counts its repeats there).
    virtual void phase_sequence(PhaseSide, uint8_t /*reason*/) {}
    // Whether a finish row that opens the power path only on the mode's word does so now.
    virtual bool phase_opens_power_path(PhaseSide, uint8_t /*reason*/) { return true; }
    // The state a finish ends in, and the one after a module stop that failed.
    virtual int phase_end_state(PhaseSide side, uint8_t reason) = 0;
    virtual int phase_failed_state(PhaseSide side, uint8_t reason) = 0;
    // Just before the run is folded into the totals, block lock held.
    virtual void phase_closing(PhaseSide, int /*state*/, QBMS_F_Data_t& /*block*/) {}
    virtual void phase_set_state(int state) = 0;
};

// The run totals of one side in the block, copied out and written back under the block lock (the block
// is packed: its fields are read and written by value only).
struct PhaseTotals {
    float saved_capacity = 0.0f;
    float run_capacity = 0.0f;
    uint32_t saved_time = 0;
    uint32_t run_time = 0;

    static PhaseTotals of(const QBMS_F_Data_t& block, PhaseSide side);
    void store(QBMS_F_Data_t& block, PhaseSide side) const;
    // The run joins the saved totals and a new run starts from 0.
    void fold();
    uint32_t test_seconds() const { return saved_time + run_time; }
};

void set_start_status(QBMS_F_Data_t& block, PhaseSide side, uint16_t status);
