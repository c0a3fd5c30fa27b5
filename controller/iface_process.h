// Records exchanged with the display thread on the interface pseudo-addresses.
#pragma once
#include <cstdint>
#include <cstring>

#include "ground/WorkCommands.h"

// Interface pseudo-addresses of the display.
constexpr uint16_t IFACE_ADDR_TICK = 0xF100;
constexpr uint16_t IFACE_ADDR_PROCESS = 0xF200;
constexpr uint16_t KEY_REG_CMD_RESULT = 0x86FF;
constexpr uint16_t KEY_REG_NETWORK = 0x5CFF;


#pragma pack(push, 1)
// Reply and command-result record of interface 0xF200: 76 little-endian words.
struct iface_process {
    uint16_t source;
    uint16_t key_reg;
    uint16_t key_val;
    uint16_t key_state;
    uint16_t data_id;
    uint16_t reserved[69];
    uint16_t eth_state;
    uint16_t reserved_end;
};

// Network request of the settings pages, 140 bytes.
struct msg_process_data {
    uint32_t key_reg;
    uint32_t code;
    uint32_t quiet;
    char ip[16];
    char netmask[16];
    char gateway[16];
    char reserved[16];
    char ssid[32];
    char password[32];
};
#pragma pack(pop)
static_assert(sizeof(iface_process) == 152, "iface_process is 152 bytes");

// The display's record of a work command's result: the command thread's answer, and a work mode's own
// when a command that it took ends in a refusal later (the online charge after its wait).
inline iface_process command_result_record(int64_t family, int action, int result) {
    iface_process rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.source = 1;
    rec.key_reg = KEY_REG_CMD_RESULT;
    rec.key_val = static_cast<uint16_t>(result);
    rec.key_state = static_cast<uint16_t>(action);
    rec.data_id = static_cast<uint16_t>(family);
    return rec;
}
static_assert(sizeof(msg_process_data) == 140, "msg_process_data is 140 bytes");
