// The LTE manager against the simulated AT modem behind a pseudo-terminal.
#include "NetFixture.h"

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <thread>

#include "services/LTEManage.h"
#include "support/Process.h"

namespace {

// Fixture for the modem tests. A test names the modem variant first and builds its LTEManage
// afterwards, so the port is there when the manager opens it.
class Lte : public NetBoard {
protected:
    // Settings other than the variant keep their defaults. Callers assert the result, because
    // net() dereferences a pointer that start_peers() fills.
    bool start_modem(const std::string& variant) {
        SimNetConfig c;
        c.modem.variant = variant;
        return start_peers(c);
    }
    // The three values come from separate commands, so a snapshot may hold some of them and not
    // the rest. A non-empty iccid need not be a card number: with no SIM it holds the error text.
    static bool identity_read(const LteInfo& i) { return !i.imei.empty() && !i.iccid.empty() && !i.revision.empty(); }
};

}  // namespace

TEST(LteReplies, SignalRegistrationAndSimTexts) {
    // The percentage is csq * 100 / 31 with the fraction dropped: 15 gives 48.4, so 48, and 30
    // gives 96.8, so 96. Values outside 0 to 31, such as 99, give 0.
    const std::pair<int, int> csq[] = {{0, 0}, {15, 48}, {30, 96}, {31, 100}, {99, 0}, {-1, 0}, {32, 0}};
    for (const auto& c : csq) EXPECT_EQ(LTEManage::csq_percent(c.first), c.second) << c.first;
    EXPECT_STREQ(LTEManage::registration_text(1), "已注册");
    EXPECT_STREQ(LTEManage::registration_text(5), "已注册，漫游");
    EXPECT_STREQ(LTEManage::registration_text(6), "未知状态");
    EXPECT_STREQ(LTEManage::registration_text(-1), "未知状态");
    EXPECT_STREQ(LTEManage::sim_error_text(10), "SIM not inserted");
    EXPECT_STREQ(LTEManage::sim_error_text(5), "PH - SIM PIN required");
    EXPECT_STREQ(LTEManage::sim_error_text(15), "SIM wrong");
    // A code without a text gives null here, unlike registration_text(), which falls back to a
    // text. Callers must test the pointer before using it.
    EXPECT_EQ(LTEManage::sim_error_text(3), nullptr);
    EXPECT_EQ(LTEManage::sim_error_text(16), nullptr);
    EXPECT_EQ(trim(" \t\r\nOK\r\n"), "OK");
    EXPECT_EQ(trim("\r"), "");
    EXPECT_EQ(trim(""), "");
}

TEST_F(Lte, SwitchesOnPollsAndSwitchesOff) {
    ASSERT_TRUE(start_modem("registered"));
    LTEManage lte;
    lte.openLteModule();
    // SetUp() wrote 1 to both nodes, so 0 means on. The check follows without a wait: the nodes
    // must be written before openLteModule() returns.
    EXPECT_EQ(board_file("/proc/rp_gpio/4g_pwr"), "0");
    EXPECT_EQ(board_file("/proc/rp_gpio/4g_rst"), "0");
    ASSERT_TRUE(wait_until(15000, [&] { return lte.getResults().registered; }));
    // Registration and identity arrive in different replies, so seeing one does not prove the
    // other has been read.
    ASSERT_TRUE(wait_until(15000, [&] { return identity_read(lte.getResults()); }));
    LteInfo info = lte.getResults();
    EXPECT_EQ(info.revision, "EC800MSIMR01A01");
    EXPECT_EQ(info.imei, "869876543210123");
    EXPECT_EQ(info.iccid, "89860012345678901234");
    // 20 * 100 / 31 is 64.5, cut to 64.
    EXPECT_EQ(info.signal, 64);  // +CSQ: 20
    EXPECT_EQ(info.status, 1);
    const auto commands = net().modem().commands();
    ASSERT_FALSE(commands.empty());
    // The data link is requested before the first poll command.
    EXPECT_EQ(commands[0], "AT+QNETDEVCTL=1,1,1");
    EXPECT_TRUE(called("udhcpc -i usb0 -q -n"));
    EXPECT_TRUE(checkNetworkInterface("usb0", root()));
    EXPECT_TRUE(out().has("[INFO] LTEManage started successfully."));

    lte.closeLteModule();
    EXPECT_EQ(board_file("/proc/rp_gpio/4g_pwr"), "1");
    EXPECT_TRUE(called("ifconfig usb0 down"));
    EXPECT_TRUE(out().has("[INFO] Serial port closed successfully."));
    // Switched off, every value last read stays.
    info = lte.getResults();
    EXPECT_EQ(info.imei, "869876543210123");
    EXPECT_EQ(info.iccid, "89860012345678901234");
    EXPECT_EQ(info.signal, 64);
    EXPECT_EQ(info.status, 1);
    EXPECT_TRUE(info.registered);
    net().modem().clear_commands();
    // Three poll periods of 100 ms: a poller still at work would have sent something by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(net().modem().commands().empty());

    // Switched on again, the same I/O thread serves the port and the data link comes back by itself.
    net().modem().set_csq(31);
    lte.openLteModule();
    EXPECT_TRUE(out().has("[ERROR] io_context_thread is already running. Skipping start operation."));
    EXPECT_EQ(1u, out().count("[INFO] LTEManage started successfully.")) << "only the first start says so";
    // The old reading of 64 survived the switch-off, so waiting for 100 proves that a new reply
    // was read.
    EXPECT_TRUE(wait_until(15000, [&] { return lte.getResults().signal == 100; }));
    lte.start();
    EXPECT_TRUE(out().has("[ERROR] Measurement thread is already running. Skipping start operation."));
    const std::vector<std::string> made = calls();
    // One DHCP run for each of the two openLteModule() calls; the refused start() must not add a
    // third.
    EXPECT_EQ(std::count(made.begin(), made.end(), "udhcpc -i usb0 -q -n"), 2);
    lte.closeLteModule();
}

