// The status record of the tick thread (interface 0xF100) and the network requests of the settings
// pages that the process thread carries out (answered on interface 0xF200).
#pragma once
#include <cstdint>
#include <string>

#include "controller/iface_process.h"

struct WifiConnectionInfo;
struct LteInfo;

#pragma pack(push, 1)
// 114 bytes, little-endian.
struct iface_tick {
    uint8_t wifi_state;
    uint8_t wifi_signal;
    uint8_t reserved;
    uint8_t lte_signal;
    uint16_t lte_reg_status;
    char wifi_mac[16];
    char wifi_ip[16];
    char lte_imei[16];
    char lte_iccid[32];
    uint16_t wifi_level;
    uint16_t lte_level;
    uint16_t eth_carrier;
    uint16_t usb_mounted;
    char time_text[20];
};
#pragma pack(pop)
static_assert(sizeof(iface_tick) == 114, "iface_tick is 114 bytes");

// Network request codes under the key register KEY_REG_NETWORK.
enum {
    NET_CMD_WIFI_CONNECT = 10,
    NET_CMD_WIFI_DISCONNECT = 11,
    NET_CMD_ETH_STATIC = 12,
    NET_CMD_ETH_DHCP = 13,
    NET_CMD_ETH_DISABLE = 14,
    NET_CMD_LTE_OPEN = 15,
    NET_CMD_LTE_CLOSE = 16,
};

// Bars of the status line: Wi-Fi 0-4, LTE 0-5.
uint16_t tick_wifi_level(bool connected, uint8_t signal);
uint16_t tick_lte_level(bool registered, uint8_t signal);

std::string removeColons(std::string text);
// Fill the record's fields from a manager's state (the get_ functions read the managers first).
void tick_fill_wifi(iface_tick* tick, const WifiConnectionInfo& info);
void tick_fill_lte(iface_tick* tick, const LteInfo& info);
void get_wifi_info(iface_tick* tick);
void get_lte_info(iface_tick* tick);
void get_eth_info(iface_tick* tick);

// Carries out one network request and fills the reply.
void iface_process_set_net(const msg_process_data* request, iface_process* reply);

