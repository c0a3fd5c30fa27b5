// Ethernet link manager: writes the network configuration of "eth0" from its static or DHCP template,
// restarts the board's network service, switches the interface up or down and reads its address back.
#pragma once
#include <string>

#include "services/NetTiming.h"

class EthManage {
public:
    EthManage();
    bool eth_set_static_mode(const char* ip, const char* mask, const char* gateway);
    bool eth_set_dhcp_mode();
    // "ifconfig eth0 down" / "ifconfig eth0 up": true when it ran and ended with status 0.
    bool disableNetwork();
    bool enableNetwork();
    // The current address, netmask and default gateway of "eth0" as dotted quads (16-byte buffers).
    bool get_eth0_info(char* ip, char* mask, char* gateway);

    // The address test: exactly four dot-separated fields of one to three decimal digits, each 0-255.
    static bool isValidIP(const std::string& text);
    static bool isValidMask(const std::string& text) { return isValidIP(text); }
    static bool isValidGateway(const std::string& text) { return isValidIP(text); }

    // The messages of one mode's application steps.
    struct ApplyTexts {
        const char* other_fail;
        const char* enable_fail;
        const char* first_up;
        const char* change_success;
        const char* change_fail;
    };

private:
    bool eth_static_config(const std::string& ip, const std::string& mask, const std::string& gateway);
    bool eth_dhcp_config();
    bool restartNetwork();
    // The steps both modes share once their configuration file is written.
    bool apply(bool written, const ApplyTexts& texts);
    // Runs "ifconfig eth0 <state>" and prints `done` or `failed`.
    bool ifconfig(const char* state, const char* done, const char* failed);
    bool write_target(const std::string& text, const char* success);

    const std::string static_template;
    const std::string dhcp_template;
    const std::string target_dir;
    std::string root_;
    NetTiming timing_;
    // Only the first application after start (the stored setting replayed at start-up) skips the restart.
    bool first_apply_ = true;
};
extern EthManage* gEthManage;