TEST_F(Lte, MissingSimIsShownWithoutRetries) {
    ASSERT_TRUE(start_modem("no-sim"));
    LTEManage lte;
    lte.openLteModule();
    // The SIM error text takes the place of the card number in iccid.
    ASSERT_TRUE(wait_until(15000, [&] { return lte.getResults().iccid == "SIM not inserted"; }));
    EXPECT_TRUE(wait_until(15000, [&] { return out().has("[INFO] Network Registration Status: 未注册"); }));
    EXPECT_FALSE(lte.getResults().registered);
    EXPECT_TRUE(out().has("[ERROR] QCCID Error: SIM not inserted"));
    // A reported SIM error counts as the answer to AT+QCCID, so the command is not sent again.
    EXPECT_FALSE(out().has("Retrying command (1/2): AT+QCCID"));
    // Without registration the data link is refused (and retried like any command).
    EXPECT_TRUE(out().has("Retrying command (1/2): AT+QNETDEVCTL=1,1,1"));
    EXPECT_FALSE(checkNetworkInterface("usb0", root()));
    lte.closeLteModule();
    EXPECT_TRUE(out().has("网卡 usb0 不存在，无需操作"));
}

TEST_F(Lte, RegistrationStatesFollowTheModem) {
    ASSERT_TRUE(start_modem("roaming"));
    LTEManage lte;
    lte.openLteModule();
    // Neighbouring cases differ in status, so a value left by the previous case cannot satisfy the
    // next wait.
    struct Case {
        const char* variant;
        int status;
    } cases[] = {{"roaming", 5}, {"not-registered", 2}, {"registered", 1}, {"no-sim", 0}};
    for (const Case& k : cases) {
        net().modem().set_variant(k.variant);
        ASSERT_TRUE(wait_until(15000, [&] { return lte.getResults().status == k.status; })) << k.variant;
        // Roaming (5) leaves the flag false, although its text says registered.
        EXPECT_EQ(lte.getResults().registered, k.status == 1) << k.variant;
    }
    // A firmware that puts a blank before the status ("+CGREG: 0, 1") is read the same way.
    net().modem().set_cgreg_spacing(" ");
    // The last case left registered false, and the spacing was set before the variant, so the wait
    // needs a reply with the blank to be parsed.
    net().modem().set_variant("registered");
    ASSERT_TRUE(wait_until(15000, [&] { return lte.getResults().registered; }));
    EXPECT_EQ(1, lte.getResults().status);
    EXPECT_FALSE(out().has("Failed to convert network status to integer"));
    lte.closeLteModule();
}

