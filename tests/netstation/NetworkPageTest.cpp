// The network page's requests through the process thread switch each link of a station with the
// simulated peers, and the status tick shows it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "NetStation.h"
#include "services/EthManage.h"
#include "services/WifiCredentials.h"
#include "services/WifiManage.h"

namespace {

bool log_has(const std::string& part) { return NetStation::get().log().logged(part); }

bool any_call_has(const std::string& part) {
    for (const auto& c : NetStation::get().calls())
        if (c.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST(NetworkPage, RequestsSwitchEachLinkAndTheTickShowsIt) {
    NetStation& s = NetStation::get();
    iface_tick t;
    ASSERT_TRUE(s.wait_tick([](const iface_tick& k) { return k.eth_carrier == 1; }, t));
    EXPECT_EQ(t.wifi_level, 0);
    EXPECT_EQ(t.lte_level, 0);

    // Wi-Fi on: three bars for 57 %, the address and the MAC address without colons.
    iface_process r;
    ASSERT_TRUE(s.request(NetStation::wifi_connect("plant-floor", "Tr0ub4dor&3"), r));
    EXPECT_EQ(r.key_reg, KEY_REG_NETWORK);
    EXPECT_EQ(r.key_val, NET_CMD_WIFI_CONNECT);
    EXPECT_EQ(r.key_state, 1);
    EXPECT_TRUE(log_has("...... WIFI Connect Success......"));
    ASSERT_TRUE(s.wait_tick([](const iface_tick& k) { return k.wifi_level == 3 && k.wifi_state == 7; }, t));
    EXPECT_STREQ(t.wifi_ip, "192.168.50.23");
    EXPECT_STREQ(t.wifi_mac, "0200004e5701");
    EXPECT_EQ(t.wifi_signal, 57);

    // LTE on: 64 % and registered give four bars; the modem's identity is shown.
    ASSERT_TRUE(s.request(NetStation::simple(NET_CMD_LTE_OPEN), r));
    EXPECT_EQ(r.key_state, 1);
    ASSERT_TRUE(s.wait_tick([](const iface_tick& k) { return k.lte_level == 4 && k.lte_iccid[0] != 0; }, t));
    EXPECT_STREQ(t.lte_imei, "869876543210123");
    EXPECT_STREQ(t.lte_iccid, "89860012345678901234");
    EXPECT_EQ(t.lte_reg_status, 1);
    EXPECT_EQ(t.lte_signal, 64);

    // Ethernet off, then static, then DHCP: the carrier follows, the address reads back.
    ASSERT_TRUE(s.request(NetStation::simple(NET_CMD_ETH_DISABLE), r));
    EXPECT_EQ(r.key_state, 0);
    EXPECT_EQ(r.eth_state, 0);
    ASSERT_TRUE(s.wait_tick([](const iface_tick& k) { return k.eth_carrier == 0; }, t));
    ASSERT_TRUE(s.request(NetStation::eth_static("192.168.1.20", "255.255.255.0", "192.168.1.254"), r));
    EXPECT_EQ(r.key_state, 1);
    EXPECT_EQ(r.eth_state, 1);
    ASSERT_TRUE(s.wait_tick([](const iface_tick& k) { return k.eth_carrier == 1; }, t));
    char ip[16], mask[16], gw[16];
    ASSERT_TRUE(gEthManage->get_eth0_info(ip, mask, gw));
    EXPECT_STREQ(ip, "192.168.1.20");
    EXPECT_STREQ(gw, "192.168.1.254");
    ASSERT_TRUE(s.request(NetStation::simple(NET_CMD_ETH_DHCP), r));
    EXPECT_EQ(r.key_state, 1);
    ASSERT_TRUE(gEthManage->get_eth0_info(ip, mask, gw));
    EXPECT_STREQ(ip, "192.168.1.100");

    // Wi-Fi off: no bars left. LTE off: the modem's last signal, status and registration stay shown.
    ASSERT_TRUE(s.request(NetStation::simple(NET_CMD_WIFI_DISCONNECT), r));
    EXPECT_EQ(r.key_state, 0);
    ASSERT_TRUE(s.wait_tick([](const iface_tick& k) { return k.wifi_level == 0 && k.wifi_ip[0] == 0; }, t));
    EXPECT_EQ(t.wifi_state, 0);
    ASSERT_TRUE(s.request(NetStation::simple(NET_CMD_LTE_CLOSE), r));
    EXPECT_EQ(r.key_state, 0);
    ASSERT_TRUE(s.wait_tick([](const iface_tick&) { return true; }, t));  // a tick after the switch-off
    EXPECT_STREQ(t.lte_imei, "869876543210123");
    EXPECT_EQ(t.lte_level, 4);
    EXPECT_EQ(t.lte_reg_status, 1);
    EXPECT_EQ(t.lte_signal, 64);

    // The programs ran from their fixed argument vectors, each through the board root.
    for (const char* c : {"udhcpc -i wlan0 -q -n", "ifconfig eth0 down", "ifconfig eth0 up", "S40network restart",
                          "udhcpc -i usb0 -q -n", "ifconfig usb0 down", "ip link set wlan0 down"})
        EXPECT_TRUE(any_call_has(c)) << c;
    // The SSID is logged; the pass phrase never is.
    EXPECT_FALSE(log_has("Tr0ub4dor"));
    EXPECT_FALSE(s.out().has("Tr0ub4dor"));
    EXPECT_TRUE(log_has("WIFI Connect SSID:plant-floor"));
}

TEST(NetworkPage, HostileTextsReachNoProgramAndNoPassPhraseReachesALogLine) {
    NetStation& s = NetStation::get();
    // The programs and supplicant commands an earlier test of the process ran are not this test's.
    const size_t commands_before = s.net().wifi().commands().size();
    const size_t calls_before = s.calls().size();
    auto commands_since = [&] {
        const auto all = s.net().wifi().commands();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(commands_before), all.end());
    };
    auto calls_since = [&] {
        const auto all = s.calls();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(calls_before), all.end());
    };
    iface_process r;
    struct Case {
        std::string ssid, psk;
    } refused[] = {
        // A control character would forge a line of the log or of the supplicant's saved configuration;
        // an empty name is the manager's own refusal.
        {"plant-floor", "pass$(reboot)\nphrase"}, {"lab\nwpa_state=COMPLETED", "Tr0ub4dor&3"},
        {"plant-floor", "pass\x01phrase"},      {"", "Tr0ub4dor&3"},
    };
    for (const Case& k : refused) {
        ASSERT_TRUE(s.request(NetStation::wifi_connect(k.ssid, k.psk), r));
        EXPECT_EQ(r.key_state, 0) << k.ssid;
    }
    EXPECT_TRUE(commands_since().empty());
    EXPECT_TRUE(calls_since().empty());

    // Quotes, apostrophes, backslashes, shell syntax, other encodings and lengths the supplicant refuses
    // are texts like any other: the name travels hex-encoded and the pass phrase quoted to the
    // supplicant and nowhere else (no access point takes them: not connected).
    const Case passed[] = {
        {"plant-floor", "x\"; reboot; \"x"}, {"lab\"$(reboot)", "Tr0ub4dor&3"}, {"lab\\x'", "Tr0ub4dor&3"},
        {"plant-floor", "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8"}, {"plant-floor", "short"},
        {"$(reboot)\xff\xfe`id`", std::string(40, 'Q')},  // the pass phrase cut to the field's 31 characters
    };
    for (const Case& k : passed) {
        ASSERT_TRUE(s.request(NetStation::wifi_connect(k.ssid, k.psk), r));
        EXPECT_EQ(r.key_state, 0) << k.ssid;
        EXPECT_EQ(s.net().wifi().configured_ssid(), k.ssid);
        bool hex_sent = false;
        for (const auto& c : commands_since()) hex_sent = hex_sent || c == "SET_NETWORK 0 ssid " + wifi_ssid_hex(k.ssid);
        EXPECT_TRUE(hex_sent) << k.ssid;
    }

    const char* addresses[] = {"192.168.1.1;reboot", "$(reboot)", "1.2.3.4\n", "1.2.3.4 #gw#", "1.2.3.256"};
    for (const char* a : addresses) {
        ASSERT_TRUE(s.request(NetStation::eth_static(a, "255.255.255.0", "192.168.1.1"), r));
        EXPECT_EQ(r.key_state, 0) << a;
        ASSERT_TRUE(s.request(NetStation::eth_static("192.168.1.20", "255.255.255.0", a), r));
        EXPECT_EQ(r.key_state, 0) << a;
    }
    // Only the programs of the connect attempts ran, with their fixed arguments: the DHCP client, after
    // the link was brought up where an earlier test of the process had taken it down.
    for (const auto& c : calls_since()) EXPECT_TRUE(c == "udhcpc -i wlan0 -q -n" || c == "ip link set wlan0 up") << c;
    // The SSIDs are logged as they came; no part of a pass phrase reaches the log or the output.
    EXPECT_TRUE(log_has("WIFI Connect SSID:lab\"$(reboot)"));
    for (const char* part : {"\"; reboot; \"", "pass$(reboot)", "QQQQ", "Tr0ub4dor", "\xff\xfe\xfd"}) {
        EXPECT_FALSE(log_has(part)) << part;
        EXPECT_FALSE(s.out().has(part)) << part;
    }
}
