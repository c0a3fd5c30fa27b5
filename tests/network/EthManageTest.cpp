// The Ethernet manager against the board's interface templates and its stand-in programs.
#include "NetFixture.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "services/EthManage.h"
#include "support/Process.h"

namespace {

class Eth : public NetBoard {
protected:
    void SetUp() override {
        NetBoard::SetUp();
        ASSERT_TRUE(start_peers(SimNetConfig()));
    }
    std::string interfaces() const { return board_file("/opt/config/network/interfaces"); }
    int restarts() const {
        int n = 0;
        for (const auto& c : calls()) n += c == "S40network restart";
        return n;
    }
};

struct Address {
    char ip[16], mask[16], gw[16];
    Address() {
        std::memset(ip, 0, sizeof(ip));
        std::memset(mask, 0, sizeof(mask));
        std::memset(gw, 0, sizeof(gw));
    }
};

}  // namespace

TEST_F(Eth, OnlyTheFirstApplicationSkipsTheRestart) {
    // A template that names the address twice gets both replaced.
    sim_write_file(root() + "/opt/config/network/network_interfaces_static.tpl",
                   "iface eth0 inet static\n    address #ip#\n    netmask #mask#\n    gateway #gw#\n# was #ip#\n");
    EthManage eth;
    ASSERT_TRUE(eth.eth_set_static_mode("192.168.1.20", "255.255.255.0", "192.168.1.254"));
    EXPECT_TRUE(out().has("...... ETH IP First up ......"));
    EXPECT_EQ(interfaces(),
              "iface eth0 inet static\n    address 192.168.1.20\n    netmask 255.255.255.0\n    gateway 192.168.1.254\n"
              "# was 192.168.1.20\n");
    EXPECT_TRUE(called("ifconfig eth0 up"));
    EXPECT_EQ(restarts(), 0);

    ASSERT_TRUE(eth.eth_set_static_mode("192.168.1.20", "255.255.255.0", "192.168.1.254"));
    EXPECT_TRUE(out().has("...... ETH IP Change Success......"));
    EXPECT_EQ(restarts(), 1);
    Address a;
    ASSERT_TRUE(eth.get_eth0_info(a.ip, a.mask, a.gw));
    EXPECT_STREQ(a.ip, "192.168.1.20");
    EXPECT_STREQ(a.mask, "255.255.255.0");
    EXPECT_STREQ(a.gw, "192.168.1.254");  // route field FE01A8C0
    EXPECT_NE(board_file("/proc/net/route").find("eth0\t00000000\tFE01A8C0"), std::string::npos);

    // The first DHCP application after a static one restarts the network too.
    ASSERT_TRUE(eth.eth_set_dhcp_mode());
    EXPECT_TRUE(out().has("Template file copied to target successfully."));
    EXPECT_TRUE(out().has("...... ETH IP DHCP Change Success......"));
    EXPECT_EQ(restarts(), 2);
    EXPECT_NE(interfaces().find("iface eth0 inet dhcp"), std::string::npos);
    ASSERT_TRUE(eth.get_eth0_info(a.ip, a.mask, a.gw));
    EXPECT_STREQ(a.ip, "192.168.1.100");
    EXPECT_STREQ(a.gw, "192.168.1.1");
}

TEST_F(Eth, OffReportsTheRealExitStatus) {
    EthManage eth;
    EXPECT_TRUE(eth.disableNetwork());
    EXPECT_TRUE(out().has("'ifconfig eth0 down' command executed successfully."));
    EXPECT_EQ(board_file("/sys/class/net/eth0/carrier"), "0\n");
    // Ethernet switched off first: the later static application is no start-up one and restarts.
    ASSERT_TRUE(eth.eth_set_static_mode("10.0.0.5", "255.0.0.0", "10.0.0.1"));
    EXPECT_EQ(restarts(), 1);
    EXPECT_EQ(board_file("/sys/class/net/eth0/carrier"), "1\n");
    sim_write_file(root() + "/run/sim/fail-ifconfig", "");
    EXPECT_FALSE(eth.disableNetwork());
    EXPECT_TRUE(out().has("Failed to execute 'ifconfig eth0 down' command."));
    EXPECT_FALSE(eth.eth_set_dhcp_mode());
    EXPECT_TRUE(out().has("...... ETH IP DHCP Enable Fail......"));
}

