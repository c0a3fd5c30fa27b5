// The in-memory online templates the command entry refreshes: the edit copies of the template pages and
// the chosen template index. (Held here until the online template module provides them.)
#pragma once
#include <cstdint>

#include "database/PersistentRecords.h"

constexpr unsigned UPS_EDIT_COUNT = 8;
extern qnr_ups_event utmp[UPS_EDIT_COUNT];  // edit copies of the template pages
extern uint8_t ups_mode_cnt;                // chosen template index 0-7
