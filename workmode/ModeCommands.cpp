/*
 * Turns a work command, given as an action code and a settings text, into calls on a mode and its
 * state machine. run_command finds the row of the code and then works in a fixed order: log lines,
 * start voltages, settings, repeat counter, event. The settings come before the routes because a
 * route may depend on the charge work mode just parsed. one_phase_commands builds the rows that a
 * test of one phase hands to run_command.
 */
#include "workmode/ModeCommands.h"

#include "ground/cc_log.h"
#include "workmode/Discharger.h"
#include "workmode/ModeStateMachine.h"

namespace {

// None and Reason do not reach this function, since run_command handles them itself. The 0 of the
// default case reads as a good parse.
int parse_settings(DischargerCore& core, CommandSettings settings, const std::string& text) {
    switch (settings) {
        case CommandSettings::Discharge:
            return core.DsgParameterSync(text);
        case CommandSettings::Charge:
            return core.ChgParameterSync(text);
        case CommandSettings::Cycle:
            return core.CycleParameterSync(text);
        case CommandSettings::Online:
            return core.UpsParameterSync(text);
        default:
            return 0;
    }
}

bool route_applies(const CommandRoute& route, uint32_t state, const DischargerCore& core) {
    // The range test comes first because shifting a 32-bit 1 by 32 or more is undefined. A mask
    // for states 1 and 2 is 2 | 4 = 6: state 2 gives 4 & 6, not 0, so the route stays in play,
    // while state 3 gives 8 & 6 = 0.
    if (route.states != 0 && (state > 31 || !(route.states & in_state(state)))) return false;
    if (route.when == CommandWhen::DcSupply) return core.charge_work_mode == 1;
    if (route.when == CommandWhen::NotDcSupply) return core.charge_work_mode != 1;
    return true;
}

}  // namespace

int run_command(const CommandTable& table, int action, const std::string& text, Discharger& mode,
                CommandTarget& target, CommandOutcome* outcome) {
    CommandOutcome ignored;
    CommandOutcome& out = outcome != nullptr ? *outcome : ignored;
    const CommandRow* row = nullptr;
    for (size_t k = 0; k < table.count && row == nullptr; ++k)
        if (table.rows[k].action == action) row = &table.rows[k];
    if (row == nullptr) {
        LOG_WARN("DeviceIoControl unknow cmd:%d", action);
        return 3;
    }
    const uint32_t state = target.command_state();
    if (row->log != nullptr) {
        if (row->debug)
            LOG_DEBUG("%s", row->log);
        else
            LOG_INFO("%s", row->log);
    }
    if (row->log_state) LOG_DEBUG("当前状态:%d", static_cast<int>(state));
    if (row->start_voltages == StartVoltages::Take) mode.copy_start_voltages();

    uint8_t reason = 0;
    if (row->settings == CommandSettings::Reason) {
        // Only the low byte is kept as the stop reason, so a reader result of 257 becomes 1. It is
        // not judged as a parse error, and the routes follow in any case.
        target.command_settings([&] { reason = static_cast<uint8_t>(mode.core.ReasonParameterSync(text) & 0xFF); });
    } else if (row->settings != CommandSettings::None) {
        int parsed = 0;
        target.command_settings([&] {
            const auto parse = [&] { return parse_settings(mode.core, row->settings, text); };
            parsed = row->cell_monitor || row->route_count != 0 ? mode.sync_with_cell_layout(parse, row->cell_monitor)
                                                                : parse();
        });
        out.parsed = parsed;
        // A row without routes passes the reader's result through; one with routes turns any
        // failure into 3 and raises no event.
        if (row->route_count == 0) return parsed;
        if (parsed != 0) return 3;
    }
    if (row->new_cycle) target.command_new_cycle();

    for (size_t k = 0; k < row->route_count; ++k) {
        const CommandRoute& route = row->routes[k];
        // The state is read afresh, not taken from the copy made for the log, as another thread
        // may have changed it since. In a one-phase mode the state machine looks it up once more
        // under its lock.
        if (!route_applies(route, target.command_state(), mode.core)) continue;
        out.event_raised = true;
        const int result = target.command_event(route.event, reason, route.kind);
        if (route.cycle_state != kNoCycleState && (result == 0 || route.cycle_state_always))
            target.command_cycle_state(static_cast<uint8_t>(route.cycle_state));
        return result;
    }
    return 0;
}

OnePhaseCommands one_phase_commands(int base, CommandSettings settings, const char* const (&names)[5], bool dc_start) {
    const uint32_t any = 0;
    const uint32_t running_or_paused = in_state(ONE_PHASE_RUNNING) | in_state(ONE_PHASE_PAUSED);
    // With dc_start the two start routes exclude each other: charge work mode 1 skips the first
    // and raises kind 5, any other raises kind 1. Without it, a route count of 1 hides the second.
    const CommandWhen fresh = dc_start ? CommandWhen::NotDcSupply : CommandWhen::Any;
    OnePhaseCommands c = {{
        {base + 0, nullptr, false, false, settings, StartVoltages::Keep, true, false, {}, 0},
        {base + 1, names[0], false, false, settings, StartVoltages::Take, false, false,
         {{any, ONE_PHASE_EV_START, 1, fresh, kNoCycleState, false},
          {any, ONE_PHASE_EV_START, 5, CommandWhen::DcSupply, kNoCycleState, false}},
         dc_start ? 2u : 1u},
        {base + 2, names[1], false, false, CommandSettings::None, StartVoltages::Keep, false, false,
         {{running_or_paused, ONE_PHASE_EV_STOP, 1, CommandWhen::Any, kNoCycleState, false}}, 1},
        // A continue while the test runs hands it the new settings; from a pause it runs the test again.
        {base + 3, names[2], false, false, settings, StartVoltages::Keep, false, false,
         {{in_state(ONE_PHASE_RUNNING), ONE_PHASE_EV_UPDATE, 2, CommandWhen::Any, kNoCycleState, false},
          {any, ONE_PHASE_EV_START, 2, CommandWhen::Any, kNoCycleState, false}},
         2},
        {base + 4, names[3], false, false, CommandSettings::Reason, StartVoltages::Keep, false, false,
         {{any, ONE_PHASE_EV_EXIT, 1, CommandWhen::Any, kNoCycleState, false}}, 1},
        {base + 5, names[4], false, false, settings, StartVoltages::Keep, false, false,
         {{any, ONE_PHASE_EV_START, 3, CommandWhen::Any, kNoCycleState, false}}, 1},
    }};
    return c;
}
