// Command builders: write a start-parameter block as the start-parameter JSON document and queue it,
// with its command family and action, for the work mode (Corvane::submit_async_cmd).
#pragma once
#include <cstdint>
#include <string>

#include "app/app_start_parm.h"

// Action codes of the discharge (family 2000), charge (2001) and cycle (2002) commands.
enum {
    STATUS_DISCHARGE_PARAM = 0,
    STATUS_DISCHARGE_START = 1,
    STATUS_DISCHARGE_STOP = 2,
    STATUS_DISCHARGE_CONTINUE = 3,
    STATUS_DISCHARGE_EXIT = 4,
    STATUS_DISCHARGE_PROCEED = 5,
    STATUS_CHARGE_PARAM = 10,
    STATUS_CHARGE_START = 11,
    STATUS_CHARGE_STOP = 12,
    STATUS_CHARGE_CONTINUE = 13,
    STATUS_CHARGE_EXIT = 14,
    STATUS_CHARGE_PROCEED = 15,
    STATUS_CYCLE_PARAM = 20,
    STATUS_CYCLE_START = 21,
    STATUS_CYCLE_STOP = 22,
    STATUS_CYCLE_CONTINUE = 23,
    STATUS_CYCLE_EXIT = 24,
};

// The document each builder queues for an action: the block's members in ascending key order on one
// line, or "null" for the actions that carry no parameters; a line feed ends it.
std::string discharger_control_document(uint8_t action, const dsg_start_parm* parm);
std::string charger_control_document(uint8_t action, const chg_start_parm* parm);
std::string cycle_control_document(uint8_t action, const cycle_start_parm* parm);

// 0 queued, 1 refused because another command is queued or running.
int discharger_control(uint8_t action, const dsg_start_parm* parm);
int charger_control(uint8_t action, const chg_start_parm* parm);
int cycle_control(uint8_t action, const cycle_start_parm* parm);
