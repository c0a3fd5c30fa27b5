// Commands to FSB chargers and discharge units: seven numbered commands, each a host command code
// and a 16-bit value, sent to a run of modules one after another with three tries each.
#pragma once
#include <cstdint>
#include <memory>

#include "KRVDeviceIoControl.h"

// Splits a total current over the modules: below 20 A one module carries it, from 20 A up all of them.
// The setpoint is per mille of one module's rated current (saturated to 0..65535). Returns 1 with both
// results stored, 0 (results untouched) for a null result pointer or a zero module count or rating.
int fsb_current_cal(uint8_t in_module_num, float current, uint16_t module_max_current, uint8_t* out_module_num,
                    uint16_t* out_setpoint);

// Sends numbered command `cmd` (0..6) to modules 1..n; 0 when all accepted, 1 otherwise.
int fsb_issue_cmd(std::shared_ptr<KRVDeviceIoControl> driver_manager, uint32_t* device_id, uint8_t cmd, uint8_t n,
                  uint32_t param);

// The same for modules first..last (1-based, inclusive).
int fsb_issue_specific_cmd(std::shared_ptr<KRVDeviceIoControl> driver_manager, uint32_t* device_id, uint8_t cmd,
                           uint8_t first, uint8_t last, uint32_t param);
