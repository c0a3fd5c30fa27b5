// The Wi-Fi manager against the simulated wpa_supplicant and the board's stand-in DHCP client.
#include "NetFixture.h"

#include <chrono>
#include <thread>

#include "services/WifiCredentials.h"
#include "services/WifiManage.h"
#include "support/Process.h"

namespace {

const char* const kSsid = "plant-floor";
const char* const kPsk = "Tr0ub4dor&3";

class Wifi : public NetBoard {
protected:
    bool connected(const WifiManage& w) { return w.getConnectionInfo().connected; }
};

}  // namespace

TEST(WifiReplies, ValuesAreTakenOnlyFromTheStartOfALine) {
    struct Case {
        const char* reply;
        const char* key;
        const char* value;
    } cases[] = {
        {"wpa_state=COMPLETED\nip_address=192.168.50.23\n", "ip_address", "192.168.50.23"},
        {"wpa_state=COMPLETED\nip_address=192.168.50.23", "ip_address", "192.168.50.23"},
        {"ssid=ip_address=6.6.6.6\nwpa_state=SCANNING\n", "ip_address", ""},
        {"ssid=x wpa_state=COMPLETED\nwpa_state=SCANNING\n", "wpa_state", "SCANNING"},
        {"wpa_statex=COMPLETED\n", "wpa_state", ""},
        {"wpa_state\nwpa_state=ASSOCIATING\n", "wpa_state", "ASSOCIATING"},
        {"RSSI=-60\nLINKSPEED=72\n", "RSSI", "-60"},
        {"", "wpa_state", ""},
    };
    for (const Case& k : cases) EXPECT_EQ(WifiManage::extractValue(k.reply, k.key), k.value) << k.reply;
}

TEST(WifiReplies, StateCodesAndSignalPercent) {
    const std::pair<const char*, int> states[] = {{"DISCONNECTED", 0}, {"SCANNING", 1},      {"AUTHENTICATING", 2},
                                                  {"ASSOCIATING", 3},  {"ASSOCIATED", 4},    {"4WAY_HANDSHAKE", 6},
                                                  {"GROUP_HANDSHAKE", 6}, {"COMPLETED", 7}, {"INACTIVE", 0},
                                                  {"", 0}};
    for (const auto& s : states) EXPECT_EQ(WifiManage::getWifiStatus(s.first), s.second) << s.first;
    const std::pair<int, int> rssi[] = {{-20, 100}, {-30, 100}, {-31, 98}, {-60, 57},
                                        {-65, 50},  {-99, 1},   {-100, 0}, {-127, 0}};
    for (const auto& r : rssi) EXPECT_EQ(WifiManage::rssi_percent(r.first), r.second) << r.first;
}

TEST_F(Wifi, ConnectsWithTheCommandsInOrderAndReportsTheLink) {
    ASSERT_TRUE(start_peers(config_with_access_point(kSsid, kPsk, -60)));
    WifiManage wifi;
    ASSERT_TRUE(wifi.manualConnect(kSsid, kPsk, 30));
    WifiConnectionInfo info = wifi.getConnectionInfo();
    EXPECT_TRUE(info.connected);
    EXPECT_EQ(info.ip_address, "192.168.50.23");
    const std::vector<std::string> expected = {"RECONNECT",
                                               "REMOVE_NETWORK all",
                                               "ADD_NETWORK",
                                               "SET_NETWORK 0 ssid " + wifi_ssid_hex(kSsid),
                                               "SET_NETWORK 0 psk [hidden]",
                                               "ENABLE_NETWORK 0",
                                               "SAVE_CONFIG",
                                               "STATUS"};
    EXPECT_EQ(net().wifi().commands(), expected);
    EXPECT_EQ(net().wifi().configured_ssid(), kSsid);
    EXPECT_TRUE(called("udhcpc -i wlan0 -q -n"));

    // The monitor refreshes the state, the MAC address and the signal.
    wifi.startMonitoring();
    ASSERT_TRUE(wait_until(15000, [&] { return wifi.getConnectionInfo().signal_percent == 57; }));
    info = wifi.getConnectionInfo();
    EXPECT_EQ(info.wpa_state, 7);
    EXPECT_EQ(info.mac_address, "02:00:00:4e:57:01");
    net().wifi().set_rssi(kSsid, -30);
    EXPECT_TRUE(wait_until(15000, [&] { return wifi.getConnectionInfo().signal_percent == 100; }));
    // Neither the SSID nor the pass phrase is ever printed.
    EXPECT_FALSE(out().has(kSsid));
    EXPECT_FALSE(out().has(kPsk));
    EXPECT_TRUE(out().has("Successfully obtained IP address."));
}

