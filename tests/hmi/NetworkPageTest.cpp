// Page 12, network: the inputs (the addresses and the port checked, the name and the pass phrase stored
// as entered, the pass phrase shown masked and never logged), the requests handed to the process thread
// one at a time, the busy flag ended by the next record on 0xF200 (or a time-out), and what each reply
// changes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "HmiRig.h"
#include "app/settings/app_setting.h"
#include "app/dwin_app_main.h"
#include "controller/iface_db.h"
#include "plugin/Corvane.h"
#include "support/Process.h"

namespace {
// The network settings every test starts from.
void network_settings(set_system_param& s) {
    s.wifi_enable = 0;
    s.eth_enable = 0;
    s.eth_dhcp = 0;
    s.lte_enable = 0;
    std::strcpy(s.wifi_ssid, "plant-floor");
    std::strcpy(s.wifi_pwd, "Tr0ub4dor&3");
    std::strcpy(s.eth_ip, "192.168.1.20");
    std::strcpy(s.eth_mask, "255.255.255.0");
    std::strcpy(s.eth_gw, "192.168.1.1");
    std::strcpy(s.eth_port, "");
}

HmiRig& rig() {
    HmiRig& r = HmiRig::start("network", [](HmiRig&) { HmiRig::store_system(network_settings); });
    // Stored and in force again: an earlier test on the same station may have changed them.
    HmiRig::store_system(network_settings);
    network_settings(set_system);
    return r;
}

set_system_param stored() {
    set_system_param s;
    iface_db_read_system(&s);
    return s;
}

void open_page(HmiRig& r) {
    r.requests();  // the start-up replay
    r.show_page(10);
    r.touch(0x5AFF, 3);
    ASSERT_EQ(12, r.page());
}

bool never_logged(HmiRig& r, const std::string& secret) {
    for (const std::string& line : r.log().lines())
        if (line.find(secret) != std::string::npos) return false;
    return true;
}
}  // namespace

TEST(NetworkPage, AddressesAreCheckedAndThePassPhraseStaysSecret) {
    HmiRig& r = rig();
    open_page(r);
    EXPECT_EQ("plant-floor", r.text(0x5C00, 16));
    EXPECT_EQ("***********", r.text(0x5C20, 16));
    EXPECT_EQ("192.168.1.20", r.text(0x5C70, 8)) << "Ethernet not in use: the stored address";
    struct Case {
        uint16_t input;
        std::string text;
        const char* refused;  // the pop-up, or null when stored
    } cases[] = {
        {0x5C70, "192.168.1.300", "IP地址格式错误"},
        {0x5C70, "10.0.0.5", nullptr},
        {0x5C80, "255.255.255.0", nullptr},
        {0x5C90, "10.0.0.1x", "网关地址格式错误"},
        {0x5C90, "10.0.0.1", nullptr},
        {0x5CE0, "70000", "端口应为1-65535"},
        {0x5CE0, "0", "端口应为1-65535"},
        {0x5CE0, "502", nullptr},
        {0x5C20, "short", nullptr},
        {0x5C20, "a-very-long-pass-phrase-beyond-the-field", "WIFI密码超过31个字符"},  // never cut
        {0x5C20, "it's \"New\" \\99", nullptr},
        {0x5C00, "bad\"name", nullptr},
        {0x5C00, "Bob's \\lab-3", nullptr},
    };
    for (const Case& c : cases) {
        const set_system_param before = stored();
        r.type(c.input, c.text);
        const set_system_param after = stored();
        if (c.refused != nullptr) {
            EXPECT_EQ(c.refused, r.window()) << c.text;
            EXPECT_EQ(0, std::memcmp(&before, &after, sizeof(before))) << c.text << " changed the settings";
        }
    }
    const set_system_param s = stored();
    EXPECT_STREQ("10.0.0.5", s.eth_ip);
    EXPECT_STREQ("255.255.255.0", s.eth_mask);
    EXPECT_STREQ("10.0.0.1", s.eth_gw);
    EXPECT_STREQ("502", s.eth_port);
    EXPECT_STREQ("it's \"New\" \\99", s.wifi_pwd);
    EXPECT_STREQ("Bob's \\lab-3", s.wifi_ssid);
    r.show_page(10);
    r.touch(0x5AFF, 3);
    EXPECT_EQ("**************", r.text(0x5C20, 16));
    EXPECT_EQ("Bob's \\lab-3", r.text(0x5C00, 16));
    EXPECT_TRUE(never_logged(r, "New\" \\99"));
    EXPECT_TRUE(never_logged(r, "short"));
    EXPECT_TRUE(never_logged(r, "Tr0ub4dor"));
    EXPECT_TRUE(never_logged(r, "a-very-long"));
    // The network's name is no secret: its input and the record are logged with it.
    EXPECT_TRUE(r.logged("gbk_input_net len:12 data:Bob's \\lab-3 from:0x5C00"));
    EXPECT_TRUE(r.logged("SET_SYS wifi_ssid        Bob's \\lab-3"));
}

