/*
 * Turns step lists into relay, contactor, fan and diode switching, and picks by stop reason what a
 * phase's end switches and reports. run_switching executes a list and calls itself for nested
 * lists; run_end_switching finds the row for the reason and hands its steps to run_switching;
 * report_end_event searches its own rows in the same way. A result of 0 means that no counted
 * failure occurred, and 8 is the relay failure code. The settling waits run inside the steps, so a
 * call lasts as long as its list.
 */
#include "workmode/PhaseSwitching.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "ground/cc_log.h"
#include "workmode/Discharger.h"
#include "workmode/PhaseHost.h"

namespace {
// A step that closes the power path failed on a relay module that is there: the switching fails with
// the relay code (a station without a relay module switches nothing and fails nothing).
int switch_on_failed(const DischargerCore& core, int result, bool& closing_failed) {
    // Without a relay driver the earlier result is kept and closing_failed stays false, so the
    // list goes on.
    if (!core.relay_driver) return result;
    LOG_ERROR("switching: a relay write that closes the power path failed");
    closing_failed = true;
    return 8;
}
}  // namespace

namespace {
// The table must end with a STOP_REASON_NONE row, since the loop has no other bound. Rows placed
// after that one are never reached.
const char* reason_line(const ReasonLine* lines, uint16_t reason) {
    for (const ReasonLine* row = lines;; ++row)
        if (row->reason == reason || row->reason == STOP_REASON_NONE) return row->text;
}

// A text that holds a '%' becomes the format string itself, so it may hold just one integer
// conversion. Other texts are printed through "%s" and the reason is left out.
void log_with_reason(const char* text, uint16_t reason) {
    if (std::strchr(text, '%') != nullptr)
        LOG_INFO(text, reason);
    else
        LOG_INFO("%s", text);
}
}  // namespace

// Keeps the last failure code while the steps run in order. A failed trip at the second of four
// steps still lets the last two run and returns 8, whereas a failed closing step ends the list at
// once.
int run_switching(Discharger& mode, const SwitchStep* steps, size_t count, uint16_t reason) {
    DischargerCore& core = mode.core;
    int result = 0;
    // Once a step that closes the power path failed, no further step runs: the caller switches back.
    bool closing_failed = false;
    for (size_t k = 0; k < count && !closing_failed; ++k) {
        const SwitchStep& step = steps[k];
        if (step.reason_lines != nullptr) log_with_reason(reason_line(step.reason_lines, reason), reason);
        if (step.log != nullptr) log_with_reason(step.log, reason);
        switch (step.op) {
            case SwitchOp::FanOn:
                // The delay is cancelled first, so that a pending fan stop cannot switch off the
                // fan that is turned on here.
                mode.CancelFanStopTimer();
                core.control_fan_switch(1);
                break;
            case SwitchOp::FanOff:
                core.control_fan_switch(0);
                break;
            case SwitchOp::ContactorOn:
                // Success is 0 for the contactor, but 1 for the charger switch and for relay_set
                // below; the comparisons are not interchangeable.
                if (core.control_contactor_switch(1) != 0) result = switch_on_failed(core, result, closing_failed);
                break;
            case SwitchOp::ContactorOff:
                core.control_contactor_switch(0);
                break;
            case SwitchOp::ChargerOn:
                if (core.control_chg_switch(1) != 1) result = switch_on_failed(core, result, closing_failed);
                break;
            case SwitchOp::ChargerOff:
                core.control_chg_switch(0);
                break;
            case SwitchOp::AirSwitchRelease:
                if (core.relay_driver && core.relay_driver->relay_set(core.relay_dsg_index, 0) != 1)
                    result = switch_on_failed(core, result, closing_failed);
                break;
            case SwitchOp::AirSwitchTrip:
                // A failed trip is counted but does not set closing_failed: the steps after it
                // still run.
                if (core.control_air_switch_power_off() != 0) result = 8;
                break;
            case SwitchOp::DiodeOn:
            case SwitchOp::DiodeOnSettled:
                // The outcome of the diode write is not counted, so the list's result stays as it
                // was.
                if (core.relay_driver) core.relay_driver->relay_set(kDiodeRelayOutput, 1);
                if (step.op == SwitchOp::DiodeOnSettled) core.pause(std::chrono::seconds(2));
                break;
            case SwitchOp::DiodeOnIfOff: {
                // The commanded word decides, as the next write is built on it: a frame the board sent
                // before the last write may still show the diode as it was before that write.
                const bool on = core.relay_driver &&
                                (core.relay_driver->get_relay_value() & (1u << kDiodeRelayOutput)) != 0;
                // Output 7 is bit 0x80 of the word: 0x81 means on, so both the write and the wait
                // are skipped. Without a driver the diode counts as off and the two seconds still
                // pass.
                if (on) {
                    LOG_INFO("StartCharge: 由放电转入的充电，二极管处于打开状态");
                } else {
                    if (core.relay_driver) core.relay_driver->relay_set(kDiodeRelayOutput, 1);
                    core.pause(std::chrono::seconds(2));
                    LOG_INFO("StartCharge: 直接进入的预充模式，打开二极管---");
                }
                break;
            }
            case SwitchOp::DiodeOff:
                if (core.relay_driver) core.relay_driver->relay_set(kDiodeRelayOutput, 0);
                break;
            case SwitchOp::ContactorOffOnV2:
                // The version of the first discharge unit alone decides; with another version the
                // step does nothing.
                if (core.dsg_version[0] == 1) core.control_contactor_switch(0);
                break;
            case SwitchOp::Settle1s:
                core.pause(std::chrono::seconds(1));
                break;
            case SwitchOp::Note:
                break;
            case SwitchOp::Steps:
                if (step.steps != nullptr) {
                    // A list with a reason of its own overrides the caller's: one that names 14,
                    // run for reason 3, logs 14.
                    const uint16_t named = step.steps->reason != STOP_REASON_NONE ? step.steps->reason : reason;
                    const int inner = run_switching(mode, step.steps->steps, step.steps->count, named);
                    // An inner 0 does not clear a failure that an earlier step left in result.
                    if (inner != 0) result = inner;
                }
                break;
        }
    }
    return result;
}

