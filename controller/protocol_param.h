// Module protocol records of the application interface layer: the installed modules of the host's
// "device" table in flat form, and the table of protocol keys.
#pragma once
#include <cstdint>
#include <string>

// One installed module.
struct protocol_param {
    uint32_t id;      // row id in "device" (also its data id)
    uint32_t port;    // 1-4 RS-485 ports, 5 not connected, 6 CAN, 7 Wi-Fi, 8 Ethernet, 9 LTE, 0 not set
    uint8_t type;     // protocol type: index into prot (0-14)
    uint8_t addr;     // module address on its bus
    uint16_t param1;
    uint16_t param2;
    uint16_t param3;
};

constexpr int PROT_COUNT = 15;
// The protocol keys by protocol type; type 0 is the empty key (no module).
extern const std::string prot[PROT_COUNT];

// The LTE modem's serial device and its power and reset switch nodes (used by the LTE manager).
constexpr const char* LTE_SERIAL_DEVICE = "/dev/ttyEC800M";
constexpr const char* LTE_POWER_NODE = "/proc/rp_gpio/4g_pwr";
constexpr const char* LTE_RESET_NODE = "/proc/rp_gpio/4g_rst";

// Reads up to eight rows from row offset `first` (ascending id) into out[0..7]; the row count.
int protocol_get_info(int first, protocol_param* out);
// Adds a module row (its data id becomes its own row id).
void protocol_add_info(const protocol_param* in);
// Rewrites the module row with the record's id in all its columns.
void protocol_update_info(const protocol_param* in);
