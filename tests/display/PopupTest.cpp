// The message window on the simulated display: its cache and keys, the texts of refused starts by
// model and result, the automatic-stop notices by reason and the notice of modules gone offline.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/charge/app_chg_ctrl.h"
#include "app/discharge/app_dsg_ctrl.h"
#include "app/common/app_popup.h"
#include "services/BeeBuzzer.h"
#include "support/DisplayLink.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/Text.h"

namespace {
// Messages are raised by direct calls and checked by reading the simulated display's variables
// back, while touch() goes the other way, from the display to the window's key handler. The link
// is new for each test, but the message cache lives outside the fixture.
class Popup : public ::testing::Test {
protected:
    void SetUp() override {
        app_popup_init();
        // Closing also empties the cache, so messages left by an earlier test cannot shift the
        // counts and positions checked in the next.
        windows_popup_info_close();
        sim().show();
    }
    // Settles the link before handing out the display, so checks should read through this and not
    // through link.sim().
    SimDisplay& sim() {
        link.settle();
        return link.sim();
    }
    // The text the window shows.
    std::string text() { return trimmed(sim().text(0x7DA0)); }
    // The previous, OK and next key icons.
    std::vector<uint16_t> keys() { return sim().read(0x7D01, 3); }
    // A touch of the window's key, as the display uploads it, through the display thread's dispatch.
    void touch(unsigned key) {
        ASSERT_TRUE(link.sim().key(0x7DFF, key));
        // The upload has to be queued before pump() runs, or there would be no touch to dispatch.
        // A failed ASSERT here leaves only touch(); the calling test carries on.
        ASSERT_TRUE(wait_until(15000, [&] { return link.display().queue_length() > 0; }));
        link.pump();
    }
    DisplayLink link;
};
}  // namespace

// The cache holds 20 messages and the position counts from 0, so after 21 messages the newest is
// at 19 and the kept ones are 2 to 21. Nineteen steps back reach position 0. The previous icon
// goes dark at the oldest message and the next icon at the newest.
TEST_F(Popup, TheTwentyFirstMessageDropsTheFirst) {
    for (int i = 1; i <= 21; ++i) windows_popup_info_print("消息%d", i);
    EXPECT_EQ(20u, popup_info_count());
    EXPECT_EQ(19, popup_info_position());
    EXPECT_TRUE(sim().window_open());
    EXPECT_EQ("消息21", text());
    EXPECT_EQ((std::vector<uint16_t>{1, 1, 0}), keys());
    // Paging back to the oldest kept message: the second one.
    for (int i = 0; i < 19; ++i) key_info_prompt_callback(0);
    EXPECT_EQ("消息2", text());
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 1}), keys());
}

// Key 0 steps back, 1 is OK and 2 steps forward. The position goes 2, 2, 1, 0, 1 over the first
// four touches, starting from 2. Whether OK is offered belongs to the message and not to the
// window, so it changes while paging.
TEST_F(Popup, TheKeysPageThroughTheCacheAndOkClosesIt) {
    public_info_windows(1, 1, FONT_DSG_TEMP[14]);
    public_info_windows(1, 0, FONT_DSG_TEMP[17]);  // without the OK key
    public_info_windows(1, 1, FONT_DSG_TEMP[18]);
    EXPECT_EQ("停止放电完成，风扇稍后关闭", text());
    touch(2);  // at the newest message the next key does nothing
    EXPECT_EQ(2, popup_info_position());
    touch(0);
    EXPECT_EQ("正在停止放电，请稍后", text());
    EXPECT_EQ((std::vector<uint16_t>{1, 0, 1}), keys()) << "its message came without the OK key";
    touch(0);
    EXPECT_EQ("设备正在启动中，请稍等片刻", text());
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 1}), keys());
    touch(2);
    EXPECT_EQ(1, popup_info_position());
    touch(1);
    EXPECT_EQ(0u, popup_info_count());
    EXPECT_FALSE(sim().window_open());
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 0}), keys());
    // After a close the cache starts afresh: the new message is at position 0, not behind the
    // three earlier ones.
    windows_popup_info_print("新消息");
    EXPECT_EQ(0, popup_info_position());
    EXPECT_TRUE(sim().window_open());
}

