// The cycle command entry's side: the cycle settings record as the pages use it, the start parameters
// of a cycle built from one discharge and one charge template, and the display side of the results
// of the cycle commands.
#pragma once
#include <atomic>
#include <cstdint>

#include "controller/iface_start_parm.h"
#include "controller/iface_db.h"
#include "app/common/app_temp_rules.h"
#include <cstddef>

extern cycle_set_mode cycle_data;  // stored cycle settings row 1 (order, rest minutes, rounds)
extern uint8_t cycle_model;        // the cycle order last chosen on the cycle main page (1 at load)
extern uint8_t cycle_mode_flag;    // 1 from a good cycle start until a good cycle exit
// The order of the cycle start queued last (set by the command entry on whichever thread it runs): the
// page its good result opens follows the order the cycle runs in, which a host start may give
// otherwise than page 70's choice.
extern std::atomic<uint8_t> cycle_started_order;

// The ranges of the stored cycle settings (offsets in cycle_set_mode): order 1-3, rest 0-30 minutes
// (0: no rest), rounds 1-30, the values the host's cycle commands take.
extern const temp_field_rule cycle_field_rules[];
extern const size_t cycle_field_rule_count;

// Fills the start parameters from discharge template `dsg_index` and charge template `chg_index`
// (0-7 each), the system settings, the back-end channel limits and the installed modules; the order,
// rest and rounds are left as they are. 0 filled; 1 when an index is outside 0-7 or a template is not
// stored, DSG_SYNC_NO_MODULES when no discharge-module level reaches the discharge template's group
// (the record is left as it was either way).
int cycle_data_sync(uint8_t dsg_index, uint8_t chg_index, cycle_start_parm* parm);

// A command result of the cycle family: the action code and the work mode's result (0 success).
void handle_cycle_cmd_result(int action, int result);
