#include "services/WifiManage.h"

WifiManage* gWifiManage = nullptr;

WifiManage::WifiManage() {}

void WifiManage::startMonitoring() {}

WifiConnectionInfo WifiManage::getConnectionInfo() {
    std::lock_guard<std::mutex> lock(mutex_);
    return info_;
}

bool WifiManage::manualConnect(const std::string&, const std::string&, int) { return false; }

void WifiManage::manualDisconnect() {}
