// The simulated network peers of a station (its "network.json"): the access points that the simulated
// wpa_supplicant can join, the AT modem behind a pseudo-terminal and the wired port. Every key is optional.
//
//   {"wifi": {"access_points": [{"ssid": "plant-floor", "psk": "...", "rssi": -60}],
//             "mac": "02:00:00:4e:57:01", "lease": "192.168.50.23"},
//    "modem": {"variant": "registered", "csq": 20, "imei": "869876543210123", "iccid": "8986..."},
//    "eth": {"cable": true, "lease": "192.168.1.100"}}
//
// The access points' pass phrases are the simulated access points' own, not the controller's.
#pragma once
#include <string>
#include <vector>

struct SimAccessPoint {
    std::string ssid;
    std::string psk;
    int rssi = -60;
    bool present = true;
};

struct SimWifiConfig {
    std::vector<SimAccessPoint> access_points;
    std::string mac = "02:00:00:4e:57:01";
    std::string lease = "192.168.50.23";
    std::string netmask = "255.255.255.0";
    std::string gateway = "192.168.50.1";
};

struct SimModemConfig {
    // "registered", "roaming", "not-registered", "no-sim" (AT+QCCID answers SIM not inserted) or
    // "silent" (the modem answers nothing).
    std::string variant = "registered";
    int csq = 20;
    std::string imei = "869876543210123";
    std::string iccid = "89860012345678901234";
    std::string revision = "EC800MSIMR01A01";
    std::string lease = "10.64.0.2";
    // What stands between the comma of "+CGREG: 0," and the status (firmwares differ: "" or " ").
    std::string cgreg_spacing;
};

struct SimEthConfig {
    bool cable = true;
    std::string lease = "192.168.1.100";
    std::string netmask = "255.255.255.0";
    std::string gateway = "192.168.1.1";
};

struct SimNetConfig {
    SimWifiConfig wifi;
    SimModemConfig modem;
    SimEthConfig eth;
};

// Reads the file; false with a message when it is unreadable or a value has the wrong type.
bool load_sim_net_config(const std::string& path, SimNetConfig& out, std::string& error);
bool modem_variant_known(const std::string& variant);
