// The online command entry (device models 4, 5 and 11): the one door of every online command, from the
// display keys, the host's remote codes 231-235 / 241-245 and the Modbus control block, and the start
// parameters built from a stored online template. The display side of the command results lies in
// app_ups_results.h.
#pragma once
#include <cstdint>

#include "controller/iface_ups.h"

// The record used by every caller that passes none (host and Modbus commands) and by the display.
extern ups_start_parm ups_start_data;

enum {
    UPS_SYNC_OK = 0,
    UPS_SYNC_NO_TEMPLATE = 1,  // template index outside 0-7, or no stored template
    UPS_SYNC_NO_MODULES = 2,   // no discharge-unit level reaches the group's upper voltage
};
// Fills `parm` from stored online template `index` (0-7), the system settings, the back-end channel
// limits and the installed modules, and refreshes the template's edit copy. On a failure the record is
// left as it was and nothing may be sent with it.
int zephon_data_sync(uint8_t index, ups_start_parm* parm);

// Shows why start parameters could not be built (`code` of zephon_data_sync) for the operation `what`
// ("开始放电" ...): "<what>失败,在线模版N不存在" or "...的组电压没有可用的放电模块". Returns 1.
int ups_sync_refused(int code, const char* what, uint32_t index);

// Operation 1 start (or resume of the continued test), 2 stop, 3 continue, 4 online charge, 5 exit;
// `tmp_index` 0-7 (another index keeps the previous selection); null `parm` means ups_start_data.
// 0 queued, 1 refused. A continue in the wait before the online charge or during the charge hands the
// charge its new settings instead of running the discharge.
int zephon_ctrl(int cmd, uint32_t tmp_index, ups_start_parm* parm);
// Whether the continue whose result arrives now was one that handed its settings to the wait or the
// charge (asked once per result).
bool ups_continue_took_settings();

