// The discharge phase: one unit with its start refusals, its protection checks, its start and finish
// steps and its totals, run by the discharge mode and by the discharge phases of the cycle (and, later,
// of the online modes). What differs between those modes is a plan of data.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <boost/system/error_code.hpp>

#include "workmode/DischargerCore.h"
#include "workmode/ModuleReports.h"
#include "workmode/PhaseHost.h"
#include "workmode/PhaseStop.h"
#include "workmode/PhaseSwitching.h"
#include "workmode/StartRules.h"
#include "workmode/StopRules.h"
#include "workmode/TimerGate.h"

class Discharger;
class DischargerBase;

// The log lines of a discharge phase that differ between the modes (null: the discharge mode's).
struct DischargeTexts {
    const char* unit_type_unknown = nullptr;    // a finish for units of an unknown type, with the type
    const char* stop_failed = nullptr;          // units that refused their stop, with their code
    const char* realtime_mode_error = nullptr;  // the 60 s setpoint in a mode it does not serve, with it
};

struct DischargePlan {
    uint32_t flags;                  // DischargePhase::kLogStartKind ...
    const StopRuleSet* unit_checks;  // the discharge-unit checks
    const StopRuleSet* cell_checks;  // the cell checks
    PhaseEnd end;
    // The group checks (null: kGroupChecks), the switching of a start (null: kSwitchOn) and of a stop
    // that the units refused (null: kHardStop).
    const StopRuleSet* group_checks = nullptr;
    const SwitchStep* switch_on = nullptr;
    size_t switch_on_count = 0;
    const SwitchStep* hard_stop = nullptr;
    size_t hard_stop_count = 0;
    // A start the units refused: its switching back (null: kUndoStart), the error line with the code
    // before it and the warning with the code after it (null: none), and the detail of the host event
    // "启动放电失败" before the code (null: no event).
    const SwitchStep* undo_start = nullptr;
    size_t undo_start_count = 0;
    const char* start_refused_log = nullptr;
    const char* start_refused_warning = nullptr;
    const char* start_refused_report = nullptr;
    // The start refusals (null: kStartRules; their log lines differ between the modes) and the texts.
    const StartRuleSet* start_rules = nullptr;
    DischargeTexts texts = {};
};

class DischargePhase {
public:
    DischargePhase(Discharger& mode, PhaseHost& host, const DischargePlan& plan);

    // --- what differs between the modes (DischargePlan::flags) ---------------------------------------
    static constexpr uint32_t kLogStartKind = 1;               // "start_or_continue:%d" at a start
    static constexpr uint32_t kDecodeUnitsNotInUse = 2;        // a frame of a unit not in use fills its own slot
    static constexpr uint32_t kRealtimeShowsBoardCurrent = 4;  // "real I" of the realtime-current log is board 1's
    static constexpr uint32_t kClosingIntegration = 8;         // the finish takes a last integration step
    static constexpr uint32_t kLogUnitStop = 16;               // the finish logs the stop of the units
    static constexpr uint32_t kLogStopDone = 32;               // "FinishDischarge 下发关机命令成功"
    // The 60 s setpoint also runs in constant current: the set current again, with the online voltage.
    static constexpr uint32_t kRealtimeInCurrentMode = 64;
    // The test record is opened (a new test with its first curve row) before the switching, and closed
    // with the start's code when the start fails; else it is opened once the units run.
    static constexpr uint32_t kRecordBeforeSwitching = 128;
    // A good start logs what it starts by its kind (a new test, a proceed with its totals, a continue
    // with what the test has discharged so far).
    static constexpr uint32_t kLogStartKinds = 256;

