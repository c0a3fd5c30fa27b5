// What the status-cache publisher takes of the work mode behind a block: its run state and the seconds
// left of its fan-stop delay. A default value stands for "no work mode": standby and no delayed fan stop.
#pragma once
#include <cstdint>

struct cache_work_mode_state {
    int32_t device_state = 0;    // E_DEVICE_RUN_STATE
    uint32_t fan_countdown = 0;  // s; published limited to 1000
};
