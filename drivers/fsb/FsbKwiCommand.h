// Commands to FSB power modules on the KWI bus: a command code and one 16-bit word, sent to each module
// of a run under its own host data id, three tries per module, the module marked busy around each write.
#pragma once
#include <cstdint>
#include <memory>

#include "KRVDeviceIoControl.h"

// Sends `code` with `param` to modules 1..count (ids[0..count-1]). 0 when every module accepted it,
// 1 when a module refused three tries (the later modules then receive nothing). Count 0: nothing, 0.
// The payload is the parameter as a little-endian 16-bit word; a parameter above 65535 is sent as 65535.
int send_cmd_to_module(std::shared_ptr<KRVDeviceIoControl> driver_manager, uint32_t* ids, uint32_t code,
                       uint8_t count, uint32_t param);

// The same for modules first..last (1-based, inclusive, ids[first-1..last-1]); first above last sends
// nothing and returns 0.
int send_cmd_to_specific_module(std::shared_ptr<KRVDeviceIoControl> driver_manager, uint32_t* ids, uint32_t code,
                                uint8_t first, uint8_t last, uint32_t param);