TEST_F(Eth, AddressesThatAreNoDottedQuadReachNoProgram) {
    EthManage eth;
    const char* bad[] = {"192.168.1",       "192.168.1.256",  "192.168..1",        "192.168.1.1a",
                         " 192.168.1.1",    "192.168.1.1\n",  "192.168.1.1;reboot", "$(reboot)",
                         "1.2.3.4 #gw#",    "",               "1.2.3.4.5",          "0x7f.0.0.1"};
    for (const char* text : bad) {
        EXPECT_FALSE(eth.eth_set_static_mode(text, "255.255.255.0", "192.168.1.1")) << text;
        EXPECT_FALSE(eth.eth_set_static_mode("192.168.1.20", text, "192.168.1.1")) << text;
        EXPECT_FALSE(eth.eth_set_static_mode("192.168.1.20", "255.255.255.0", text)) << text;
    }
    EXPECT_FALSE(eth.eth_set_static_mode(nullptr, "255.255.255.0", "192.168.1.1"));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(interfaces().empty());
    EXPECT_TRUE(out().has("Invalid IP, mask or gateway."));
    EXPECT_TRUE(out().has("...... ETH IP Modify  Other Fail......"));
    EXPECT_FALSE(out().has("reboot"));
}

TEST_F(Eth, MissingTemplateAndMissingRoute) {
    EthManage eth;
    std::remove((root() + "/opt/config/network/network_interfaces_dhcp.tpl").c_str());
    EXPECT_FALSE(eth.eth_set_dhcp_mode());
    EXPECT_TRUE(out().has("Failed to open template file."));
    EXPECT_TRUE(calls().empty());
    // An address without a default route on eth0: the address and mask are filled, the result false.
    sim_write_file(root() + "/run/netif/eth0", "inet 192.168.7.7\nnetmask 255.255.0.0\n");
    Address a;
    EXPECT_FALSE(eth.get_eth0_info(a.ip, a.mask, a.gw));
    EXPECT_STREQ(a.ip, "192.168.7.7");
    EXPECT_STREQ(a.mask, "255.255.0.0");
    EXPECT_TRUE(out().has("未找到eth0的网关信息"));
    EXPECT_FALSE(eth.get_eth0_info(nullptr, a.mask, a.gw));
    EXPECT_TRUE(out().has("无效的输入指针"));
}

TEST_F(Eth, AHangingNetworkScriptIsEndedAndReportedAsFailed) {
    EthManage eth;
    ASSERT_TRUE(eth.eth_set_static_mode("192.168.1.20", "255.255.255.0", "192.168.1.1"));  // start-up: no restart
    sim_write_file(root() + "/run/sim/hang-S40network", "");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(eth.eth_set_static_mode("192.168.1.21", "255.255.255.0", "192.168.1.1"));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(ms.count(), 6000);
    EXPECT_TRUE(out().has("...... ETH IP Change Fail......"));
    // The script's process group (its sleep included) is gone. The parent's line names the child (the
    // child's own line says PID=0).
    const std::string text = out().text();
    int pid = 0;
    for (size_t at = text.find("FORK success, PID="); at != std::string::npos && pid == 0;
         at = text.find("FORK success, PID=", at + 1))
        pid = std::atoi(text.c_str() + at + 18);
    ASSERT_GT(pid, 0);
    // Killed members linger as zombies until init reaps them.
    EXPECT_TRUE(wait_until(15000, [pid] { return ::kill(-pid, 0) == -1 && errno == ESRCH; }));
    // The new file stays in place.
    EXPECT_NE(interfaces().find("192.168.1.21"), std::string::npos);
}

// Both sides of the fork report: the child before it replaces itself with the network script, the parent
// with the child's id; a script that cannot be executed is reported by the child with its error number.
TEST_F(Eth, TheRestartsTwoSidesReportAndAnUnrunnableScriptGivesItsErrorNumber) {
    EthManage eth;
    ASSERT_TRUE(eth.eth_set_static_mode("192.168.1.20", "255.255.255.0", "192.168.1.1"));  // start-up: no restart
    ASSERT_TRUE(eth.eth_set_static_mode("192.168.1.20", "255.255.255.0", "192.168.1.1"));
    EXPECT_TRUE(out().has("FORK success, PID=0 ...................................\n"));
    EXPECT_TRUE(out().has("等待子进程结束, PID = "));
    EXPECT_TRUE(out().has("子进程已经结束, PID = "));
    ASSERT_EQ(0, ::chmod((root() + "/etc/init.d/S40network").c_str(), 0644));
    EXPECT_FALSE(eth.eth_set_static_mode("192.168.1.20", "255.255.255.0", "192.168.1.1"));
    EXPECT_TRUE(out().has("execl failed, errno=" + std::to_string(EACCES) + "\n")) << out().text();
    EXPECT_TRUE(out().has("...... ETH IP Change Fail......"));
    EXPECT_EQ(2u, out().count("FORK success, PID=0 ..................................."));
}
