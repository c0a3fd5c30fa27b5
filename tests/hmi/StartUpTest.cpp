// The start-up of the operator interface and the main page: the page modules set up in their order,
// the stored network state replayed to the process thread as quiet requests, the beep state repaired,
// the main page shown, and the main page's key by device model.
#include <gtest/gtest.h>

#include <cstring>

#include "HmiRig.h"
#include "app/discharge/app_dsg_temp.h"
#include "app/common/app_popup.h"
#include "app/settings/app_setting.h"
#include "app/dwin_app_main.h"
#include "controller/iface_db.h"
#include "controller/util.h"
#include "database/Sqlite_db.h"

namespace {
HmiRig& rig() {
    return HmiRig::start("start-up", [](HmiRig& r) {
        HmiRig::store_system([](set_system_param& s) {
            s.wifi_enable = 1;
            s.eth_enable = 0;
            s.eth_dhcp = 1;
            s.lte_enable = 0;
            std::strcpy(s.wifi_ssid, "plant-floor");
            std::strcpy(s.wifi_pwd, "Tr0ub4dor&3");
        });
        ASSERT_TRUE(r.history_exec("DELETE FROM config WHERE key = 'beep_state'"));
    });
}
}  // namespace

TEST(StartUp, ModulesInOrderQuietReplayBeepRepairAndTheMainPage) {
    HmiRig& r = rig();
    EXPECT_EQ(1, r.page());
    // The start-up's only pop-up is the storage warning, shown when the disk holding the data folder is
    // over 90 % used: that is this machine's disk, so the test expects what the disk calls for and
    // closes the warning before the checks that want no window.
    const bool disk_full = util_get_rom_usage_shell("/opt") > 90.0;
    EXPECT_EQ(disk_full, r.window_open());
    if (disk_full) windows_popup_info_close();
    // The modules' set-ups in their order.
    const std::vector<std::string> lines = r.log().lines();
    const char* order[] = {"dwin_app_main init...", "set_system_func init...", "set_backend_func init...",
                           "discharger_func init...", "charger_func init...", "manage_func init...",
                           "app_public_init init...", "cycle_func init...", "zephon_func init...",
                           "public_info_windows disable...", "dwin_app_main init over", "beep_state:0"};
    size_t at = 0;
    for (const char* step : order) {
        while (at < lines.size() && lines[at].find(step) == std::string::npos) ++at;
        EXPECT_LT(at, lines.size()) << step << " missing or out of order";
    }
    EXPECT_EQ("0", SqliteDbHolder::Instance().DsgConfigGetKey(BEEP_STATE_KEY));
    EXPECT_EQ(0, r.word(0x5B2D)) << "the beep switch shows off";

    // Wi-Fi on, Ethernet by DHCP, LTE off: requests 10, 13 and 16, all quiet, past the busy flag.
    const auto sent = r.requests();
    ASSERT_EQ(3u, sent.size());
    const uint32_t codes[] = {10, 13, 16};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(KEY_REG_NETWORK, sent[i].key_reg);
        EXPECT_EQ(codes[i], sent[i].code);
        EXPECT_EQ(1u, sent[i].quiet);
    }
    EXPECT_STREQ("plant-floor", sent[0].ssid);
    EXPECT_STREQ("Tr0ub4dor&3", sent[0].password);
    EXPECT_FALSE(g_process_thread_busy_flag.load());
    EXPECT_EQ("正在握手连接中", r.text(0x5C60, 8));
    for (const std::string& line : r.log().lines()) EXPECT_EQ(std::string::npos, line.find("Tr0ub4dor")) << line;

    // A quiet reply changes the icon and the stored flag, without a pop-up.
    r.post_reply(KEY_REG_NETWORK, 10, 0, 1);
    EXPECT_EQ(0, r.word(0x5CF3));
    EXPECT_FALSE(r.window_open());
    set_system_param s;
    ASSERT_EQ(0, iface_db_read_system(&s));
    EXPECT_EQ(0, s.wifi_enable) << "a failed connect makes the next start disconnect";
}

TEST(StartUp, TheMainKeyLeadsToEachModelsPages) {
    HmiRig& r = rig();
    struct Case {
        int model;
        uint16_t page;
    } cases[] = {{0, 50}, {2, 60}, {1, 70}, {4, 73}, {5, 73}, {11, 73}};
    for (const Case& c : cases) {
        device_model = c.model;
        r.show_page(1);
        r.touch(0x51FF, 1);
        EXPECT_EQ(c.page, r.page()) << "model " << c.model;
    }
    device_model = 7;  // no pages of its own: key 1 stays
    r.show_page(1);
    r.touch(0x51FF, 1);
    EXPECT_EQ(1, r.page());
    device_model = 0;

    r.touch(0x51FF, 2);
    EXPECT_EQ(30, r.page());
    r.show_page(1);
    r.touch(0x51FF, 3);
    EXPECT_EQ(10, r.page());
    r.show_page(1);
    dsg_mode_cnt = 0;
    r.touch(0x51FF, 4);
    EXPECT_EQ(3, r.page());
    EXPECT_EQ("当前处于模板:1 的单体配置", r.window());
    r.show_page(1);
    const size_t m = r.mark();
    r.touch(0x51FF, 9);
    EXPECT_EQ(1, r.page());
    EXPECT_TRUE(r.logged("Input key error...", m));
}

TEST(StartUp, StorageAboveNinetyPercentWarns) {
    HmiRig& r = rig();
    EXPECT_FALSE(rom_usage_warn(90.0));
    EXPECT_FALSE(rom_usage_warn(-1.0)) << "a figure that cannot be read";
    EXPECT_TRUE(rom_usage_warn(90.1));
    EXPECT_EQ("硬盘已用:90.10%,请点击-系统设置-关于产品-系统信息-恢复出厂", r.window());
}

TEST(StartUp, CommandResultsAndStopNoticesReachTheirPages) {
    HmiRig& r = rig();
    r.post_reply(KEY_REG_CMD_RESULT, 2, 0, DATA_ID_AUTO_STOP);  // a discharge stopped at its group voltage
    EXPECT_EQ("组电压下限到终止", r.window());
    const size_t m = r.mark();
    r.post_reply(KEY_REG_CMD_RESULT, 2, 4, DATA_ID_AUTO_STOP);  // no such kind: logged as that alone
    EXPECT_TRUE(r.logged("action error :4", m));
    EXPECT_FALSE(r.logged("运行中终止", m));
    r.post_reply(KEY_REG_CMD_RESULT, 0, 1, 2005);
    EXPECT_TRUE(r.logged("handle_cmd_result data_id:2005", m));
    r.post_reply(0x1234, 0, 0, 0);
    EXPECT_TRUE(r.logged("process_network_set key_reg:4660", m));
    EXPECT_EQ("组电压下限到终止", r.window()) << "nothing else is shown";
}