TEST_F(Lte, SilentModemTriesEachCommandThreeTimesOneCycleAtATime) {
    ASSERT_TRUE(start_modem("silent"));
    LTEManage lte;
    lte.openLteModule();
    // Five commands of three tries each take longer than a poll period: cycles never overlap.
    ASSERT_TRUE(wait_until(15000, [&] { return net().modem().commands().size() >= 18; }));
    lte.closeLteModule();
    const auto commands = net().modem().commands();
    const std::vector<std::string> list = {"ATI", "AT+CGSN", "AT+QCCID", "AT+CSQ", "AT+CGREG?"};
    ASSERT_GE(commands.size(), 18u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(commands[i], "AT+QNETDEVCTL=1,1,1") << i;
    // Indexes 3 to 5 are ATI, 6 to 8 AT+CGSN, and 18 wraps round to ATI. A last cycle cut short by
    // the close still fits the pattern.
    for (size_t i = 3; i < commands.size(); ++i) EXPECT_EQ(commands[i], list[((i - 3) / 3) % 5]) << i;
    EXPECT_TRUE(out().has("[ERROR] Command timed out: ATI"));
    EXPECT_TRUE(out().has("[INFO] Retrying command (2/2): ATI"));
    EXPECT_TRUE(out().has("[ERROR] Failed after 2 retries. Skipping to next command: ATI"));
    const LteInfo info = lte.getResults();
    EXPECT_TRUE(info.imei.empty());
    EXPECT_EQ(info.signal, 0);
    EXPECT_FALSE(info.registered);
}

TEST_F(Lte, AnOverlongLineIsDropped) {
    ASSERT_TRUE(start_modem("registered"));
    LTEManage lte;
    lte.openLteModule();
    ASSERT_TRUE(wait_until(15000, [&] { return lte.getResults().registered; }));
    // The line arrives while a reply is awaited (input between cycles is flushed).
    net().modem().set_variant("silent");
    net().modem().clear_commands();
    // A command reaching the silent modem means that the manager is now waiting for a reply.
    ASSERT_TRUE(wait_until(15000, [&] { return !net().modem().commands().empty(); }));
    net().modem().send_raw(std::string(3000, 'A') + "\r\n");
    // Set before the modem answers again, so its next signal reply already carries 10, which is 32
    // percent.
    net().modem().set_csq(10);
    net().modem().set_variant("registered");
    EXPECT_TRUE(wait_until(15000, [&] { return out().has("[ERROR] Reply line longer than 1024 bytes dropped."); }));
    // Polling goes on and its replies still count.
    EXPECT_TRUE(wait_until(15000, [&] { return lte.getResults().signal == 32; }));
    // The dropped text must not leak into the log either.
    EXPECT_FALSE(out().has(std::string(100, 'A')));
    lte.closeLteModule();
}

// No peers are started here, so net() must not be used: its pointer is still null.
TEST_F(Lte, WithoutAPortPollingFailsCleanly) {
    LTEManage lte;
    lte.openLteModule();
    EXPECT_TRUE(out().has("[ERROR] Failed to open serial port after 10 attempts. Exiting."));
    EXPECT_TRUE(out().has("[ERROR] Failed to initialize serial port (attempt 10)"));
    // Polling starts even though the port never opened, and its writes report the failure.
    EXPECT_TRUE(wait_until(15000, [&] { return out().has("[ERROR] Write error: "); }));
    lte.closeLteModule();
    EXPECT_EQ(lte.getResults().imei, "");
}

TEST_F(Lte, AnUnwritablePowerNodeStopsTheSwitchOn) {
    ASSERT_TRUE(start_modem("registered"));
    // The file has to go first, since mkdir fails on an existing path.
    std::remove((root() + "/proc/rp_gpio/4g_pwr").c_str());
    ASSERT_EQ(::mkdir((root() + "/proc/rp_gpio/4g_pwr").c_str(), 0755), 0);  // a folder cannot be written
    LTEManage lte;
    lte.openLteModule();
    EXPECT_TRUE(out().has("[ERROR] Failed to open /proc/rp_gpio/4g_pwr"));
    // The power node is written before the port is opened, so a failure there leaves the modem
    // without a single command.
    EXPECT_FALSE(out().has("Serial port opened"));
    EXPECT_TRUE(net().modem().commands().empty());
}