// Groups can overlap, since Any holds every reason; callers take the first matching row, so an Any
// row belongs last in a table.
bool in_reason_group(ReasonGroup group, uint8_t reason) {
    switch (group) {
        case ReasonGroup::Pause:
            return reason == STOP_REASON_MANUAL_STOP;
        case ReasonGroup::Exit:
            return reason == STOP_REASON_MANUAL_EXIT;
        case ReasonGroup::Condition:
            // The range leaves out 8, and STOP_REASON_ONLINE_LOW (9) is added by itself. Reasons 8
            // and 10 to 13 therefore match only Any.
            return (reason >= STOP_REASON_GROUP_VOLTAGE_LOW && reason <= STOP_REASON_CELL_DIFF) ||
                   reason == STOP_REASON_ONLINE_LOW;
        case ReasonGroup::ModuleLoss:
            return reason >= STOP_REASON_DSG_MODULE && reason <= STOP_REASON_CELL_COMM;
        case ReasonGroup::Any:
            return true;
    }
    return false;
}

int run_end_switching(Discharger& mode, PhaseHost& host, PhaseSide side, const EndSwitchRow* rows, size_t count,
                      uint8_t reason) {
    for (size_t k = 0; k < count; ++k) {
        const EndSwitchRow& row = rows[k];
        if (!in_reason_group(row.group, reason)) continue;
        if (row.log != nullptr) log_with_reason(row.log, reason);
        // The matching row ends the search even when it switches nothing: no steps, or a host that
        // keeps the power path closed, gives 0 after the log line.
        if (row.count == 0 || (row.on_mode_word && !host.phase_opens_power_path(side, reason))) return 0;
        const int trip = run_switching(mode, row.steps, row.count, reason);
        // Without a trip_failed text the failure is dropped and the finish succeeds; with one, the
        // text is the format of the warning and takes the code as its integer.
        if (row.trip_failed == nullptr || trip == 0) return 0;
        LOG_WARN(row.trip_failed, trip);
        return trip;
    }
    return 0;
}

// A call whose `first` differs from the table's events_first does nothing, so a finish can call at
// both points and the event goes out at one of them.
void report_end_event(Discharger& mode, PhaseSide side, uint8_t reason, const PhaseEnd& end, bool first) {
    if (end.events == nullptr || end.events_first != first) return;
    DischargerCore& core = mode.core;
    for (size_t k = 0; k < end.event_count; ++k) {
        const EndEventRow& row = end.events[k];
        if (!in_reason_group(row.group, reason)) continue;
        if (!core.device_io) return;
        // The number is joined without a space: detail "code " with reason 3 becomes "code 3".
        const std::string detail = row.names_reason ? row.detail + std::to_string(reason) : std::string(row.detail);
        const uint32_t data_id = side == PhaseSide::Charge ? core.chg_data_id[0] : core.dsg_data_id[0];
        core.device_io->ReportDeviceEvent(data_id, row.title, detail);
        return;
    }
}
