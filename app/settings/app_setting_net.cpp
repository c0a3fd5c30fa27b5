// Page 12, network: the stored Wi-Fi name and pass phrase (shown masked), the Ethernet address, mask,
// gateway and port, the live state of the three links from the status tick, the requests that switch
// a link (keys 10-16, answered by the process thread on interface 0xF200) and the replay of the stored
// state at start.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/common/app_page_parts.h"
#include "app/common/app_popup.h"
#include "app/settings/app_setting.h"
#include "app/common/app_display.h"
#include "controller/UtilMsg.h"
#include "ground/cc_log.h"
#include "services/EthManage.h"
#include "utilities/dwin/widgets/dwin_gbk_input.h"

namespace {

dwin_gbk* gbk_net_wifi_ssid = nullptr;
dwin_gbk* gbk_net_wifi_psswd = nullptr;
dwin_gbk* gbk_net_wifi_mac = nullptr;
dwin_gbk* gbk_net_wifi_ip = nullptr;
dwin_gbk* gbk_net_wifi_state = nullptr;
dwin_gbk* gbk_net_rj45_ip = nullptr;
dwin_gbk* gbk_net_rj45_mask = nullptr;
dwin_gbk* gbk_net_rj45_gateway = nullptr;
dwin_gbk* gbk_net_4g_imei = nullptr;
dwin_gbk* gbk_net_4g_iccid = nullptr;
dwin_gbk* gbk_net_4g_state = nullptr;
dwin_gbk* gbk_net_rj45_port = nullptr;
dwin_num* num_net_wifi_signal = nullptr;
dwin_num* num_net_4g_csq = nullptr;
dwin_num* num_net_4g_creg = nullptr;
dwin_icon* icon_net_wifi_isok = nullptr;
dwin_icon* icon_net_eth_isok = nullptr;
dwin_icon* icon_net_4g_isok = nullptr;
dwin_icon* icon_net_eth_dhcp = nullptr;

// The Wi-Fi state texts by the tick's state code, and the LTE texts by the registration status.
const char* const FONT_SET_NET_WIFI[] = {"已断开链接", "正在扫描", "正在认证", "正在关联", "已关联",
                                         "未知状态",   "正在握手连接中", "已连接", "----"};
const char* const FONT_SET_NET_4G[] = {"未注册", "已注册", "未注册尝试附着", "注册被拒绝", "未知", "已注册漫游", "----"};
constexpr int kWifiHandshakeRow = 6;

void show_row(dwin_gbk* w, const char* utf8) { page_show_gbk(w, page_gbk_row(utf8, 16)); }

// A text field of a record, terminated within its size.
std::string field_text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

void copy_field(char* dst, size_t size, const char* src, size_t src_size) {
    std::memset(dst, 0, size);
    const size_t n = strnlen(src, src_size);
    std::memcpy(dst, src, n < size ? n : size - 1);
}

bool port_ok(const std::string& text) {
    if (text.empty() || text.size() > 5) return false;
    unsigned long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    return v >= 1 && v <= 65535;
}

bool address_ok(const std::string& text) { return EthManage::isValidIP(text); }

// The six inputs of the page: the field each fills, whether its text is a secret (never logged), the
// check of a text that reaches a peer (the addresses and the port go to the network script; the name and
// pass phrase are stored as entered) and the pop-up of a refused text.
struct net_input {
    uint16_t addr;
    char* field;
    bool secret;
    bool (*ok)(const std::string& text);
    const char* refused;
};
const net_input kNetInputs[] = {
    {0x5C00, set_system.wifi_ssid, false, nullptr, nullptr},
    {0x5C20, set_system.wifi_pwd, true, nullptr, "WIFI密码超过31个字符"},
    {0x5C70, set_system.eth_ip, false, address_ok, "IP地址格式错误"},
    {0x5C80, set_system.eth_mask, false, address_ok, "子网掩码格式错误"},
    {0x5C90, set_system.eth_gw, false, address_ok, "网关地址格式错误"},
    {0x5CE0, set_system.eth_port, false, port_ok, "端口应为1-65535"},
};

// The request of a code with the stored texts it carries (the port only when it is a port).
msg_process_data build_request(uint32_t code, uint32_t quiet) {
    msg_process_data m;
    std::memset(&m, 0, sizeof(m));
    m.key_reg = KEY_REG_NETWORK;
    m.code = code;
    m.quiet = quiet;
    if (code == NET_CMD_WIFI_CONNECT || code == NET_CMD_WIFI_DISCONNECT) {
        copy_field(m.ssid, sizeof(m.ssid), set_system.wifi_ssid, sizeof(set_system.wifi_ssid));
        copy_field(m.password, sizeof(m.password), set_system.wifi_pwd, sizeof(set_system.wifi_pwd));
    } else if (code == NET_CMD_ETH_STATIC) {
        copy_field(m.ip, sizeof(m.ip), set_system.eth_ip, sizeof(set_system.eth_ip));
        copy_field(m.netmask, sizeof(m.netmask), set_system.eth_mask, sizeof(set_system.eth_mask));
        copy_field(m.gateway, sizeof(m.gateway), set_system.eth_gw, sizeof(set_system.eth_gw));
        if (port_ok(field_text(set_system.eth_port, sizeof(set_system.eth_port))))
            copy_field(m.reserved, sizeof(m.reserved), set_system.eth_port, sizeof(set_system.eth_port));
    }
    return m;
}

void send_quiet(uint32_t code) {
    const msg_process_data m = build_request(code, 1);
    if (gUtilMsg != nullptr) gUtilMsg->send_message(&m, sizeof(m));
}

// The stored static address is usable (checked again: the row may come from an older version).
bool stored_static_address_ok() {
    return address_ok(field_text(set_system.eth_ip, sizeof(set_system.eth_ip))) &&
           address_ok(field_text(set_system.eth_mask, sizeof(set_system.eth_mask))) &&
           address_ok(field_text(set_system.eth_gw, sizeof(set_system.eth_gw)));
}

// The Ethernet part of the page: the live address while Ethernet is configured, else the stored one
// that the operator is editing.
void show_ethernet() {
    char ip[16] = {0}, mask[16] = {0}, gw[16] = {0};
    if (gEthManage == nullptr || !gEthManage->get_eth0_info(ip, mask, gw)) {
        std::snprintf(ip, sizeof(ip), "%s", "get ip addr    ");
        std::snprintf(mask, sizeof(mask), "%s", "get netmask    ");
        std::snprintf(gw, sizeof(gw), "%s", "get gateway    ");
    }
    LOG_DEBUG("eth_ip:%s,eth_nm:%s,eth_gw:%s", ip, mask, gw);
    if (set_system.eth_dhcp == 1 || set_system.eth_enable == 1) {
        page_show_gbk(gbk_net_rj45_ip, ip);
        page_show_gbk(gbk_net_rj45_mask, mask);
        page_show_gbk(gbk_net_rj45_gateway, gw);
    } else {
        LOG_INFO("........................Network set mode ........................");
        page_show_gbk(gbk_net_rj45_ip, field_text(set_system.eth_ip, 15));
        page_show_gbk(gbk_net_rj45_mask, field_text(set_system.eth_mask, 15));
        page_show_gbk(gbk_net_rj45_gateway, field_text(set_system.eth_gw, 15));
    }
}

// The Ethernet icons of a mode: 1 static, 2 DHCP, anything else off.
void show_eth_mode(int mode) {
    page_set_icon(icon_net_eth_isok, mode == 1 ? 1 : 0);
    page_set_icon(icon_net_eth_dhcp, mode == 2 ? 1 : 0);
}
int stored_eth_mode() { return set_system.eth_enable == 1 ? 1 : set_system.eth_dhcp == 1 ? 2 : 0; }

// What a network reply changes: the link's icon and stored flag follow the state it reports (Wi-Fi and
// LTE); an Ethernet request that failed keeps the mode that was in force.
struct net_reply {
    uint16_t code;
    const char* text_on;   // pop-up when the state is not 0
    const char* text_off;  // pop-up when it is 0
    dwin_icon** icon;      // the link's icon and flag, or null for Ethernet
    uint8_t* flag;
};

void apply_eth(uint16_t code, uint16_t s) {
    const bool done = code == NET_CMD_ETH_DISABLE ? s == 0 : s != 0;
    if (done) {
        set_system.eth_enable = code == NET_CMD_ETH_STATIC ? 1 : 0;
        set_system.eth_dhcp = code == NET_CMD_ETH_DHCP ? 1 : 0;
    } else {
        LOG_WARN("process_network_set: Ethernet request %u failed, the mode in force stays", code);
    }
    show_eth_mode(stored_eth_mode());
}

const net_reply kNetReplies[] = {
    {NET_CMD_WIFI_CONNECT, "WIFI 连接成功!", "WIFI 连接失败!", &icon_net_wifi_isok, &set_system.wifi_enable},
    {NET_CMD_WIFI_DISCONNECT, "WIFI 断开失败!", "WIFI 断开成功!", &icon_net_wifi_isok, &set_system.wifi_enable},
    {NET_CMD_ETH_STATIC, "设置静态IP成功!", "设置静态IP失败!", nullptr, nullptr},
    {NET_CMD_ETH_DHCP, "设置DHCP成功!", "设置DHCP失败!", nullptr, nullptr},
    {NET_CMD_ETH_DISABLE, "关闭ETH网卡失败!", "关闭ETH网卡成功!", nullptr, nullptr},
    {NET_CMD_LTE_OPEN, "LTE 连接成功!", "LTE 连接失败!", &icon_net_4g_isok, &set_system.lte_enable},
    {NET_CMD_LTE_CLOSE, "LTE 断开失败!", "LTE 断开成功!", &icon_net_4g_isok, &set_system.lte_enable},
};

// The log lines and progress pop-ups of keys 10-16.
struct net_key {
    uint16_t code;
    const char* log;
    const char* progress;
};
const net_key kNetKeys[] = {
    {NET_CMD_WIFI_CONNECT, "System Net net conn\r\n", "连接WIFI:%s 中"},
    {NET_CMD_WIFI_DISCONNECT, "System Net net disconn\r\n", "断开WIFI:%s 中"},
    {NET_CMD_ETH_STATIC, "System Net RJ45 static change\r\n", "设置IP:%s 中"},
    {NET_CMD_ETH_DHCP, "System Net RJ45 dhcp change\r\n", "设置ETH为DHCP中..."},
    {NET_CMD_ETH_DISABLE, "System Net RJ45 RESET\r\n", "ETH关闭中..."},
    {NET_CMD_LTE_OPEN, "System Net 4G change\r\n", "4G连接中..."},
    {NET_CMD_LTE_CLOSE, "System Net 4G change\r\n", "4G断开中..."},
};

}  // namespace