TEST(NetworkPage, OneRequestAtATimeUntilTheNextRecordOnTheReplyInterface) {
    HmiRig& r = rig();
    open_page(r);
    r.touch(0x5CFF, 10);
    auto sent = r.requests();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(10u, sent[0].code);
    EXPECT_EQ(0u, sent[0].quiet);
    EXPECT_STREQ("plant-floor", sent[0].ssid);
    EXPECT_STREQ("Tr0ub4dor&3", sent[0].password);
    EXPECT_EQ("连接WIFI:plant-floor 中", r.window());
    EXPECT_EQ("正在握手连接中", r.text(0x5C60, 8));
    EXPECT_TRUE(g_process_thread_busy_flag.load());

    // A second key before the next record on 0xF200 is refused. A command result is such a record: it
    // ends the wait, and the next request is handed over although the first has not been answered.
    r.touch(0x5CFF, 13);
    EXPECT_EQ("正在处理上次任务! 请稍后在试...", r.window());
    EXPECT_TRUE(r.logged("ui_task_send_message: process thread is busy"));
    EXPECT_TRUE(r.requests().empty());
    r.post_reply(KEY_REG_CMD_RESULT, 0, 1, 2000);
    EXPECT_FALSE(g_process_thread_busy_flag.load());
    r.touch(0x5CFF, 13);
    sent = r.requests();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(13u, sent[0].code);
    // So is a quiet reply (of the start-up replay): no pop-up.
    r.post_reply(KEY_REG_NETWORK, 11, 0, 1);
    EXPECT_FALSE(g_process_thread_busy_flag.load());
    EXPECT_EQ("设置ETH为DHCP中...", r.window());
    // The first request's reply: the icon and the stored flag follow it.
    r.post_reply(KEY_REG_NETWORK, 10, 1, 0);
    EXPECT_FALSE(g_process_thread_busy_flag.load());
    EXPECT_EQ("WIFI 连接成功!", r.window());
    EXPECT_EQ(1, r.word(0x5CF3));
    EXPECT_EQ(1, stored().wifi_enable);

    // Ethernet: a failed request keeps the mode in force.
    struct Step {
        unsigned key;
        uint16_t state;
        const char* popup;
        uint8_t eth_enable, eth_dhcp;
        uint16_t icon_static, icon_dhcp;
    } steps[] = {
        {12, 0, "设置静态IP失败!", 0, 0, 0, 0},
        {13, 1, "设置DHCP成功!", 0, 1, 0, 1},
        {12, 0, "设置静态IP失败!", 0, 1, 0, 1},
        {12, 1, "设置静态IP成功!", 1, 0, 1, 0},
        {14, 1, "关闭ETH网卡失败!", 1, 0, 1, 0},
        {14, 0, "关闭ETH网卡成功!", 0, 0, 0, 0},
        {15, 1, "LTE 连接成功!", 0, 0, 0, 0},
    };
    for (const Step& st : steps) {
        r.touch(0x5CFF, st.key);
        sent = r.requests();
        ASSERT_EQ(1u, sent.size()) << st.key;
        EXPECT_EQ(st.key, sent[0].code);
        if (st.key == 12) {
            EXPECT_STREQ("192.168.1.20", sent[0].ip);
            EXPECT_STREQ("255.255.255.0", sent[0].netmask);
            EXPECT_STREQ("192.168.1.1", sent[0].gateway);
        }
        r.post_reply(KEY_REG_NETWORK, static_cast<uint16_t>(st.key), st.state, 0);
        EXPECT_EQ(st.popup, r.window()) << st.key;
        const set_system_param s = stored();
        EXPECT_EQ(st.eth_enable, s.eth_enable) << st.key << "/" << st.state;
        EXPECT_EQ(st.eth_dhcp, s.eth_dhcp) << st.key << "/" << st.state;
        EXPECT_EQ(st.icon_static, r.word(0x5CF4)) << st.key;
        EXPECT_EQ(st.icon_dhcp, r.word(0x5CF6)) << st.key;
    }
    EXPECT_EQ(1, stored().lte_enable);

    // A stored address that is no address is not sent.
    std::strcpy(set_system.eth_ip, "not-an-ip");
    r.touch(0x5CFF, 12);
    EXPECT_EQ("IP地址格式错误", r.window());
    EXPECT_TRUE(r.requests().empty());
    std::strcpy(set_system.eth_ip, "192.168.1.20");
}

