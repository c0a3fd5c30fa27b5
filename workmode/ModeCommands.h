// The work commands of a mode as a table: each action code names its log line, the settings document it
// reads, whether the cell start voltages are taken and the cell monitor is set up, and the state-machine
// event (with its start kind) it raises in which states.
#pragma once
#include <functional>
#include <cstddef>
#include <cstdint>
#include <string>

class Discharger;

enum class CommandSettings : uint8_t { None, Discharge, Charge, Cycle, Reason, Online };

// Whether the cell voltages become the cell start voltages.
enum class StartVoltages : uint8_t {
    Keep,  // not taken
    Take,  // taken
};

// Which start a route raises by the charge work mode of the parsed settings.
enum class CommandWhen : uint8_t { Any, DcSupply, NotDcSupply };

constexpr int8_t kNoCycleState = -1;

struct CommandRoute {
    uint32_t states;  // bit mask of the run states it applies in; 0: any state
    uint8_t event;
    uint8_t kind;
    CommandWhen when;
    int8_t cycle_state;        // written to the block's cycle_state after the event; kNoCycleState: none
    bool cycle_state_always;   // written whatever the event's result (else only on 0)
};

struct CommandRow {
    int action;
    const char* log;  // null: no log line
    bool debug;       // the log line at debug level (else info)
    bool log_state;   // a second debug line with the run state
    CommandSettings settings;
    StartVoltages start_voltages;
    bool cell_monitor;       // the cell monitor is set up, whatever the parse gave (else a row that
                             // starts something lays it out after every good parse of its settings)
    bool new_cycle;          // the repeat counter starts again before the event
    CommandRoute routes[4];  // the first that applies raises its event; none: the command does nothing
    size_t route_count;
};

struct CommandTable {
    const CommandRow* rows;
    size_t count;
};

// What a command table drives in a mode.
class CommandTarget {
public:
    virtual ~CommandTarget() = default;
    virtual uint32_t command_state() const = 0;
    virtual int command_event(uint8_t event, uint8_t reason, uint8_t kind) = 0;
    virtual void command_cycle_state(uint8_t /*value*/) {}
    virtual void command_new_cycle() {}
    // Runs a settings sync: the modes run it under their state-machine lock, so that the settings a
    // start or a finish reads (under that lock) and those the frame step reads (under the block lock,
    // which the sync takes too) never change under them.
    virtual void command_settings(const std::function<void()>& sync) { sync(); }
};

constexpr uint32_t in_state(uint32_t state) { return 1u << state; }

// What a command did, for the lines a mode logs of it.
struct CommandOutcome {
    int parsed = 0;             // the settings reader's result
    bool event_raised = false;  // a route applied and raised its event
};

// Runs the row of the action: 3 for an unknown action or unreadable settings where the row starts
// something, else the settings reader's or the event's result, 0 when no route applies.
int run_command(const CommandTable& table, int action, const std::string& text, Discharger& mode, CommandTarget& target,
                CommandOutcome* outcome = nullptr);

// The commands of a test of one phase, codes base + 0 to 5: settings, start, stop, continue (while the
// test runs: its new settings at once), exit, proceed. `names` are the log lines of the codes 1 to 5; a charge start of the DC supply raises its
// start kind 5.
struct OnePhaseCommands {
    CommandRow rows[6];
    CommandTable table() const { return CommandTable{rows, 6}; }
};
OnePhaseCommands one_phase_commands(int base, CommandSettings settings, const char* const (&names)[5], bool dc_start);