// Quotes, apostrophes and backslashes belong to a network's name and pass phrase: the name reaches the
// supplicant hex-encoded, the pass phrase between quotes, and the link comes up. A control character is
// refused before anything is sent (it would forge a line of the log or of the saved configuration),
// attempt after attempt until the time-out.
TEST_F(Wifi, QuotesApostrophesAndBackslashesJoinTheNetwork) {
    const std::string ssid = "Bob's \"lab\" \\2", psk = "it's \"quoted\" \\ too";
    ASSERT_TRUE(start_peers(config_with_access_point(ssid, psk)));
    WifiManage wifi;
    ASSERT_TRUE(wifi.manualConnect(ssid, psk, 30));
    EXPECT_TRUE(connected(wifi));
    EXPECT_EQ(net().wifi().configured_ssid(), ssid);
    EXPECT_EQ(net().wifi().state(), "COMPLETED");
    EXPECT_FALSE(out().has(psk));

    net().wifi().clear_commands();
    EXPECT_FALSE(wifi.manualConnect(ssid, "line\nfeed-phrase", 30));
    EXPECT_TRUE(net().wifi().commands().empty());
    EXPECT_GE(out().count("SSID or password holds a control character. Cannot connect."), 2u);
    EXPECT_FALSE(wifi.manualConnect("line\nfeed", psk, 30));
    EXPECT_TRUE(net().wifi().commands().empty());
}

TEST_F(Wifi, WrongPassPhraseRetriesUntilTheTimeOut) {
    ASSERT_TRUE(start_peers(config_with_access_point(kSsid, kPsk)));
    WifiManage wifi;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wifi.manualConnect(kSsid, "not-the-pass-phrase", 90));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_GE(ms.count(), 1800);  // a 90-s time-out at a 100-ms period
    EXPECT_LT(ms.count(), 8000);
    EXPECT_FALSE(connected(wifi));
    EXPECT_GE(out().count("Failed to obtain IP address."), 2u);
    EXPECT_NE(net().wifi().state(), "COMPLETED");
    // A time-out of 0 makes no attempt.
    net().wifi().clear_commands();
    EXPECT_FALSE(wifi.manualConnect(kSsid, kPsk, 0));
    EXPECT_TRUE(net().wifi().commands().empty());
}

TEST_F(Wifi, LostAccessPointIsRejoinedByTheMonitor) {
    ASSERT_TRUE(start_peers(config_with_access_point(kSsid, kPsk)));
    WifiManage wifi;
    ASSERT_TRUE(wifi.manualConnect(kSsid, kPsk, 30));
    wifi.startMonitoring();
    // A short outage: the supplicant drops the link and waits for a command; the monitor reconnects.
    net().wifi().set_present(kSsid, false);
    ASSERT_TRUE(wait_until(15000, [&] { return net().wifi().state() != "COMPLETED"; }));
    net().wifi().set_present(kSsid, true);
    ASSERT_TRUE(wait_until(15000, [&] { return out().has("Reconnected to the Wi-Fi network."); }));
    EXPECT_TRUE(out().has("Router might be offline. Trying to reconnect..."));
    EXPECT_TRUE(wait_until(15000, [&] { return wifi.getConnectionInfo().wpa_state == 7 && connected(wifi); }));
    // A long one: attempts fail until the access point is back, then the link and its address return.
    net().wifi().set_present(kSsid, false);
    ASSERT_TRUE(wait_until(15000, [&] { return out().has("Reconnection failed. Will try again later."); }));
    EXPECT_FALSE(connected(wifi));
    net().wifi().set_present(kSsid, true);
    EXPECT_TRUE(wait_until(15000, [&] {
        const WifiConnectionInfo i = wifi.getConnectionInfo();
        return i.wpa_state == 7 && i.connected && i.ip_address == "192.168.50.23";
    }));
}