TEST(NetworkPage, AnUnansweredRequestTimesOut) {
    HmiRig& r = rig();
    open_page(r);
    r.touch(0x5CFF, 15);
    ASSERT_EQ(1u, r.requests().size());
    r.touch(0x5CFF, 16);
    EXPECT_TRUE(r.requests().empty());
    // The bound scales with the network period of the rig (100 ms for the board's 5 s): 1.8 s.
    // The product's own bound is what is tested here: the test lets more than that time pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    r.touch(0x5CFF, 16);
    const auto sent = r.requests();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(16u, sent[0].code);
    EXPECT_TRUE(r.logged("no reply to request 15"));
    // Its reply ends the wait, so the next test's first request is taken.
    r.post_reply(KEY_REG_NETWORK, 16, 0, 0);
    EXPECT_FALSE(g_process_thread_busy_flag.load());
}

TEST(NetworkPage, TheTickShowsTheLinksWithOutOfRangeStatesAsDashes) {
    HmiRig& r = rig();
    open_page(r);
    iface_tick t;
    std::memset(&t, 0, sizeof(t));
    t.wifi_state = 7;
    t.wifi_signal = 57;
    std::strcpy(t.wifi_mac, "0200004e5701");
    std::strcpy(t.wifi_ip, "192.168.50.23");
    std::strcpy(t.lte_imei, "869876543210123");
    t.lte_reg_status = 5;
    t.lte_signal = 64;
    r.post_tick(t);
    EXPECT_EQ("已连接", r.text(0x5C60, 8));
    EXPECT_EQ("0200004e5701", r.text(0x5C40, 8));
    EXPECT_EQ("192.168.50.23", r.text(0x5C50, 8));
    EXPECT_EQ("已注册漫游", r.text(0x5CD0, 8));
    EXPECT_EQ((std::vector<uint16_t>{57, 64, 5}), r.words(0x5CF0, 3));
    t.wifi_state = 42;
    t.lte_reg_status = 9;
    r.post_tick(t);
    EXPECT_EQ("----", r.text(0x5C60, 8));
    EXPECT_EQ("----", r.text(0x5CD0, 8));
    t.lte_reg_status = static_cast<uint16_t>(-1);
    r.post_tick(t);
    EXPECT_EQ("----", r.text(0x5CD0, 8));
}

// The process thread answers while another thread posts command results and status ticks onto the
// same interfaces, each result ending a pending request's wait: every request handed over reaches the
// process thread and its reply is handled, none is lost and none answered twice.
TEST(NetworkPage, EveryRequestHandedOverIsAnsweredWhileOtherRecordsArrive) {
    HmiRig& r = rig();
    open_page(r);
    std::thread(&Corvane::Thread_Process_Func, &r.corvane()).detach();
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        iface_process result;
        std::memset(&result, 0, sizeof(result));
        result.source = 1;
        result.key_reg = KEY_REG_CMD_RESULT;
        result.data_id = 2000;
        result.key_state = 99;  // no such action: only logged by the discharge page
        iface_tick tick;
        std::memset(&tick, 0, sizeof(tick));
        while (!stop.load()) {
            gDwin->dwin_interface_send(IFACE_ADDR_PROCESS, 1, &result, sizeof(result));
            gDwin->dwin_interface_send(IFACE_ADDR_TICK, 0, &tick, sizeof(tick));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const size_t m = r.mark();
    // In the log: each receipt by the process thread, each reply handled by the display thread and each
    // request refused while another was pending.
    auto count = [&](const char* part, const char* but_not) {
        int n = 0;
        const auto lines = r.log().lines();
        for (size_t i = m; i < lines.size(); ++i)
            if (lines[i].find(part) != std::string::npos &&
                (but_not == nullptr || lines[i].find(but_not) == std::string::npos))
                ++n;
        return n;
    };
    auto received = [&] { return count("KEY_REG:0x5cff KEY_VAL:14", "iface_process_set_net"); };
    auto answered = [&] { return count("process_network_set key_reg:0x5cff,key_val:0x0e", nullptr); };
    auto refused = [&] { return count("ui_task_send_message: process thread is busy", nullptr); };
    int touches = 0;
    // Fifteen requests handed over, however slowly a loaded machine runs the threads (at most a minute).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && touches - refused() < 15) {
        r.touch(0x5CFF, 14);
        ++touches;
        for (int i = 0; i < 20 && g_process_thread_busy_flag.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            r.pump();
        }
    }
    stop.store(true);
    poster.join();
    EXPECT_TRUE(wait_until(15000, [&] {
        r.pump();
        return answered() == received() && received() == touches - refused();
    })) << touches << " touches, " << refused() << " refused, " << received() << " received, " << answered()
        << " answered";
    EXPECT_EQ(15, received());
}
