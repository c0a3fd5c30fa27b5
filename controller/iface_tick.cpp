/*
 * Builds the network part of the display's status record and carries out the network requests of
 * the settings pages. The get_ functions read a manager's state or the Ethernet carrier, and the
 * fill functions turn that state into bounded texts, byte-sized values and signal bars. Requests
 * run the other way: iface_process_set_net copies the texts out, calls the Wi-Fi, Ethernet or LTE
 * manager by request code and records the outcome in the reply. The managers are global pointers
 * that may be null, so each use is guarded.
 */
#include "controller/iface_tick.h"

#include <cstring>

#include "ground/cc_log.h"
#include "controller/util.h"
#include "services/EthManage.h"
#include "services/LTEManage.h"
#include "services/WifiManage.h"

namespace {

// Copies at most `size` - 1 characters and always terminates (the rest of the field is zeroed).
void copy_bounded(char* dst, size_t size, const char* src, size_t src_size) {
    // Zeroing the whole field first supplies the terminator and clears what a longer earlier text
    // left behind.
    std::memset(dst, 0, size);
    size_t n = 0;
    while (n < src_size && n + 1 < size && src[n] != '\0') ++n;
    std::memcpy(dst, src, n);
}

void copy_text(char* dst, size_t size, const std::string& src) { copy_bounded(dst, size, src.c_str(), src.size()); }

}  // namespace

// Each bar covers 25 points: 0-24 gives 1, 25-49 gives 2 and 75-99 gives 4. Without the cap, 100 /
// 25 + 1 would give a fifth bar. A connected link thus shows at least one bar, and 0 means not
// connected.
uint16_t tick_wifi_level(bool connected, uint8_t signal) {
    if (!connected) return 0;
    return signal > 99 ? 4 : static_cast<uint16_t>(signal / 25 + 1);
}

// The same scheme with steps of 20: 0-19 gives 1 and 80-99 gives 5, while 100 would reach 6
// without the cap.
uint16_t tick_lte_level(bool registered, uint8_t signal) {
    if (!registered) return 0;
    return signal > 99 ? 5 : static_cast<uint16_t>(signal / 20 + 1);
}

// A MAC address with colons has 17 characters and would be cut in the 16-byte wifi_mac; without
// them it has 12 and fits.
std::string removeColons(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ':') out.push_back(c);
    return out;
}

void tick_fill_wifi(iface_tick* tick, const WifiConnectionInfo& info) {
    copy_text(tick->wifi_mac, sizeof(tick->wifi_mac), removeColons(info.mac_address));
    copy_text(tick->wifi_ip, sizeof(tick->wifi_ip), info.ip_address);
    tick->wifi_signal = static_cast<uint8_t>(info.signal_percent & 0xFF);
    tick->wifi_state = static_cast<uint8_t>(info.wpa_state & 0xFF);
    // The level is worked out from the byte just stored, so bars and signal value in one record
    // agree; wifi_signal must be set first.
    tick->wifi_level = tick_wifi_level(info.connected, tick->wifi_signal);
}

void tick_fill_lte(iface_tick* tick, const LteInfo& info) {
    copy_text(tick->lte_imei, sizeof(tick->lte_imei), info.imei);
    copy_text(tick->lte_iccid, sizeof(tick->lte_iccid), info.iccid);
    tick->lte_signal = static_cast<uint8_t>(info.signal & 0xFF);
    tick->lte_reg_status = static_cast<uint16_t>(info.status);
    tick->lte_level = tick_lte_level(info.registered, tick->lte_signal);
}

// Without a manager the Wi-Fi fields keep their previous contents, so the caller decides what the
// record holds until one exists.
void get_wifi_info(iface_tick* tick) {
    if (gWifiManage != nullptr) tick_fill_wifi(tick, gWifiManage->getConnectionInfo());
}

void get_lte_info(iface_tick* tick) {
    if (gLTEManage != nullptr) tick_fill_lte(tick, gLTEManage->getResults());
}

void get_eth_info(iface_tick* tick) { tick->eth_carrier = util_get_eth_carrier("eth0") == 1 ? 1 : 0; }