TEST_F(Wifi, DisconnectEndsMonitoringAndTheLinkComesBackOnTheNextConnect) {
    ASSERT_TRUE(start_peers(config_with_access_point(kSsid, kPsk)));
    WifiManage wifi;
    ASSERT_TRUE(wifi.manualConnect(kSsid, kPsk, 30));
    wifi.startMonitoring();
    wifi.manualDisconnect();
    const WifiConnectionInfo info = wifi.getConnectionInfo();
    EXPECT_FALSE(info.connected);
    EXPECT_TRUE(info.ip_address.empty());
    EXPECT_EQ(info.wpa_state, 0);
    EXPECT_TRUE(called("ip link set wlan0 down"));
    EXPECT_EQ(board_file("/sys/class/net/wlan0/operstate"), "down\n");
    // While auto_reconnect is off the monitor sends nothing.
    net().wifi().clear_commands();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(net().wifi().commands().empty());
    // Connecting again raises the interface that the disconnect took down.
    ASSERT_TRUE(wifi.manualConnect(kSsid, kPsk, 30));
    EXPECT_TRUE(called("ip link set wlan0 up"));
    EXPECT_TRUE(connected(wifi));
}

TEST_F(Wifi, DisconnectDuringReconnectAttemptsIsNotUndone) {
    ASSERT_TRUE(start_peers(config_with_access_point(kSsid, kPsk)));
    WifiManage wifi;
    ASSERT_TRUE(wifi.manualConnect(kSsid, kPsk, 30));
    wifi.startMonitoring();
    // The access point goes away: the monitor reconnects over and over; a disconnect lands among the
    // attempts, and the access point returns right after it.
    net().wifi().set_present(kSsid, false);
    ASSERT_TRUE(wait_until(15000, [&] { return out().has("Router might be offline."); }));
    for (int round = 0; round < 3; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(35 * round));
        wifi.manualDisconnect();
    }
    net().wifi().set_present(kSsid, true);
    net().wifi().clear_commands();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(net().wifi().commands().empty());
    EXPECT_FALSE(connected(wifi));
    EXPECT_NE(net().wifi().state(), "COMPLETED");
}

TEST_F(Wifi, ForgedAndOversizeRepliesNeverFakeALink) {
    ASSERT_TRUE(start_peers(config_with_access_point(kSsid, kPsk)));
    // A field whose value spells the state and an address sits in every status reply.
    net().wifi().set_status_extra("bssid_note=x\nnote=wpa_state=COMPLETED ip_address=6.6.6.6\n");
    WifiManage wifi;
    EXPECT_FALSE(wifi.manualConnect(kSsid, "not-the-pass-phrase", 1));
    EXPECT_FALSE(connected(wifi));
    EXPECT_TRUE(wifi.getConnectionInfo().ip_address.empty());
    // A status reply longer than 4 KB counts as a failed request.
    net().wifi().set_status_extra(std::string(5000, 'z') + "\n");
    EXPECT_FALSE(wifi.manualConnect(kSsid, kPsk, 1));
    EXPECT_TRUE(out().has("Failed to obtain IP address."));
    net().wifi().set_status_extra("");
    EXPECT_TRUE(wifi.manualConnect(kSsid, kPsk, 30));
}

TEST_F(Wifi, WithoutAControlSocketEveryRequestFails) {
    WifiManage wifi;
    EXPECT_TRUE(out().has("Failed to connect to wpa_supplicant control interface."));
    EXPECT_FALSE(wifi.manualConnect(kSsid, kPsk, 1));
    EXPECT_TRUE(out().has("Failed to send command: RECONNECT"));
    EXPECT_TRUE(out().has("Failed to send command: SET_NETWORK 0 psk\n"));
    EXPECT_FALSE(out().has(kPsk));
    EXPECT_TRUE(out().has("Failed to send command: SET_NETWORK 0 ssid " + wifi_ssid_hex(kSsid)))
        << "only the pass phrase is left out";
    wifi.manualDisconnect();
    EXPECT_FALSE(connected(wifi));
}