void setting_net_widgets_create() {
    dwin_page* p = page[12];
    gbk_net_wifi_ssid = gDwin->dwin_ui_gbk_create(p, 0x5C00, 32);
    gbk_net_wifi_psswd = gDwin->dwin_ui_gbk_create(p, 0x5C20, 32);
    gbk_net_wifi_mac = gDwin->dwin_ui_gbk_create(p, 0x5C40, 16);
    gbk_net_wifi_ip = gDwin->dwin_ui_gbk_create(p, 0x5C50, 16);
    gbk_net_wifi_state = gDwin->dwin_ui_gbk_create(p, 0x5C60, 16);
    gbk_net_rj45_ip = gDwin->dwin_ui_gbk_create(p, 0x5C70, 16);
    gbk_net_rj45_mask = gDwin->dwin_ui_gbk_create(p, 0x5C80, 16);
    gbk_net_rj45_gateway = gDwin->dwin_ui_gbk_create(p, 0x5C90, 16);
    gbk_net_4g_imei = gDwin->dwin_ui_gbk_create(p, 0x5CA0, 16);
    gbk_net_4g_iccid = gDwin->dwin_ui_gbk_create(p, 0x5CB0, 32);
    gbk_net_4g_state = gDwin->dwin_ui_gbk_create(p, 0x5CD0, 16);
    gbk_net_rj45_port = gDwin->dwin_ui_gbk_create(p, 0x5CE0, 16);
    for (const net_input& in : kNetInputs) gDwin->dwin_ui_gbk_input_create(p, in.addr, gbk_input_net_callback);
    num_net_wifi_signal = gDwin->dwin_ui_num_create(p, 0x5CF0, DWIN_NUM_TYPE_U16);
    num_net_4g_csq = gDwin->dwin_ui_num_create(p, 0x5CF1, DWIN_NUM_TYPE_U16);
    num_net_4g_creg = gDwin->dwin_ui_num_create(p, 0x5CF2, DWIN_NUM_TYPE_U16);
    icon_net_wifi_isok = gDwin->dwin_ui_icon_create(p, 0x5CF3, 1);
    icon_net_eth_isok = gDwin->dwin_ui_icon_create(p, 0x5CF4, 1);
    icon_net_4g_isok = gDwin->dwin_ui_icon_create(p, 0x5CF5, 1);
    icon_net_eth_dhcp = gDwin->dwin_ui_icon_create(p, 0x5CF6, 1);
}

