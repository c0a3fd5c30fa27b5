// Wi-Fi link manager: joins "wlan0" to an access point through the wpa_supplicant control interface,
// obtains an address with the DHCP client, keeps the link up by reconnecting with the stored
// credentials, and keeps the connection record the status tick shows.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "services/DhcpClient.h"
#include "services/NetTiming.h"

struct wpa_ctrl;

struct WifiConnectionInfo {
    bool connected = false;
    std::string ip_address;
    int signal_percent = 0;
    std::string mac_address;  // with colons, as wpa_supplicant reports it
    int wpa_state = 0;  // 0 disconnected, 1 scanning, 2 authenticating, 3 associating, 4 associated, 6 handshake, 7 completed
};

class WifiManage {
public:
    // Opens the control socket "/var/run/wpa_supplicant/wlan0" (under the board root); every request
    // fails when that is not possible.
    WifiManage();
    ~WifiManage();
    WifiManage(const WifiManage&) = delete;
    WifiManage& operator=(const WifiManage&) = delete;

    // Starts the monitor: every period it checks the link and reconnects while auto_reconnect is set.
    void startMonitoring();
    // Stores the credentials and tries to connect every period until the time-out; true when a
    // connection with an address was made.
    bool manualConnect(const std::string& ssid, const std::string& password, int timeout_s);
    // Leaves the network and takes "wlan0" down; the monitor no longer reconnects.
    void manualDisconnect();
    WifiConnectionInfo getConnectionInfo() const;

    // The value of "key=" at the start of a line of a reply ("" when there is none).
    static std::string extractValue(const std::string& reply, const std::string& key);
    // The state code of a "wpa_state" text.
    static int getWifiStatus(const std::string& state);
    // Signal percent of an RSSI in dBm.
    static int rssi_percent(int rssi);

private:
    bool connectToWifi(const std::string& ssid, const std::string& psk);
    bool isConnected();
    // Sends a command; reads the signal, and for "STATUS" the address, MAC address and state, from its reply.
    void sendCommand(const std::string& command);
    // One request on the control connection; false when it failed or its reply did not fit.
    bool request(const std::string& command, std::string& reply);
    void killWlan0Processes();
    void checkConnectionStatus();
    bool set_link(const char* state);
    void update_signal(const std::string& reply);
    // Sleeps one period; false when the manager is being destroyed.
    bool sleep_period(int ms);

    std::string root_;
    NetTiming timing_;
    wpa_ctrl* ctrl_ = nullptr;
    WifiConnectionInfo info_;
    bool auto_reconnect_ = false;
    std::string ssid_;
    std::string psk_;
    bool link_down_ = false;  // this manager took "wlan0" down

    mutable std::mutex mutex_;   // info_, auto_reconnect_, ssid_, psk_: held only for a copy or an update
    std::mutex ctrl_mutex_;      // one request at a time on the control connection
    std::mutex sequence_mutex_;  // a connect or disconnect sequence is never interleaved with another
    DhcpClient dhcp_;

    std::thread monitor_;
    std::mutex stop_mutex_;
    std::condition_variable stop_cond_;
    bool stopping_ = false;
};
extern WifiManage* gWifiManage;