// Only some reply fields are written here, so the caller must initialise the record beforehand. A
// null pointer or another key register leaves the reply untouched; an unknown code under
// KEY_REG_NETWORK is echoed, but key_state and eth_state stay as they were.
void iface_process_set_net(const msg_process_data* request, iface_process* reply) {
    if (request == nullptr || reply == nullptr) return;
    LOG_INFO("iface_process_set_net KEY_REG:0x%02x KEY_VAL:%d", request->key_reg, static_cast<int>(request->code));
    if (request->key_reg != KEY_REG_NETWORK) {
        LOG_ERROR("iface_process_set_net KEY_REG:0x%02x not support", request->key_reg);
        return;
    }
    reply->key_reg = KEY_REG_NETWORK;
    reply->key_val = static_cast<uint16_t>(request->code);
    reply->data_id = static_cast<uint16_t>(request->quiet);

    // Every text of the request is copied with its bound and terminated before it is used.
    char ip[16], mask[16], gateway[16], ssid[32], password[32];
    copy_bounded(ip, sizeof(ip), request->ip, sizeof(request->ip));
    copy_bounded(mask, sizeof(mask), request->netmask, sizeof(request->netmask));
    copy_bounded(gateway, sizeof(gateway), request->gateway, sizeof(request->gateway));
    copy_bounded(ssid, sizeof(ssid), request->ssid, sizeof(request->ssid));
    copy_bounded(password, sizeof(password), request->password, sizeof(request->password));

    switch (request->code) {
    case NET_CMD_WIFI_CONNECT: {
        // The pass phrase is never written to the log; the Wi-Fi manager judges both texts.
        LOG_DEBUG("WIFI Connect SSID:%s", ssid);
        const bool ok = gWifiManage != nullptr && gWifiManage->manualConnect(ssid, password, 30);
        LOG_INFO(ok ? "...... WIFI Connect Success......" : "...... WIFI Connect Failed......");
        reply->key_state = ok ? 1 : 0;
        break;
    }
    case NET_CMD_WIFI_DISCONNECT:
        LOG_INFO("Now WIFI Disonnect......");
        reply->key_state = 0;
        if (gWifiManage != nullptr) gWifiManage->manualDisconnect();
        break;
    case NET_CMD_ETH_STATIC: {
        bool ok = false;
        // All three texts must pass before the manager is called, so one bad entry leaves the
        // Ethernet settings alone and answers 0.
        if (!EthManage::isValidIP(ip) || !EthManage::isValidMask(mask) || !EthManage::isValidGateway(gateway)) {
            LOG_ERROR("iface_process_set_net: ETH static address, netmask or gateway is not an IPv4 address");
        } else {
            ok = gEthManage != nullptr && gEthManage->eth_set_static_mode(ip, mask, gateway);
        }
        reply->key_state = ok ? 1 : 0;
        reply->eth_state = reply->key_state;
        break;
    }
    case NET_CMD_ETH_DHCP: {
        LOG_INFO("Now ETH set DHCP Connect......");
        const bool ok = gEthManage != nullptr && gEthManage->eth_set_dhcp_mode();
        reply->key_state = ok ? 1 : 0;
        reply->eth_state = reply->key_state;
        break;
    }
    case NET_CMD_ETH_DISABLE: {
        LOG_INFO("Now ETH Disonnect......");
        const bool ok = gEthManage != nullptr && gEthManage->disableNetwork();
        // Here the state follows the link, not the success of the call: a completed disable gives
        // 0, and a failed one or an absent manager gives 1, the reverse of the static and DHCP
        // cases.
        reply->key_state = ok ? 0 : 1;
        reply->eth_state = reply->key_state;
        break;
    }
    case NET_CMD_LTE_OPEN:
        LOG_INFO("Now LTE Connect......");
        reply->key_state = 1;
        if (gLTEManage != nullptr) gLTEManage->openLteModule();
        break;
    case NET_CMD_LTE_CLOSE:
        LOG_INFO("Now LTE Disonnect......");
        reply->key_state = 0;
        if (gLTEManage != nullptr) gLTEManage->closeLteModule();
        break;
    default:
        break;
    }
    std::memset(password, 0, sizeof(password));
}
