// The charge phase: one unit with its start refusals, its protection checks, its start, float trim and
// finish steps and its totals, run by the charge mode and by the charge phases of the cycle (and,
// later, of the online modes). What differs between those modes is a plan of data.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "workmode/ModuleReports.h"
#include "workmode/PhaseHost.h"
#include "workmode/PhaseStop.h"
#include "workmode/PhaseSwitching.h"
#include "workmode/StartRules.h"
#include "workmode/StopRules.h"
#include "workmode/TimerGate.h"

class Discharger;

// Start kinds of a charge start and of its start event.
enum E_CHG_START_KIND : uint8_t {
    CHG_START_NEW = 1,
    CHG_START_CONTINUE = 2,
    CHG_START_PROCEED = 3,
    CHG_START_FLOAT = 4,
    CHG_START_DC = 5,
    CHG_START_ONLINE = 7,  // the online charge after an online discharge
};

// The float trim: +0.2 V per check period, at most 1.4 V above the equalising voltage.
constexpr double CHG_TRIM_STEP_V = 0.2;
constexpr float CHG_TRIM_MAX_V = 1.4f;

// The texts of a charge phase that differ between the modes.
struct ChargeTexts {
    const char* start_failed;  // the report of an equalising start the chargers refused, before its code
    const char* dc_title;      // the report of a good DC-supply start
    const char* dc_text;
    const char* stop_failed;   // the error of a module stop that failed
    // The warning of a start the chargers refused, with its code (null: the charge mode's), and the line
    // with the start status that follows every refused start (null: none).
    const char* failed_log = nullptr;
    const char* status_log = nullptr;
};

// The texts of a good online charge start: its log line and its report.
struct OnlineChargeTexts {
    const char* log;
    const char* title;
    const char* text;
};

struct ChargePlan {
    uint32_t flags;                   // ChargePhase::kLogStartKind ...
    const StartRuleSet* start_rules;  // the refusals (their texts differ between the modes)
    const StopRuleSet* cell_checks;   // the cell checks
    ChargeTexts texts;
    PhaseEnd end;
    // The switching of a start (null: kSwitchOver) and of a stop the chargers refused (null: the
    // charger supply off and the air switch tripped).
    const SwitchStep* switch_over = nullptr;
    size_t switch_over_count = 0;
    const SwitchStep* forced_off = nullptr;
    size_t forced_off_count = 0;
    // The switching back of a start whose power path could not be closed (null: kPowerOff).
    const SwitchStep* switch_back = nullptr;
    size_t switch_back_count = 0;
    OnlineChargeTexts online = {nullptr, nullptr, nullptr};
};

class ChargePhase {
public:
    ChargePhase(Discharger& mode, PhaseHost& host, const ChargePlan& plan);

    // --- what differs between the modes (ChargePlan::flags) ------------------------------------------
    static constexpr uint32_t kLogStartKind = 1;          // "start_or_continue:%d" at a start
    static constexpr uint32_t kDcOpensRecord = 2;         // a DC supply gets a test record of its own
    static constexpr uint32_t kCountReports = 4;          // the total capacity follows once every charger reported
    static constexpr uint32_t kRunTimeInFrames = 8;       // charger frames keep the run time and the total time
    static constexpr uint32_t kDecodeUnlisted = 16;       // a frame of a charger not in use lands in slot 0
    static constexpr uint32_t kLogFinishEntry = 32;       // "FinishCharge:Into FinishCharge reason code:%d"
    static constexpr uint32_t kClosingIntegration = 64;   // the finish takes a last integration step
    static constexpr uint32_t kLogCycleEnd = 128;         // "FinishCharge:通讯异常或手动退出,需要终止循环,reason:%d"
    static constexpr uint32_t kFanDelay = 256;            // the finish arms the fan-stop delay
    // The run capacity is the sum of the chargers' own capacity counters (taken once every charger in
    // use has reported), not the integral of the charge current.
    static constexpr uint32_t kCapacityFromChargers = 512;
    // Charger 0's calibrated voltage is also the selected charge voltage channel's.
    static constexpr uint32_t kVoltageToChargeChannel = 1024;
    // The test record is opened (a new test or the online charge with its first curve row) or written
    // again before the switching, and closed with the start's code when the start fails; else it is
    // opened once the chargers run.
    static constexpr uint32_t kRecordBeforeSwitching = 2048;
    // A continue and a proceed log what they take over of the test so far.
    static constexpr uint32_t kLogResumeLines = 4096;
    // A charger frame logs the work kind and, while the charge runs, the run time it keeps.
    static constexpr uint32_t kLogFrameTimes = 8192;

