// Wi-Fi link manager over the wpa_supplicant control interface.
#pragma once
#include <mutex>
#include <string>

struct WifiConnectionInfo {
    bool connected = false;
    std::string ip;
    int signal = 0;
    std::string mac;
    int state = 0;  // 0 disconnected, 1 scanning, 2 authenticating, 3 associating, 4 associated, 6 handshake, 7 completed
};

class WifiManage {
public:
    WifiManage();
    void startMonitoring();
    WifiConnectionInfo getConnectionInfo();
    bool manualConnect(const std::string& ssid, const std::string& password, int timeout_s);
    void manualDisconnect();

private:
    std::mutex mutex_;
    WifiConnectionInfo info_;
};
extern WifiManage* gWifiManage;