void setting_net_replay() {
    if (set_system.wifi_enable != 0) {
        send_quiet(NET_CMD_WIFI_CONNECT);
        show_row(gbk_net_wifi_state, FONT_SET_NET_WIFI[kWifiHandshakeRow]);
    } else {
        send_quiet(NET_CMD_WIFI_DISCONNECT);
    }
    if (set_system.eth_enable == 1)
        send_quiet(NET_CMD_ETH_STATIC);
    else if (set_system.eth_dhcp == 1)
        send_quiet(NET_CMD_ETH_DHCP);
    else
        send_quiet(NET_CMD_ETH_DISABLE);
    send_quiet(set_system.lte_enable != 0 ? NET_CMD_LTE_OPEN : NET_CMD_LTE_CLOSE);
}

void setting_open_net_page() {
    iface_db_read_system(&set_system);
    page_show_gbk(gbk_net_wifi_ssid, field_text(set_system.wifi_ssid, sizeof(set_system.wifi_ssid)));
    page_show_gbk(gbk_net_wifi_psswd, std::string(strnlen(set_system.wifi_pwd, sizeof(set_system.wifi_pwd)), '*'));
    show_ethernet();
    page_show_gbk(gbk_net_rj45_port, field_text(set_system.eth_port, 15));
    page_jump(12);
}

