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

// Remote action codes of DeviceIoControl (data id 0): 200 + 10 x family + operation. A family's own
// code (operation 0) is accepted and does nothing.
enum {
    STATUS_REMOTE_FIRST = 200,
    STATUS_REMOTE_DISCHARGE = 200,
    STATUS_REMOTE_DISCHARGE_START = 201,
    STATUS_REMOTE_DISCHARGE_STOP = 202,
    STATUS_REMOTE_DISCHARGE_CONTINUE = 203,
    STATUS_REMOTE_DISCHARGE_EXIT = 204,
    STATUS_REMOTE_CHARGE = 210,
    STATUS_REMOTE_CHARGE_START = 211,
    STATUS_REMOTE_CHARGE_STOP = 212,
    STATUS_REMOTE_CHARGE_CONTINUE = 213,
    STATUS_REMOTE_CHARGE_EXIT = 214,
    STATUS_REMOTE_CYCLE = 220,
    STATUS_REMOTE_CYCLE_START = 221,
    STATUS_REMOTE_CYCLE_STOP = 222,
    STATUS_REMOTE_CYCLE_CONTINUE = 223,
    STATUS_REMOTE_CYCLE_EXIT = 224,
    STATUS_REMOTE_ZEPHON = 230,
    STATUS_REMOTE_ZEPHON_START = 231,
    STATUS_REMOTE_ZEPHON_STOP = 232,
    STATUS_REMOTE_ZEPHON_CONTINUE = 233,
    STATUS_REMOTE_ZEPHON_CHARGE = 234,  // online charge: needs no template
    STATUS_REMOTE_ZEPHON_EXIT = 235,
    STATUS_REMOTE_KWI = 240,  // the KWI and KWO models
    STATUS_REMOTE_KWI_START = 241,
    STATUS_REMOTE_KWI_STOP = 242,
    STATUS_REMOTE_KWI_CONTINUE = 243,
    STATUS_REMOTE_KWI_CHARGE = 244,
    STATUS_REMOTE_KWI_EXIT = 245,
    STATUS_REMOTE_LAST = 245,
};