TEST_F(Popup, MessagesOutsideTheCacheAreCutToTheirBuffers) {
    // Twenty characters of two GBK bytes each are 40 bytes; this call shows the first 15, which is
    // 30 bytes. It still offers the OK key although nothing is cached.
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "测";
    windows_popup_info(twenty.c_str());
    std::string fifteen;
    for (int i = 0; i < 15; ++i) fifteen += "测";
    EXPECT_EQ(fifteen, text());
    EXPECT_EQ(0u, popup_info_count()) << "not cached";
    EXPECT_EQ(1, keys()[1]);
    windows_popup_info_print_no_ok("进度%d%%", 50);
    EXPECT_EQ("进度50%", text());
    EXPECT_EQ(0u, popup_info_count());
    // A formatted message is cut to 63 GBK bytes, on a character boundary.
    std::string long_text;
    for (int i = 0; i < 40; ++i) long_text += "长";
    windows_popup_info_print("%s", long_text.c_str());
    std::string cut;
    // 40 characters are 80 GBK bytes. The limit of 63 has room for 31 whole characters, 62 bytes;
    // the odd byte stays unused, as half a character would show as garbage.
    for (int i = 0; i < 31; ++i) cut += "长";
    EXPECT_EQ(cut, text());
}

TEST_F(Popup, TheTextOfARefusedStartByModelAndResult) {
    // The flag selects the wording and the code the reason: code 6 speaks of the charging current
    // for flag 2 and of the discharging current for flag 0. A code of 0 or below can still bring
    // up the general wiring text, as 4/0 and 0/-3 do, while some pairs show nothing.
    struct Case {
        int flag, code;
        const char* shown;  // nullptr: nothing shown
    } cases[] = {
        {2, 6, "启动失败，设置的充电电流过高"}, {0, 6, "启动失败，设置的放电电流过高"},
        {0, 4, "启动失败，电压低于额定电压！"}, {11, 5, "启动失败，电压高于额定电压！"},
        {5, 7, "机内温度异常"},                  {1, 14, "设备模块通讯异常"},
        {1, 9, "请再次检查开关及连线是否正确"}, {4, 0, "请再次检查开关及连线是否正确"},
        {0, -3, "请再次检查开关及连线是否正确"},  {3, 4, nullptr},
        {0, 16, nullptr},                        {13, 4, nullptr},
    };
    for (const Case& c : cases) {
        // Emptying the cache first makes the count exactly 0 or 1 for each case. Silence is judged
        // by that count, not by the window's text.
        windows_popup_info_close();
        public_info_window_message(c.flag, c.code);
        if (c.shown == nullptr) {
            EXPECT_EQ(0u, popup_info_count()) << c.flag << "/" << c.code;
        } else {
            EXPECT_EQ(1u, popup_info_count()) << c.flag << "/" << c.code;
            EXPECT_EQ(c.shown, text()) << c.flag << "/" << c.code;
        }
    }
}

TEST_F(Popup, AutomaticStopNoticesByReason) {
    // In the cases that light a lamp its index is the reason less 2: reason 7 lights lamp 5. A
    // lamp of -1 means that none may be lit. Reason 1 has no text of its own and is shown by its
    // number.
    struct Case {
        bool charge;
        int reason;
        const char* shown;
        int lamp;
    } cases[] = {
        {false, 2, "组电压下限到终止", 0}, {false, 7, "单电压差高终止", 5},       {false, 8, "机内温度异常", 6},
        {false, 12, "放电终止，触发系统电压保护！", -1}, {false, 14, "放电模块离线", -1},
        {false, 1, "自动终止，退出码:1", -1},            {true, 5, "功率上限到终止", 3},
        {true, 6, "单电压上限到终止", 4},               {true, 13, "充电终止，触发系统电流保护！", -1},
        {true, 15, "充电模块离线", -1},
    };
    for (const Case& c : cases) {
        // Lamps stay lit between notices, so without these two calls the lamp of one case would
        // still burn in the next.
        handle_dsg_cmd_result(4, 0);  // an exit darkens the lamps
        handle_chg_cmd_result(14, 0);
        if (c.charge)
            chg_show_terminate_confirm_dialog(c.reason);
        else
            dsg_show_terminate_confirm_dialog(c.reason);
        EXPECT_EQ(c.shown, text()) << c.reason;
        const uint8_t* lamps = c.charge ? icon_chg_main_ctl : icon_dsg_main_ctl;
        // With c.lamp at -1 no k matches, so the loop then demands seven dark lamps.
        for (int k = 0; k < 7; ++k) EXPECT_EQ(k == c.lamp ? 1 : 0, lamps[k]) << c.reason << " lamp " << k;
    }
}

