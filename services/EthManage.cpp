/*
 * Configures eth0 by filling a template, writing the result as the interfaces file and bringing
 * the link up, and reads the live address, mask and gateway back. Both mode setters build their
 * file first and hand the outcome to apply(), which enables the interface and then restarts the
 * network service unless this is the first application. Calls block while the child programs run,
 * up to their limits. The object has no lock, and first_apply_ is changed by apply() and
 * disableNetwork(), so callers must not overlap those.
 */
#include "services/EthManage.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ground/BoardPath.h"
#include "ground/ChildProcess.h"
#include "services/NetPrint.h"

EthManage* gEthManage = nullptr;

namespace {

const EthManage::ApplyTexts kStaticTexts = {
    "...... ETH IP Modify  Other Fail......", "...... ETH IP Enable Fail......", "...... ETH IP First up ......",
    "...... ETH IP Change Success......", "...... ETH IP Change Fail......"};
const EthManage::ApplyTexts kDhcpTexts = {
    "...... ETH IP DHCP Modify  Other Fail......", "...... ETH IP DHCP Enable Fail......",
    "...... ETH IP DHCP First up ......", "...... ETH IP DHCP Change Success......",
    "...... ETH IP DHCP Change Fail......"};

// An empty file counts as read: inserting an empty buffer only sets a fail bit on ss, and text
// becomes empty.
bool read_whole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the marker is
    // not replaced again. The marker must not be empty, or the loop would find a match at each
    // position and never end.
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

void copy16(char* out, const std::string& text) { std::snprintf(out, 16, "%s", text.c_str()); }

// The IPv4 address and netmask of an interface. On the board they come from the kernel's interface
// requests; under a board root from the stand-in file "/run/netif/<name>" ("inet A" and "netmask M"
// lines) that the station's interface scripts write.
bool interface_address(const std::string& root, const char* name, std::string& ip, std::string& mask) {
    if (!root.empty()) {
        std::ifstream in(board_path_in(root, std::string("/run/netif/") + name));
        if (!in) {
            net_print(std::string("获取IP地址失败: ") + std::strerror(EADDRNOTAVAIL));
            return false;
        }
        std::string key, value;
        // Reads word pairs whatever the line breaks; other keys are skipped, and a repeated key
        // leaves its last value.
        while (in >> key >> value) {
            if (key == "inet") ip = value;
            if (key == "netmask") mask = value;
        }
        if (ip.empty()) net_print(std::string("获取IP地址失败: ") + std::strerror(EADDRNOTAVAIL));
        if (!ip.empty() && mask.empty()) net_print(std::string("获取子网掩码失败: ") + std::strerror(EADDRNOTAVAIL));
        return !ip.empty() && !mask.empty();
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        net_print(std::string("socket创建失败: ") + std::strerror(errno));
        return false;
    }
    struct ifreq req;
    std::memset(&req, 0, sizeof(req));
    std::snprintf(req.ifr_name, IFNAMSIZ, "%s", name);
    req.ifr_addr.sa_family = AF_INET;
    char text[INET_ADDRSTRLEN] = {0};
    if (ioctl(fd, SIOCGIFADDR, &req) < 0) {
        net_print(std::string("获取IP地址失败: ") + std::strerror(errno));
        close(fd);
        return false;
    }
    struct sockaddr_in addr;
    std::memcpy(&addr, &req.ifr_addr, sizeof(addr));
    // ifr_addr and ifr_netmask share a union in ifreq, so the address is turned into text before
    // the second request overwrites it.
    ip = inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text)) ? text : "";
    if (ioctl(fd, SIOCGIFNETMASK, &req) < 0) {
        net_print(std::string("获取子网掩码失败: ") + std::strerror(errno));
        close(fd);
        return false;
    }
    std::memcpy(&addr, &req.ifr_netmask, sizeof(addr));
    mask = inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text)) ? text : "";
    close(fd);
    return true;
}

}  // namespace

EthManage::EthManage()
    : static_template("/opt/config/network/network_interfaces_static.tpl"),
      dhcp_template("/opt/config/network/network_interfaces_dhcp.tpl"),
      target_dir("/opt/config/network/"),
      root_(board_root()),
      timing_(NetTiming::from_environment()) {}

bool EthManage::isValidIP(const std::string& text) {
    int fields = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        const size_t end = dot == std::string::npos ? text.size() : dot;
        const size_t len = end - start;
        // Rejects empty fields, as in 1..2.3 or after a trailing dot, and keeps value at 999 or
        // less, so the sum below cannot overflow.
        if (len < 1 || len > 3) return false;
        int value = 0;
        for (size_t i = start; i < end; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            value = value * 10 + (text[i] - '0');
        }
        if (value > 255 || ++fields > 4) return false;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return fields == 4;
}

bool EthManage::write_target(const std::string& text, const char* success) {
    const std::string dir = board_path_in(root_, target_dir);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0755) != 0) {
        net_print("Failed to create target directory.");
        return false;
    }
    std::ofstream out(dir + "interfaces", std::ios::binary | std::ios::trunc);
    if (!out) {
        net_print("Failed to open target file.");
        return false;
    }
    out << text;
    out.close();
    // Buffered text may be written out only on close, so a full disk can show up here and not at
    // the insertion.
    if (!out) {
        net_print("Failed to open target file.");
        return false;
    }
    net_print(success);
    return true;
}