    // --- the rule tables -------------------------------------------------------------------------------
    static const StartRuleSet kStartRules;       // kind, offline, voltage, current, temperature, chargers
    static const StartRuleSet kCycleStartRules;  // the same with the cycle's texts and its low-voltage report
    static const StopRuleSet kGroupChecks;       // over-voltage, over-current (one text buffer)
    static const StopRuleSet kCellChecks;        // spread warning, cells at their high limit
    static const StopRuleSet kCycleCellChecks;   // the same with the cycle's text
    static const StopRuleSet kTimeChecks;        // charge time, run capacity
    static const SwitchStep kSwitchOver[3];      // contactor off, charger on, air-switch release
    static const SwitchStep kPowerOff[2];        // charger off, air-switch trip
    // What a finish switches: a pause nothing (the charger relay stays on), an exit and every other
    // reason the power path, whose failed trip fails the finish of a reached condition ...
    static const EndSwitchRow kEndSwitching[3];
    // ... and in a cycle the power path of a reached condition only when the mode says so (at the end
    // of the cycle or of a plain charge).
    static const EndSwitchRow kCycleEndSwitching[4];

    // --- frames (block lock held) ------------------------------------------------------------------
    // A charger frame received at `received`; `index` its charger among those in use. 0 when it is not
    // decoded.
    int decode_charger_frame(uint32_t data_id, const uint8_t* data, int length, MonoTime received, uint8_t& index);

    // Whether the charge runs: a frame of a module that is registered as a charger and as a discharge
    // unit is the charger's then.
    bool running() const;

    // --- checks (no lock held) -----------------------------------------------------------------------
    // The group limits and the float trim and transfer, on a frame of the charger `index` (0 for others).
    void check_group(uint8_t index);
    void check_cells();
    void check_time();

    // --- start and finish ------------------------------------------------------------------------
    int start(uint8_t kind);
    int finish(uint8_t reason);
    // The running charge takes the settings in force (a continue while it runs): the chargers get the
    // command of the stage that runs again (equalising with the trim reached so far, float, DC supply,
    // online) with the new current and voltage; the run, its totals, its record and its float checks
    // go on. 0, or the refusal of a set-point the chargers cannot serve, or the driver's result.
    int update();
    // Period of the float-transfer checks (60 s; the environment variable CORVANE_CHG_CHECK_PERIOD_MS
    // shortens it for bench and simulation runs).
    std::chrono::milliseconds check_period() const { return check_period_; }

private:
    // The chargers' command of a charge of `kind` with the settings in force: float, online (the UPS
    // bus's voltage, the online charge current), DC supply, or equalising with its voltage raised by
    // `trim`.
    int command_chargers(uint8_t kind, float trim);
    // The record of a start of `kind`: a new one (with its first curve row when `first_row`) for a new
    // test or an online charge, the current one written again for a continue or a proceed, none for the
    // other kinds. Whether one was opened or written.
    bool open_record(uint8_t kind, bool first_row);
    // A refused start: its warning, the start status and its line, the record closed (`record_open`).
    int start_failed(int result, bool record_open);
    // The chargers in use: the first charge_module_num of them, or before the first charge settings
    // the registered ones (block lock held).
    int chargers_in_use() const;
    uint32_t chargers_in_use_mask() const;
    void float_transfer(uint8_t index, const CheckSample& s, std::string text);
    // The float-transfer check timer, armed and ended under the block lock.
    void arm_check_timer();
    void end_check_timer();
    void report(uint32_t data_id, const char* title, const std::string& text);
    bool has(uint32_t flag) const { return (plan_.flags & flag) != 0; }
    // The phase runs and no stop of it is decided: its checks judge the frames.
    bool acting() const;

    Discharger& mode_;
    PhaseHost& host_;
    const ChargePlan& plan_;
    const std::chrono::milliseconds check_period_;
    // One byte per charger: its frame arrived since every charger in use last reported.
    uint8_t chg_frame_seen[4] = {};
    PhaseStop stop_;
    // The latest arming of the float-transfer check timer (block lock).
    TimerArming check_arming_;
    // The chargers in use that reported since the charge started (or took new set-points): until all
    // have, the chargers' current holds a value from before (a charger that fell silent at once reads
    // as it did while off).
    ModuleReports chargers_;
};