TEST_F(Popup, TheDischargeStopNoticeAnswersWithTheBuzzersResult) {
    ::unsetenv("CORVANE_BOARD_ROOT");
    TempDir dir;
    // No node is created at this path. That does not matter here, because a pattern starts and
    // runs even when its node cannot be opened, and only the answer of the start is checked.
    BeeBuzzer buzzer(dir.file("beep"));
    buzzer.setBeepState(1);
    BeeBuzzer* const before = gBuzzer;
    // The global now points at a local object, so it must be put back before the test returns. The
    // checks in between are EXPECTs, which do not leave the function, so the restore is reached
    // even when one fails.
    gBuzzer = &buzzer;
    EXPECT_EQ(1, dsg_show_terminate_confirm_dialog(6)) << "the buzzer beeps";
    EXPECT_EQ(0, dsg_show_terminate_confirm_dialog(6)) << "the buzzer already beeps: it refuses";
    EXPECT_EQ(0, dsg_show_terminate_confirm_dialog(9)) << "no reason of the table: the pop-up's answer";
    EXPECT_EQ("自动终止，退出码:9", text());
    // Switching beeping off also ends the pattern that is playing, so the 0 below comes from the
    // switch and not from a busy buzzer.
    buzzer.setBeepState(0);
    EXPECT_EQ(0, dsg_show_terminate_confirm_dialog(6)) << "beeping switched off";
    gBuzzer = before;
}

TEST_F(Popup, ModulesGoneOfflineAreNamedOnce) {
    // The order matters, since the function compares each mask with the one from its previous call
    // and names only bits newly set. The second step shows that a mask passed while not ready is
    // remembered too. The zero masks in between let the next offline bits count as new. Mask 6
    // sets bits 1 and 2 and names both; 0x1F sets five bits, of which three are named and the
    // total given.
    struct Step {
        uint32_t mask;
        bool ready;
        const char* shown;  // nullptr: nothing new shown
    } steps[] = {
        {1, false, nullptr},
        {1, true, nullptr},  // bit 0 was set at the previous call
        {0, true, nullptr},
        {1u << 24, true, "充电模块1离线"},
        {0, true, nullptr},
        {6, true, "离线:1号电压电流板、2号电压电板"},
        {0, true, nullptr},
        {1u << 14, true, "高压放电1离线"},
        {0, true, nullptr},
        {1u << 13, true, "低压放电10离线"},
        {0, true, nullptr},
        {0x1F, true, "离线:继电器板、1号电压电流板、2号电压电板等5个设备"},
        {0x1F, true, nullptr},  // still offline: not named again
    };
    for (const Step& s : steps) {
        // The cache is not emptied between steps, so a new notice is recognised by the count
        // growing by one.
        const size_t before = popup_info_count();
        public_device_offline_popup(s.mask, s.ready);
        if (s.shown == nullptr) {
            EXPECT_EQ(before, popup_info_count()) << std::hex << s.mask;
        } else {
            EXPECT_EQ(before + 1, popup_info_count()) << std::hex << s.mask;
            EXPECT_EQ(s.shown, text()) << std::hex << s.mask;
        }
    }
}