    // --- the rule tables -------------------------------------------------------------------------------
    static const StartRuleSet kStartRules;        // offline, voltage window, current, temperature, units
    static const StartRuleSet kOnlineStartRules;  // the same with the online modes' log lines
    static const StopRuleSet kGroupChecks;        // G: low and high voltage, current, power
    static const StopRuleSet kUnitChecks;         // D: module fault, ten-minute current window
    static const StopRuleSet kWindowChecks;       // D: the current window alone (units whose faults stop nothing)
    static const StopRuleSet kCycleUnitChecks;    // D with the cycle's text of the current window
    // D and the window alone with the online modes' texts (a fault's code shown unsigned).
    static const StopRuleSet kOnlineUnitChecks;
    static const StopRuleSet kOnlineWindowChecks;
    static const StopRuleSet kCellChecks;         // C: spread warning, low cells
    static const StopRuleSet kCycleCellChecks;    // C with the cycle's text of the low cells
    static const StopRuleSet kTimeChecks;         // T: test time, run capacity
    // Rows of the checks that other tables take as they are or with texts of their own (built from
    // functions, so that a table of another file may hold them whatever the order its file is set up in).
    static StopRule GroupVoltageLowRule();  // the group voltage below the discharge's end voltage
    // The power at or above the units' limit (the text names that limit, or the text and log given).
    static StopRule PowerRule();
    static StopRule PowerRule(StopDetail detail, StopLog log);
    static StopRule CellSpreadRule();       // the cells' spread above its limit: a warning, no stop
    // The switching of the phase.
    static const SwitchStep kSwitchOn[3];   // fan, contactor, air-switch release
    static const SwitchStep kUndoStart[3];  // fan off, contactor off, air-switch trip
    static const SwitchStep kHardStop[3];   // charger off, air-switch trip, contactor off
    // What a finish switches: a pause nothing, any other reason the hard stop ...
    static const EndSwitchRow kEndSwitching[2];
    // ... and in a cycle a reached condition nothing either (the cycle rests and goes on).
    static const EndSwitchRow kCycleEndSwitching[3];

    // --- frames (block lock held) ------------------------------------------------------------------
    // A discharge-unit frame received at `received`: `index` the unit's position among the units in
    // use, `result` the low-voltage decoder's result; 0 when it is no frame of the test.
    int decode_unit_frame(uint32_t data_id, const uint8_t* data, int length, MonoTime received, uint8_t& index,
                          int& result);

    // --- checks (no lock held; each takes its sample under the block lock) -------------------------
    void check_group();
    void check_units(int result);
    void check_cells();
    void check_time();

    // --- start and finish ------------------------------------------------------------------------
    int start(uint8_t kind);
    int finish(uint8_t reason);
    // The running discharge takes the settings in force (a continue while it runs): the units' current
    // from the new set current, resistance or power, the 60 s setpoint armed or stopped by the new mode;
    // the run, its totals and its record go on. 0, or the refusal of a set-point the units cannot
    // serve (they keep the one they have), or the driver's result.
    int update();
    // The 60 s setpoint of a constant-resistance or constant-power discharge; nothing once the run has
    // ended (judged under the state lock that its timer's handler holds).
    void realtime_current(const boost::system::error_code& ec);

private:
    // The current the units are to hold by the discharge mode and the voltage sent with it: the set
    // current (with the online voltage where the plan says so), the group voltage over the resistance,
    // the power over the group voltage (0 A where the resistance or the voltage is not positive).
    struct Setpoint {
        float current;
        float voltage;
    };
    Setpoint setpoint(int mode) const;
    // Whether the 60 s setpoint runs in the discharge mode in force.
    bool realtime_in_mode() const;
    // The units started in the discharge mode: a constant-resistance or constant-power start arms the
    // 60 s setpoint and rewrites the set current whatever the units answer; a mode or unit type the
    // units do not serve gives 1 (the start fails as a refused one).
    int start_units(float v, DischargerBase* driver);
    // The record of a start of `kind`: a new one (with its first curve row when `first_row`) for a new
    // test, the current one written again for a continue or a proceed, none for another kind. Whether
    // one was opened or written.
    bool open_record(uint8_t kind, bool first_row);
    // The lines of a good start by its kind.
    void log_start_kind(uint8_t kind);
    // The units refused the start (their code): switched back, logged and reported as the plan says.
    void refused_by_units(int code);
    int stop_units();
    void arm_realtime_current();
    // The new current of the 60 s setpoint to the units, and the next arming (state lock held).
    void set_realtime_current();
    bool has(uint32_t flag) const { return (plan_.flags & flag) != 0; }
    // The units in use of the configured voltage class: their first slot in the id table (`base`) and
    // their count, none for another class; and the mask of those registered (block lock held).
    int units_in_use(int& base) const;
    uint32_t units_in_use_mask() const;
    // The phase runs and no stop of it is decided: its checks judge the frames.
    bool acting() const;

    Discharger& mode_;
    PhaseHost& host_;
    const DischargePlan& plan_;
    PhaseStop stop_;
    // The period of the 60 s setpoint (shorter from the environment for simulation runs and tests).
    const std::chrono::milliseconds realtime_period_;
    // The units in use that reported since the run started.
    ModuleReports units_;
    // The current the units were last set to, and when a running discharge last had it changed (block
    // lock): the current window judges that current, ten minutes after a change as after the start.
    uint16_t units_current_ = 0;
    MonoTime changed_at_{};
    // The latest arming of the 60 s setpoint (a start and an update arm it, under the state lock).
    TimerArming realtime_arming_;
};