void setting_net_request(unsigned int key) {
    const net_key* k = nullptr;
    for (const net_key& n : kNetKeys)
        if (n.code == key) k = &n;
    if (k == nullptr) return;
    LOG_INFO("%s", k->log);
    if (key == NET_CMD_ETH_STATIC && !stored_static_address_ok()) {
        windows_popup_info_print("IP地址格式错误");
        return;
    }
    msg_proc = build_request(key, 0);
    if (ui_task_send_message(&msg_proc, sizeof(msg_proc)) == 0) {
        windows_popup_info_print("正在处理上次任务! 请稍后在试...");
        return;
    }
    const std::string ssid = field_text(set_system.wifi_ssid, sizeof(set_system.wifi_ssid));
    switch (key) {
    case NET_CMD_WIFI_CONNECT:
        show_row(gbk_net_wifi_state, FONT_SET_NET_WIFI[kWifiHandshakeRow]);
        windows_popup_info_print(k->progress, ssid.c_str());
        break;
    case NET_CMD_WIFI_DISCONNECT:
        windows_popup_info_print(k->progress, ssid.c_str());
        break;
    case NET_CMD_ETH_STATIC:
        windows_popup_info_print(k->progress, msg_proc.ip);
        break;
    default:
        windows_popup_info_print("%s", k->progress);
        break;
    }
    std::memset(msg_proc.password, 0, sizeof(msg_proc.password));
}