bool EthManage::eth_static_config(const std::string& ip, const std::string& mask, const std::string& gateway) {
    // Checked before any file is touched, so a bad address leaves the present configuration as it
    // was.
    if (!isValidIP(ip) || !isValidMask(mask) || !isValidGateway(gateway)) {
        net_print("Invalid IP, mask or gateway.");
        return false;
    }
    std::string text;
    if (!read_whole(board_path_in(root_, static_template), text)) {
        net_print("Failed to open template file.");
        return false;
    }
    replace_all(text, "#ip#", ip);
    replace_all(text, "#mask#", mask);
    replace_all(text, "#gw#", gateway);
    return write_target(text, "File modified and copied successfully.");
}

bool EthManage::eth_dhcp_config() {
    std::string text;
    if (!read_whole(board_path_in(root_, dhcp_template), text)) {
        net_print("Failed to open template file.");
        return false;
    }
    return write_target(text, "Template file copied to target successfully.");
}

bool EthManage::restartNetwork() {
    ChildProcess child;
    ChildTexts texts;
    texts.started = "FORK success, PID=0 ...................................";
    texts.exec_failed = "execl failed, errno=";
    if (!child.start(board_path_in(root_, "/etc/init.d/S40network"), {"S40network", "restart"}, texts)) {
        net_print_error("fork failed!");
        return false;
    }
    const std::string pid = std::to_string(child.pid());
    net_print("FORK success, PID=" + pid + " ...................................");
    net_print("等待子进程结束, PID = " + pid);
    // Blocks the caller until the script ends or the limit passes; the message after it is printed
    // in both cases, and only r.ok() tells success.
    const ChildResult r = child.wait(timing_.program_limit(60000));
    net_print("子进程已经结束, PID = " + pid);
    return r.ok();
}

bool EthManage::ifconfig(const char* state, const char* done, const char* failed) {
    const bool ok =
        run_child(board_path_in(root_, "/sbin/ifconfig"), {"ifconfig", "eth0", state}, timing_.program_limit(5000))
            .ok();
    net_print(ok ? done : failed);
    return ok;
}

bool EthManage::disableNetwork() {
    // Cleared even if ifconfig fails: after a switch-off the next apply() also restarts the
    // network service, though no settings were applied before.
    first_apply_ = false;
    return ifconfig("down", "'ifconfig eth0 down' command executed successfully.",
                    "Failed to execute 'ifconfig eth0 down' command.");
}

bool EthManage::enableNetwork() {
    return ifconfig("up", "'ifconfig eth0 up' command executed successfully.",
                    "Failed to execute 'ifconfig eth0 up' command.");
}

// A failed write or a failed enable returns before first_apply_ is cleared, so the next successful
// call still counts as the first. With both fine, the first call ends after ifconfig up and the
// second one goes on to S40network restart.
bool EthManage::apply(bool written, const ApplyTexts& texts) {
    if (!written) {
        net_print(texts.other_fail);
        return false;
    }
    if (!enableNetwork()) {
        net_print(texts.enable_fail);
        return false;
    }
    if (first_apply_) {
        first_apply_ = false;
        net_print(texts.first_up);
        return true;
    }
    const bool ok = restartNetwork();
    net_print(ok ? texts.change_success : texts.change_fail);
    return ok;
}

bool EthManage::eth_set_static_mode(const char* ip, const char* mask, const char* gateway) {
    // The null tests come first because building a std::string from a null pointer is undefined; a
    // null argument then takes the same path as a failed write.
    const bool written = ip != nullptr && mask != nullptr && gateway != nullptr && eth_static_config(ip, mask, gateway);
    return apply(written, kStaticTexts);
}

bool EthManage::eth_set_dhcp_mode() { return apply(eth_dhcp_config(), kDhcpTexts); }

// The buffers are filled in steps: ip and mask are already set when the route lookup fails, while
// gateway is written only if a route is found. Use the values only when the result is true.
bool EthManage::get_eth0_info(char* ip, char* mask, char* gateway) {
    if (ip == nullptr || mask == nullptr || gateway == nullptr) {
        net_print("无效的输入指针");
        return false;
    }
    std::string address, netmask;
    if (!interface_address(root_, "eth0", address, netmask)) return false;
    copy16(ip, address);
    copy16(mask, netmask);
    FILE* f = std::fopen(board_path_in(root_, "/proc/net/route").c_str(), "r");
    if (f == nullptr) {
        net_print(std::string("打开路由文件失败: ") + std::strerror(errno));
        return false;
    }
    char line[256];
    if (std::fgets(line, sizeof(line), f) == nullptr) {
        std::fclose(f);
        net_print("读取路由文件失败");
        return false;
    }
    bool found = false;
    while (!found && std::fgets(line, sizeof(line), f) != nullptr) {
        char iface[32], dest[32], gw[32], flags[32];
        if (std::sscanf(line, "%31s %31s %31s %31s", iface, dest, gw, flags) != 4) continue;
        // A destination of all zeros marks the default route; the first such line for eth0 with a
        // readable gateway wins.
        if (std::strcmp(iface, "eth0") != 0 || std::strcmp(dest, "00000000") != 0) continue;
        char* end = nullptr;
        const unsigned long value = std::strtoul(gw, &end, 16);
        if (end == gw || *end != '\0') continue;
        struct in_addr addr;
        // The kernel prints the address word in the machine's byte order, so the number is stored
        // without htonl: on a little-endian board 0101A8C0 becomes the bytes C0 A8 01 01, which is
        // 192.168.1.1.
        addr.s_addr = static_cast<uint32_t>(value);
        char text[INET_ADDRSTRLEN] = {0};
        if (inet_ntop(AF_INET, &addr, text, sizeof(text)) == nullptr) continue;
        copy16(gateway, text);
        found = true;
    }
    std::fclose(f);
    if (!found) net_print("未找到eth0的网关信息");
    return found;
}

