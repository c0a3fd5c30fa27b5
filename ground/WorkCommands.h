// The work commands the command entry points send to the work mode: the command families of the
// command queue and the action codes of DeviceIoControl. Shared by the controller, which queues them,
// and the work modes, which take them.
#pragma once
#include <cstdint>

// Command families of the command queue (the data id of a queued command).
constexpr int64_t DATA_ID_DISCHARGE = 2000;
constexpr int64_t DATA_ID_CHARGE = 2001;
constexpr int64_t DATA_ID_CYCLE = 2002;
constexpr int64_t DATA_ID_ONLINE = 2003;
constexpr int64_t DATA_ID_AUTO_STOP = 2009;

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

// Action codes of the online commands (family 2003).
enum {
    STATUS_UPS_PARAM = 30,     // synchronise the parameters
    STATUS_UPS_START = 31,
    STATUS_UPS_STOP = 32,      // pause
    STATUS_UPS_CONTINUE = 33,
    STATUS_UPS_EXIT = 34,
    STATUS_UPS_PROCEED = 35,   // resume a stored test
    STATUS_UPS_CHARGE = 36,    // online charge
};