void gbk_input_net_callback(unsigned int addr, char* text, unsigned char len) {
    const net_input* in = nullptr;
    for (const net_input& n : kNetInputs)
        if (n.addr == addr) in = &n;
    if (in == nullptr) {
        const std::string entered(text != nullptr ? text : "", text != nullptr ? strnlen(text, len) : 0);
        LOG_INFO("gbk_input_net len:%d data:%s from:0x%04X\r\n", len, entered.c_str(), addr);
        setting_console(false, "input val ERROR...");
        return;
    }
    char value[32];
    const size_t n = dwin_gbk_input_copy(value, sizeof(value), text, len);
    // A pass phrase is never cut: a shorter one would be another pass phrase.
    const bool fits = !(in->field == set_system.wifi_pwd && n < len);
    if (!fits || (in->ok != nullptr && !in->ok(std::string(value, n)))) {
        LOG_WARN("gbk_input_net len:%d from:0x%04X refused", len, addr);
        windows_popup_info_print("%s", in->refused);
        std::memset(value, 0, sizeof(value));
        return;
    }
    if (in->secret)
        LOG_INFO("gbk_input_net len:%d from:0x%04X\r\n", len, addr);
    else
        LOG_INFO("gbk_input_net len:%d data:%s from:0x%04X\r\n", len, value, addr);
    std::memset(in->field, 0, 32);
    std::memcpy(in->field, value, n);
    std::memset(value, 0, sizeof(value));
    set_system_print(&set_system);
    iface_db_update_system(&set_system);
    setting_console(true, "... save success ...");
}

void process_network_set(const iface_process& reply) {
    LOG_INFO("process_network_set key_reg:0x%02x,key_val:0x%02x,key_state:%d", reply.key_reg, reply.key_val,
             reply.key_state);
    for (const net_reply& r : kNetReplies) {
        if (r.code != reply.key_val) continue;
        const uint16_t s = reply.key_state;
        if (r.flag == nullptr) {
            apply_eth(r.code, s);
        } else {
            page_set_icon(*r.icon, s);
            *r.flag = static_cast<uint8_t>(s);
        }
        iface_db_update_system(&set_system);
        if (r.code == NET_CMD_ETH_DHCP) set_system_print(&set_system);
        if (reply.data_id != 1) windows_popup_info(s != 0 ? r.text_on : r.text_off);
        return;
    }
}

void display_page_set_network(bool from_tick, const iface_tick* tick) {
    show_ethernet();
    if (!from_tick || tick == nullptr) return;
    page_show_gbk(gbk_net_wifi_mac, field_text(tick->wifi_mac, sizeof(tick->wifi_mac)));
    page_set_num(num_net_wifi_signal, tick->wifi_signal);
    page_show_gbk(gbk_net_wifi_ip, field_text(tick->wifi_ip, sizeof(tick->wifi_ip)));
    show_row(gbk_net_wifi_state, page_text_row(FONT_SET_NET_WIFI, tick->wifi_state));
    page_show_gbk(gbk_net_4g_imei, field_text(tick->lte_imei, sizeof(tick->lte_imei)));
    page_show_gbk(gbk_net_4g_iccid, field_text(tick->lte_iccid, sizeof(tick->lte_iccid)));
    page_set_num(num_net_4g_csq, tick->lte_signal);
    const int16_t reg = static_cast<int16_t>(tick->lte_reg_status);
    page_set_num(num_net_4g_creg, static_cast<uint16_t>(reg));
    show_row(gbk_net_4g_state, page_text_row(FONT_SET_NET_4G, reg));
}
