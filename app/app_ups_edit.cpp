/*
 * Provides the storage of the online template edit copies; template 0 is chosen at start.
 */
#include "app/app_ups_edit.h"

qnr_ups_event utmp[UPS_EDIT_COUNT];
uint8_t ups_mode_cnt = 0;
