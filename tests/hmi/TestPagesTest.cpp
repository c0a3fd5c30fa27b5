// The template and main pages of the discharge and charge tests on the simulated display: what an
// entered value does to the edit copy (stored, or refused with its pop-up), the time inputs, the list
// page's choice, the save and its back key, the refusal to apply an unsaved edit, and the main pages'
// live records.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "HmiRig.h"
#include "app/charge/app_chg_pages.h"
#include "app/commands/app_ctrl.h"
#include "app/cycle/app_cycle_ctrl.h"
#include "app/cycle/app_cycle_pages.h"
#include "app/discharge/app_dsg_pages.h"
#include "app/common/app_popup.h"
#include "app/online/app_ups_pages.h"
#include "app/online/app_ups_temp.h"
#include "controller/iface_db.h"
#include "database/Sqlite_db.h"
#include "controller/iface_page.h"
#include "plugin/Corvane.h"

namespace {
HmiRig& rig() { return HmiRig::start("test-pages"); }

// The window's newest message, "" when the window is closed.
std::string popup(HmiRig& r) { return r.window_open() ? r.window() : ""; }

void fresh_window() { public_info_windows(0, 0, nullptr); }

// A discharge case: the value entered at an input of the edit page and what the edit copy holds then.
struct DsgCase {
    uint8_t position;
    uint32_t value;
    uint32_t (*field)(const dsg_set_mode&);
    uint32_t expect;
    const char* popup;  // "" when taken (or refused without a word)
};
#define F(member) [](const dsg_set_mode& t) -> uint32_t { return t.member; }

// Template 1 as the cases start from: 200 Ah, 10.0 A, the 1-hour rate, 24 cells, end at 1 cell.
dsg_set_mode dsg_start() {
    dsg_set_mode t = dsg_mode[0];
    t.bat_size = 200;
    t.dis_mode = 0;
    t.hour_rate = 10;
    t.pre_cur = 100;
    t.pre_time = 600;
    t.bat_num = 24;
    t.bat_to_cn = 1;
    t.bat_type = 0;
    t.bat_low = 1800;
    return t;
}
}  // namespace

TEST(TestPages, DischargeFieldInputsAreStoredOrRefusedWithTheirReason) {
    HmiRig& r = rig();
    // Group 1 of the station: 40-60 V, 50 A discharge.
    const DsgCase cases[] = {
        {5, 600, F(pre_val), 600, ""},
        {5, 601, F(pre_val), 432, "预放电压:60.1V 超过最大额定电压:60V"},
        {7, 500, F(pre_cur), 500, ""},
        {7, 501, F(pre_cur), 100, "参数错误 预放电流:50.1 A 超过最大值:50 A"},
        {7, 501, F(hour_rate), 0, "参数错误 预放电流:50.1 A 超过最大值:50 A"},  // dropped though refused
        {9, 800, F(hour_rate), 0, ""},
        {6, 50, F(pre_size), 1752, ""},
        {6, 50, F(pre_cur), 350, ""},
        {6, 50, F(bat_low), 1800, ""},
        {6, 50, F(pre_time), 300, ""},
        {6, 55, F(hour_rate), 0, ""},
        {6, 55, F(pre_time), 300, ""},
        {6, 120, F(pre_time), 60, ""},
        {6, 0, F(pre_time), 10, ""},
        // The 0.5 h rate of 200 Ah derives 180.0 A, above the group's 50 A: derived all the same (the
        // template's check refuses it where it is saved or used).
        {6, 5, F(pre_cur), 1800, ""},
        {6, 5, F(hour_rate), 5, ""},
        {6, 5, F(pre_time), 30, ""},
        {10, 3, F(bat_low), 2800, ""},
        // A battery type, a cell check or a mode of no table is stored as entered.
        {10, 5, F(bat_type), 5, ""},
        {10, 5, F(bat_low), 1800, ""},
        {11, 12, F(bat_num), 12, ""},
        {14, 24, F(bat_to_cn), 24, ""},
        {14, 0, F(bat_to_cn), 1, "参数错误 电芯到节数设置不能为0"},
        {14, 25, F(bat_to_cn), 1, "参数错误 电芯到节数设置不能大于电芯数"},
        {15, 2, F(bat_check), 2, ""},
        {4, 3, F(dis_mode), 3, ""},
        {1, 70, F(bat_group_type), 0, ""},  // a figure the page only shows
        {8, 5, F(pre_size), 1000, ""},      // no input there on this page
    };
    r.show_page(53);
    dsg_mode_cnt = 0;
    for (const DsgCase& c : cases) {
        mtmp[0] = dsg_start();
        fresh_window();
        const size_t m = r.mark();
        r.touch(static_cast<uint16_t>(0x8520 + c.position), c.value);
        EXPECT_EQ(c.expect, c.field(mtmp[0])) << "input " << int(c.position) << " = " << c.value;
        EXPECT_EQ(c.popup, popup(r)) << "input " << int(c.position) << " = " << c.value;
        if (c.position == 8) {
            EXPECT_TRUE(r.logged("input position 8 is not on the page", m));
        }
    }
    // The display slot of an entered field shows the edit copy.
    mtmp[0] = dsg_start();
    r.touch(0x8525, 601);
    EXPECT_EQ(432, r.word(0x8505));
    r.touch(0x8525, 480);
    EXPECT_EQ(480, r.word(0x8505));
    // A mode of none of the three pages is stored and turns to no page.
    r.touch(0x8524, 3);
    EXPECT_EQ(53, r.page());
    EXPECT_EQ(3, r.word(0x8504));

    // The resistance and power pages word their refusals their own way.
    r.show_page(51);
    struct PageText {
        uint8_t position;
        uint32_t value;
        const char* popup;
    };
    const PageText resistance[] = {
        {5, 601, "预放电压:60.100000 超过最大额定电压:60"},
        {13, 0, "电芯到节数设置不能为0"},
        {13, 25, "电芯到节数设置不能大于电芯数"},
    };
    for (const PageText& c : resistance) {
        mtmp[0] = dsg_start();
        mtmp[0].dis_mode = 1;
        mtmp[0].pre_res = 20;
        fresh_window();
        r.touch(static_cast<uint16_t>(0x8320 + c.position), c.value);
        EXPECT_EQ(c.popup, popup(r)) << "page 51 input " << int(c.position) << " = " << c.value;
    }
    EXPECT_EQ(432, mtmp[0].pre_val);
    EXPECT_EQ(1, mtmp[0].bat_to_cn);
}

TEST(TestPages, TheModeInputTurnsThePageAndThePowerIsHeldToTheGroupCurrent) {
    HmiRig& r = rig();
    r.show_page(53);
    dsg_mode_cnt = 0;
    mtmp[0] = dsg_start();
    r.touch(0x8524, 2);
    EXPECT_EQ(2, mtmp[0].dis_mode);
    EXPECT_EQ(52, r.page());
    EXPECT_EQ(2, r.word(0x8504)) << "the page the input came from shows the edit copy as it now is";
    // 3.00 kW at 60 V is 50 A: the limit; 3.01 kW is beyond it.
    fresh_window();
    r.touch(0x8426, 300);
    EXPECT_EQ(300, mtmp[0].pre_pwr);
    EXPECT_EQ("", popup(r));
    r.touch(0x8426, 301);
    EXPECT_EQ(300, mtmp[0].pre_pwr);
    EXPECT_EQ("参数错误 预放功率:3.01 KW 计算的电流50.2A 超过最大值:50 A", popup(r));
    EXPECT_EQ(300, r.word(0x8406));
    // Back to constant current from the power page.
    r.touch(0x8424, 0);
    EXPECT_EQ(53, r.page());
}

TEST(TestPages, TimeInputsOfBothKinds) {
    HmiRig& r = rig();
    struct Case {
        const char* text;
        uint32_t minutes;  // 0: refused
        const char* shown_or_popup;
    };
    const Case cases[] = {
        {"7;30", 450, "07H 30M"},
        {"7;30x", 450, "07H 30M"},  // what follows the two numbers is not read
        {"0;1", 1, "00H 01M"},
        {"24;0", 0, "设置小时:24超范围 应为:0-23"},
        {"7;60", 0, "设置分钟:60超范围 应为:0-59"},
        {"8:30", 0, "输入:8:30,格式错误"},
        {"7", 0, "输入:7,格式错误"},
    };
    dsg_mode_cnt = 0;
    chg_mode_cnt = 0;
    for (const Case& c : cases) {
        mtmp[0].pre_time = 5;
        ctmp[0].cha_time = 5;
        fresh_window();
        r.show_page(53);
        r.type(0x8530, c.text);
        r.show_page(62);
        r.type(0x8E18, c.text);
        if (c.minutes != 0) {  // taken
            EXPECT_EQ(c.minutes, mtmp[0].pre_time) << c.text;
            EXPECT_EQ(c.minutes, ctmp[0].cha_time) << c.text;
            EXPECT_EQ(c.shown_or_popup, r.text(0x8510, 4)) << c.text;
            EXPECT_EQ(c.shown_or_popup, r.text(0x8E38, 4)) << c.text;
        } else {
            EXPECT_EQ(5, mtmp[0].pre_time) << c.text;
            EXPECT_EQ(5u, ctmp[0].cha_time) << c.text;
            EXPECT_EQ(c.shown_or_popup, popup(r)) << c.text;
        }
    }
}

namespace {
struct ChgCase {
    uint8_t position;
    uint32_t value;
    uint32_t (*field)(const chg_set_mode&);
    uint32_t expect;
    const char* popup;
    const char* warning = nullptr;  // a refusal told in the log only: its line (the number shows the value)
};
#define C(member) [](const chg_set_mode& t) -> uint32_t { return t.member; }

chg_set_mode chg_start() {
    chg_set_mode t = chg_mode[0];
    t.bat_group_type = 0;
    t.cha_val = 564;
    t.cha_cur = 100;
    t.equ_cha_val = 540;
    t.bat_num = 24;
    t.bat_to_cn = 1;
    t.bat_type = 0;
    t.bat_high = 2350;
    return t;
}
}  // namespace

TEST(TestPages, ChargeFieldInputsAreStoredOrRefusedWithTheirReason) {
    HmiRig& r = rig();
    // Group 1: up to 60 V, 20 A charge.
    // A value above a field's range is only logged; the others say why.
    const ChgCase cases[] = {
        {1, 1, C(bat_group_type), 1, ""},
        {1, 6, C(bat_group_type), 0, "", "CHG_INDEX_62_SET_BAT_GROUP_TYPE val = 6 MAX=6"},
        {4, 100, C(char_ratio), 100, ""},
        {4, 101, C(char_ratio), 10, "", "CHG_INDEX_62_SET_CHG_RATIO val = 101 MAX=100"},
        {5, 600, C(cha_val), 600, ""},
        {5, 601, C(cha_val), 564, "预充电压:60.1V 超过最大额定电压:60V"},
        {6, 200, C(cha_cur), 200, ""},
        {6, 201, C(cha_cur), 100, "参数错误 预充电流:20.1 A 超过最大值:20 A"},
        {10, 601, C(equ_cha_val), 601, ""},  // held to the group's voltage at the save and apply
        {11, 3, C(work_mode), 3, ""},
        {11, 4, C(work_mode), 0, "", "CHG_INDEX_62_SET_WORK_MODE val = 4 MAX=3"},
        {12, 3, C(bat_high), 3650, ""},
        {12, 5, C(bat_type), 0, "", "CHG_INDEX_62_SET_BAT_TYPE val = 5 MAX=4"},
        {13, 240, C(bat_num), 240, ""},
        {13, 241, C(bat_num), 24, "", "CHG_INDEX_62_SET_BAT_NUM val = 241 MAX=240"},
        {14, 30001, C(bat_pd), 200, "", "CHG_INDEX_62_SET_BAT_DIFF val = 30001 MAX=24"},
        {16, 24, C(bat_to_cn), 24, ""},
        {16, 0, C(bat_to_cn), 1, "电芯到节数设置不能为0"},
        {16, 25, C(bat_to_cn), 1, "电芯到节数设置不能大于电芯数"},
        {16, 501, C(bat_to_cn), 1, "", "CHG_INDEX_62_SET_BAT_TO_NUM val = 501 MAX=500"},
        {17, 2, C(bat_check), 1, "", "CHG_INDEX_62_SET_BAT_CHECK val = 2 MAX=1"},
        {2, 90, C(bat_group_type), 0, ""},  // the group's upper voltage: shown only, no input
        {7, 5, C(cha_time), 600, ""},       // no input there
    };
    r.show_page(62);
    chg_mode_cnt = 0;
    for (const ChgCase& c : cases) {
        ctmp[0] = chg_start();
        fresh_window();
        const size_t m = r.mark();
        r.touch(static_cast<uint16_t>(0x8E00 + c.position), c.value);
        EXPECT_EQ(c.expect, c.field(ctmp[0])) << "input " << int(c.position) << " = " << c.value;
        EXPECT_EQ(c.popup, popup(r)) << "input " << int(c.position) << " = " << c.value;
        if (c.warning != nullptr) {
            EXPECT_TRUE(r.logged(c.warning, m)) << c.warning;
            EXPECT_EQ(c.value, r.word(static_cast<uint16_t>(0x8E20 + c.position))) << "the number shows what was entered";
        }
        if (c.position == 2 || c.position == 7) {
            EXPECT_TRUE(r.logged("num_input_chg_mode_callback: input error : tmp:" + std::to_string(c.position), m));
        }
        // The input's number shows what was entered, taken or not; a refused current the stored one.
        EXPECT_EQ(c.position == 6 ? c.field(ctmp[0]) : c.value, r.word(static_cast<uint16_t>(0x8E20 + c.position)))
            << "input " << int(c.position) << " = " << c.value;
    }
    // A battery type presets the cell limit without showing it until the page is filled again.
    ctmp[0] = chg_start();
    chg_mode_set_display(&ctmp[0]);
    r.touch(0x8E0C, 4);
    EXPECT_EQ(4200u, ctmp[0].bat_high);
    EXPECT_EQ(2350, r.word(0x8E2F));
}

TEST(TestPages, AStoredValueOutOfItsRangeBlocksNoEntryThatMendsTheTemplate) {
    HmiRig& r = rig();
    // Rows the host may create: a charge template that no cell ends and whose work mode is none of the
    // four, a discharge template of battery type 7 with a cell check of 5.
    chg_mode_cnt = 0;
    ctmp[0] = chg_start();
    ctmp[0].bat_to_cn = 0;
    ctmp[0].work_mode = 7;
    r.show_page(62);
    fresh_window();
    r.touch(0x8E03, 150);  // the rated capacity
    EXPECT_EQ(150u, ctmp[0].bat_size);
    r.touch(0x8E04, 50);  // the charge ratio, a field with a range of its own
    EXPECT_EQ(50u, ctmp[0].char_ratio);
    r.touch(0x8E10, 2);  // the cells that end the charge: the template is mended
    EXPECT_EQ(2u, ctmp[0].bat_to_cn);
    EXPECT_EQ("", popup(r));
    ctmp[0] = chg_mode[0];

    dsg_mode_cnt = 0;
    mtmp[0] = dsg_start();
    mtmp[0].bat_type = 7;
    mtmp[0].bat_check = 5;
    r.show_page(53);
    fresh_window();
    r.touch(0x8523, 150);
    EXPECT_EQ(150, mtmp[0].bat_size);
    EXPECT_EQ("", popup(r));
    mtmp[0] = dsg_mode[0];
}

TEST(TestPages, TheGroupKeyOfTheChargeEditPageChoosesOnTheBatteryTypePage) {
    HmiRig& r = rig();
    chg_mode_cnt = 2;
    ctmp[2] = chg_mode[2];
    r.show_page(60);
    r.touch(0x8CFF, 1);  // edit template 3
    EXPECT_EQ(62, r.page());
    r.touch(0x8EFF, 4);
    EXPECT_EQ(55, r.page());
    r.touch(0x87FF, 2);  // the 130 V group
    EXPECT_EQ(62, r.page());
    EXPECT_EQ(1u, ctmp[2].bat_group_type);
    EXPECT_EQ((std::vector<uint16_t>{90, 130}), r.words(0x8E21, 2)) << "the page shows the group's limits";
    // Back from the page reached through page 55: the list, and the unsaved choice is dropped.
    r.touch(0x8EFF, 0);
    EXPECT_EQ(60, r.page());
    EXPECT_EQ(0u, ctmp[2].bat_group_type);
    chg_mode_cnt = 0;
}

TEST(TestPages, ListPagesChooseTheTemplateAndShowItsOverview) {
    HmiRig& r = rig();
    r.show_page(50);
    r.touch(0x8223, 1);
    EXPECT_EQ(3, dsg_mode_cnt);
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 0, 1, 0, 0, 0, 0}), r.words(0x8200, 8));
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 0, 1, 0, 0, 0, 0}), r.words(0x8220, 8));
    EXPECT_EQ(mtmp[3].bat_size, r.word(0x8209));
    EXPECT_EQ(mtmp[3].pre_time / 60, r.word(0x820D));
    r.touch(0x8225, 0);  // a 0 chooses with every mark dark; a 2 does nothing
    EXPECT_EQ(5, dsg_mode_cnt);
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 0, 0}), r.words(0x8200, 8));
    EXPECT_EQ(mtmp[5].bat_size, r.word(0x8209));
    r.touch(0x8222, 2);
    EXPECT_EQ(5, dsg_mode_cnt);
    dsg_mode_cnt = 0;

    r.show_page(60);
    r.touch(0x8C2C, 1);  // selection input 4: template 5
    EXPECT_EQ(4, chg_mode_cnt);
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 0, 0, 1, 0, 0, 0}), r.words(0x8C08, 8));
    EXPECT_EQ(ctmp[4].cha_val, r.word(0x8C02));
    chg_mode_cnt = 0;
}

TEST(TestPages, SaveBackAndTheRefusalToApplyAnUnsavedEdit) {
    HmiRig& r = rig();
    r.show_page(50);
    r.touch(0x8221, 1);  // template 2
    r.touch(0x82FF, 1);  // edit: from the stored row
    EXPECT_EQ(53, r.page());
    EXPECT_EQ(1, dsg_mode_set_page_flag);
    r.touch(0x8527, 250);  // 25.0 A
    r.touch(0x82FF, 2);    // not a key of this page: nothing
    // Back without a save: the edit is dropped and the operator told.
    r.touch(0x85FF, 0);
    EXPECT_EQ(50, r.page());
    EXPECT_EQ("模版:2 未保存,返回", popup(r));
    EXPECT_EQ(100, mtmp[1].pre_cur);

    // Edit and save: stored, the page stays, and its back key neither restores nor warns.
    r.touch(0x82FF, 1);
    r.touch(0x8527, 250);
    r.touch(0x85FF, 1);
    EXPECT_EQ(53, r.page());
    EXPECT_EQ("保存成功", popup(r));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"250"}}),
              r.history_rows("SELECT pre_cur FROM qnr_dsg_event WHERE id = 2"));
    EXPECT_EQ(250, dsg_mode[1].pre_cur);
    fresh_window();
    r.touch(0x85FF, 0);
    EXPECT_EQ(50, r.page());
    EXPECT_EQ("", popup(r));
    EXPECT_EQ(250, mtmp[1].pre_cur);
    EXPECT_EQ(250, r.word(0x820B)) << "the overview shows the saved current";

    // An edit that fails the template check is not saved; the edit copy goes back to the stored row.
    r.touch(0x82FF, 1);
    mtmp[1].bat_to_cn = 0;
    const size_t refused = r.mark();
    r.touch(0x85FF, 1);
    EXPECT_EQ("参数错误 电芯到节数设置不能为0", popup(r));
    EXPECT_TRUE(r.logged("DSG MODE:2 数据校验失败，不保存:0", refused));
    EXPECT_EQ(1, mtmp[1].bat_to_cn);
    r.touch(0x85FF, 0);

    // Confirming while the edit copy differs from the stored row is refused; nothing is sent.
    mtmp[1].pre_cur = 260;
    const size_t m = r.mark();
    r.touch(0x82FF, 2);
    EXPECT_EQ("模版:2 未保存,请先保存", popup(r));
    EXPECT_EQ(50, r.page());
    EXPECT_FALSE(r.logged("同步中", m));
    mtmp[1] = dsg_mode[1];
    // Saved: the confirm sends the sync. The rig runs no command thread, so the start-up's sync still
    // waits in the queue: the sync is refused as busy and the page says so, never "已同步".
    r.touch(0x82FF, 2);
    EXPECT_EQ(54, r.page());
    EXPECT_TRUE(r.logged("设置当前放电模版:2 同步中", m));
    EXPECT_EQ("设置当前放电模版:2 同步失败,设备繁忙", popup(r));
    // A sync result nobody waits for shows nothing when it succeeded.
    fresh_window();
    r.post_reply(0x86FF, 0, 0, 2000);
    EXPECT_EQ("", popup(r));
    dsg_mode_cnt = 0;
}

TEST(TestPages, MainPageRecordsShowTheDataStateAndThePhase) {
    HmiRig& r = rig();
    uint16_t rec[16];
    std::memset(rec, 0, sizeof(rec));
    r.show_page(54);
    r.post(0xF000, 0x8600, rec, sizeof(rec));
    EXPECT_EQ("开始", r.text(0x8640, 8));
    EXPECT_EQ("数据就位", r.text(0x8650, 8)) << "no module lost (the rig runs no supervision)";
    const size_t m = r.mark();
    r.post(0xF000, 0x8700, rec, sizeof(rec));
    EXPECT_TRUE(r.logged("iface_dsg_main_callback addr:34560 err", m));

    r.show_page(63);
    EXPECT_EQ("待机", r.text(0x8F30, 8));
    rec[15] = 2;
    r.post(0xF300, 0x8F00, rec, sizeof(rec));
    EXPECT_EQ("浮充", r.text(0x8F30, 8));
    rec[15] = 5;
    r.post(0xF300, 0x8F00, rec, sizeof(rec));
    EXPECT_TRUE(r.logged("iface_chg_main_callback chg_mode:5 err", m));
    EXPECT_EQ("浮充", r.text(0x8F30, 8));
    rec[15] = 3;
    r.post(0xF300, 0x8F00, rec, sizeof(rec));
    EXPECT_EQ("临时电源", r.text(0x8F30, 8));
}

namespace {
// Template 1, chosen, on a 300 V group after an unused one: the discharge units reach the 130 V of the
// leading groups only. The back-end record and template 1 (stored, and its copies on the pages) are put
// back however the test ends, for the tests that run after it in this process.
class Template1BeyondEveryModuleLevel {
public:
    Template1BeyondEveryModuleLevel() : stored_(dsg_mode[0]), edit_(mtmp[0]), chosen_(dsg_mode_cnt) {
        EXPECT_EQ(0, iface_db_read_backend(&backend_));
        EXPECT_EQ(0, iface_db_read_dsg_temp(1, &row_));
        HmiRig::store_backend([](set_backend_param& b) {
            b.ch3_vol_max = 0;
            b.ch4_vol_max = 300, b.ch4_vol_min = 200, b.ch4_max_dis = 50;
        });
        dsg_set_mode t = row_;
        t.bat_group_type = 3;
        EXPECT_EQ(0, iface_db_update_dsg_temp(1, &t));
        dsg_mode_cnt = 0;
        dsg_mode[0] = mtmp[0] = t;
    }
    ~Template1BeyondEveryModuleLevel() {
        const set_backend_param backend = backend_;
        HmiRig::store_backend([&backend](set_backend_param& b) { b = backend; });
        iface_db_update_dsg_temp(1, &row_);
        dsg_mode[0] = stored_;
        mtmp[0] = edit_;
        dsg_mode_cnt = chosen_;
    }

private:
    set_backend_param backend_;
    dsg_set_mode row_;
    dsg_set_mode stored_, edit_;
    uint8_t chosen_;
};
}  // namespace

TEST(TestPages, AStartWhoseGroupNoModuleLevelReachesIsRefusedWithItsPopup) {
    HmiRig& r = rig();
    Template1BeyondEveryModuleLevel beyond;
    r.show_page(54);
    fresh_window();
    const size_t m = r.mark();
    r.touch(0x86FF, 9);  // run key in standby: a start of template 1
    EXPECT_EQ("开始放电失败,放电模版1的组电压没有可用的放电模块", popup(r));
    EXPECT_FALSE(r.logged("开始放电失败,设备繁忙", m)) << "nothing was queued";
}

TEST(TestPages, AConfirmSaysWhatStoodInTheWayOfItsSyncAndARefusedOneKeepsTheAnswerAwaited) {
    HmiRig& r = rig();
    Template1BeyondEveryModuleLevel beyond;
    r.show_page(50);
    fresh_window();
    r.touch(0x82FF, 2);
    EXPECT_EQ("设置当前放电模版:1 同步失败,组电压没有可用的放电模块", popup(r));

    // The confirm of template 2 was queued and waits for the work mode's answer; a confirm of template 3
    // meanwhile is refused (a command is in flight), and the answer of the first still says so.
    test_sync_pending(TEST_KIND_DSG, 1);
    dsg_mode_cnt = 2;
    mtmp[2] = dsg_mode[2];
    r.show_page(50);
    r.touch(0x82FF, 2);
    EXPECT_EQ("设置当前放电模版:3 同步失败,设备繁忙", popup(r));
    r.post_reply(0x86FF, 0, 0, 2000);
    EXPECT_EQ("设置当前放电模版:2 已同步", popup(r));
    dsg_mode_cnt = 0;
}

namespace {
// A main page of the shared parts on spare display addresses, whose test "runs" in the rig's standby
// state, with a difference limit the test sets.
long diff_limit_mv = 50;
bool cells_checked_by_test = false;
uint8_t spare_lamps[7] = {};
bool spare_limit(long* mv) {
    if (cells_checked_by_test) return false;
    *mv = diff_limit_mv;
    return true;
}
void spare_record(unsigned char* frame, unsigned short len);
const test_run_text kSpareTexts[] = {{1, "暂停"}};
test_main_page spare = {"spare_main", 54, 0xF0F0, 0x86A0, 16, 0x86B0, 7, spare_lamps, 5, 0x86C0, 0x86D0, 0,
                        nullptr, 0, kSpareTexts, 1, "开始", 0, spare_limit, spare_record, {}, {}, nullptr,
                        nullptr, nullptr, 0, 0, 0};
void spare_record(unsigned char* frame, unsigned short len) { test_main_record(spare, frame, len); }
}  // namespace

TEST(TestPages, TheDifferenceLampFollowsTheRecordOnlyWhileTheTestLeavesTheCellsUnchecked) {
    HmiRig& r = rig();
    test_main_create(spare);
    r.show_page(54);
    uint16_t rec[16];
    std::memset(rec, 0, sizeof(rec));
    struct Case {
        uint16_t diff_mv;
        bool checked;
        uint16_t lamp;
    };
    // A 50 mV limit: 51 lights, 49 darkens, 50 lights; while the test checks its cells the lamp keeps.
    const Case cases[] = {{51, false, 1}, {49, false, 0}, {50, false, 1}, {10, true, 1}, {49, false, 0}, {90, true, 0}};
    for (const Case& c : cases) {
        cells_checked_by_test = c.checked;
        rec[10] = c.diff_mv;
        r.post(0xF0F0, 0x86A0, rec, sizeof(rec));
        EXPECT_EQ(c.lamp, r.word(0x86B5)) << c.diff_mv << (c.checked ? " checked" : "");
        EXPECT_EQ(c.lamp, spare_lamps[5]);
    }
    // The run-key text is rewritten only when the state changes, not with every record.
    test_main_show_run_text(spare, "继续");
    r.post(0xF0F0, 0x86A0, rec, sizeof(rec));
    EXPECT_EQ("继续", r.text(0x86C0, 8));
}

namespace {
// The charge main page's own record handler on spare display addresses, whose test "runs" in the
// rig's standby state: the cell difference limit is the one the page reads from the charge start
// parameters.
uint8_t chg_spare_lamps[7] = {};
test_main_page chg_spare;
void chg_spare_record(unsigned char* frame, unsigned short len) { test_main_record(chg_spare, frame, len); }
}  // namespace


// The difference lamp of the discharge and charge main pages (inside a cycle too) reads the start
// parameters of the running test while remote starts rewrite them on a host thread (ThreadSanitizer
// watches the meeting): the spare page takes each main page's limit and "runs" in the rig's standby.
TEST(TestPages, TheDifferenceLampReadsTheStartParametersWhileRemoteStartsRewriteThem) {
    HmiRig& r = rig();
    struct Case {
        const char* name;
        bool (*limit)(long*);
        uint8_t cycle;
        int action;
        const char* json;
    };
    const Case cases[] = {
        {"discharge", dsg_main_page.diff_limit, 0, 201, R"({"dsg_template_id":1})"},
        {"charge", chg_main_page.diff_limit, 0, 211, R"({"chg_template_id":1})"},
        {"cycle discharge", dsg_main_page.diff_limit, 1, 221,
         R"({"dsg_template_id":1,"chg_template_id":1,"operate_order":2,"transfer_interval":1,"repeat_set":1})"},
        {"cycle charge", chg_main_page.diff_limit, 1, 221,
         R"({"dsg_template_id":1,"chg_template_id":1,"operate_order":1,"transfer_interval":1,"repeat_set":1})"},
    };
    test_main_page page = spare;
    uint16_t rec[16];
    std::memset(rec, 0, sizeof(rec));
    rec[10] = 60000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.diff_limit = c.limit;
        test_main_create(page);
        std::memset(spare_lamps, 0, sizeof(spare_lamps));
        r.show_page(54);
        cycle_mode_flag = c.cycle;
        std::atomic<bool> stop{false};
        std::atomic<int> starts{0};
        std::thread host([&] {
            while (!stop.load() && starts.load() < 400) {
                r.corvane().DeviceIoControl(0, c.action, c.json);
                ++starts;
            }
        });
        // The records straight to the page's handler, as the display thread runs it.
        unsigned char frame[9 + sizeof(rec)] = {};
        frame[7] = 0x86;
        frame[8] = 0xA0;
        std::memcpy(frame + 9, rec, sizeof(rec));
        int records = 0;
        while (starts.load() < 40 || records < 40) {
            test_main_record(page, frame, sizeof(frame));
            ++records;
        }
        stop = true;
        host.join();
        r.pump();
        // 60 V of difference is beyond any template's limit: after the starts the lamp shows it unless the
        // started template checks its cells (the lamp then keeps its state).
        r.post(0xF0F0, 0x86A0, rec, sizeof(rec));
        long limit = 0;
        if (c.limit(&limit)) {
            EXPECT_EQ(1, spare_lamps[5]);
        }
        EXPECT_GE(starts.load(), 20);
        cycle_mode_flag = 0;
    }
    test_main_create(spare);
}
TEST(TestPages, TheChargeDifferenceLampLightsAtExactlyTheLimitTheTemplateGives) {
    HmiRig& r = rig();
    chg_spare = chg_main_page;
    chg_spare.iface = 0xF0F1;
    chg_spare.record_vp = 0xAA00;
    chg_spare.lamp_vp = 0xAA10;
    chg_spare.lamps = chg_spare_lamps;
    chg_spare.run_text_vp = 0xAA40;
    chg_spare.data_text_vp = 0xAA50;
    chg_spare.phase_text_vp = 0;
    chg_spare.running_state = 0;
    chg_spare.on_record = chg_spare_record;
    test_main_create(chg_spare);
    // Template 1 with a 50 mV difference limit and the cell check off, as a start sends it.
    chg_set_mode saved;
    ASSERT_EQ(0, iface_db_read_chg_temp(1, &saved));
    chg_set_mode t = saved;
    t.bat_pd = 50;
    t.bat_check = 0;
    ASSERT_EQ(0, iface_db_update_chg_temp(1, &t));
    ASSERT_EQ(0, chg_data_sync(0, &chg_start_data));
    cycle_mode_flag = 0;
    uint16_t rec[16] = {};
    for (const uint16_t diff_mv : {50, 49, 51, 50}) {
        rec[10] = diff_mv;
        r.post(0xF0F1, 0xAA00, rec, sizeof(rec));
        EXPECT_EQ(diff_mv >= 50 ? 1 : 0, r.word(0xAA15)) << diff_mv << " mV";
    }
    ASSERT_EQ(0, iface_db_update_chg_temp(1, &saved));
    ctmp[0] = saved;
}

TEST(TestPages, ARefusedStartShowsItsReasonInTheTextsOfThePagesTheOperatorCameFrom) {
    HmiRig& r = rig();
    struct Case {
        uint16_t page;  // the page shown when the result comes
        uint16_t family;
        uint16_t action;
        uint16_t code;
        const char* text;  // "" nothing shown
    };
    const Case cases[] = {
        {54, 2000, 1, 4, "启动失败，电压低于额定电压！"},
        {54, 2000, 5, 5, "启动失败，电压高于额定电压！"},
        {54, 2000, 1, 6, "启动失败，设置的放电电流过高"},
        {63, 2000, 1, 6, "启动失败，设置的充电电流过高"},
        {54, 2000, 1, 7, "机内温度异常"},
        {54, 2000, 5, 14, "设备模块通讯异常"},
        {54, 2000, 1, 9, "请再次检查开关及连线是否正确"},
        {54, 2000, 1, 16, ""},
        {54, 2000, 7, 4, "启动失败，电压低于额定电压！"},  // any other action that fails
        {63, 2001, 11, 6, "启动失败，设置的充电电流过高"},
        {54, 2001, 15, 6, "启动失败，设置的放电电流过高"},
        {77, 2003, 31, 14, "设备模块通讯异常"},
        {77, 2003, 35, 6, "启动失败，设置的放电电流过高"},
        {77, 2003, 31, 4, "启动失败，电压低于额定电压！"},
    };
    for (const Case& c : cases) {
        r.show_page(c.page);
        fresh_window();
        r.post_reply(0x86FF, c.code, c.action, c.family);
        EXPECT_EQ(c.text, popup(r)) << "family " << c.family << " action " << c.action << " code " << c.code
                                    << " on page " << c.page;
    }
}

TEST(TestPages, ADischargeStartShowsTheModeAndASuccessfulExitDarkensTheCycleLamp) {
    HmiRig& r = rig();
    // Template 1 of the 48 V group, which the rig's discharge unit serves, at constant current: the
    // main page's key 1 names its mode.
    dsg_set_mode saved;
    ASSERT_EQ(0, iface_db_read_dsg_temp(1, &saved));
    dsg_set_mode t = saved;
    t.bat_group_type = 0;
    t.dis_mode = 0;
    ASSERT_EQ(0, iface_db_update_dsg_temp(1, &t));
    dsg_mode[0] = mtmp[0] = t;
    dsg_mode_cnt = 0;
    r.show_page(54);
    r.touch(0x86FF, 1);
    ASSERT_EQ("恒流放电", r.text(0x8630, 8));
    // Stored as a constant-power template: the main page still names the mode it showed.
    t.dis_mode = 2;
    t.pre_pwr = 100;
    ASSERT_EQ(0, iface_db_update_dsg_temp(1, &t));
    dsg_mode[0] = mtmp[0] = t;
    // A start from the host shows the stored template's mode on the main page (the rig's queue still
    // holds the start-up's sync, so the start itself is refused as busy).
    r.corvane().DeviceIoControl(0, 201, R"({"dsg_template_id":1})");
    EXPECT_EQ("恒功率放电", r.text(0x8630, 8));
    ASSERT_EQ(0, iface_db_update_dsg_temp(1, &saved));
    dsg_mode[0] = mtmp[0] = saved;

    // The cycle page's discharge lamp, lit by a cycle record, goes dark with a successful exit.
    const uint16_t discharging[4] = {1, 0, 0, 0};
    r.post(IFACE_ADDR_CYCLE_MAIN, VP_CYCLE_MAIN, discharging, sizeof(discharging));
    ASSERT_EQ(1, r.word(0x9610));
    r.show_page(54);
    fresh_window();
    r.post_reply(0x86FF, 0, 4, 2000);
    EXPECT_EQ(0, r.word(0x9610));
    EXPECT_EQ("退出放电成功", popup(r));
    EXPECT_EQ("开始", r.text(0x8640, 8));
}

TEST(TestPages, EveryChargeCommandShowsTheChargeMainPageWhateverThreadItComesOn) {
    HmiRig& r = rig();
    // Remote charge commands on a thread of their own; the rig's queue is busy, so each is refused.
    struct Case {
        int action;
        const char* refusal;
    };
    const Case cases[] = {{211, "开始充电失败,设备繁忙"},
                          {212, "停止充电失败,设备繁忙"},
                          {213, "继续充电失败,设备繁忙"},
                          {214, "退出充电失败,设备繁忙"}};
    for (const Case& c : cases) {
        r.show_page(54);
        fresh_window();
        int result = -1;
        std::thread host([&] { result = r.corvane().DeviceIoControl(0, c.action, R"({"chg_template_id":3})"); });
        host.join();
        EXPECT_EQ(1, result) << c.action;
        EXPECT_EQ(63, r.page()) << c.action;
        // The choice of the template reaches the pages on the display thread.
        r.pump();
        EXPECT_EQ(2, chg_mode_cnt) << c.action;
        EXPECT_EQ(c.refusal, popup(r)) << c.action;
    }
    chg_mode_cnt = 0;
}

namespace {
// One kind's template pages against its remote start: where the edit copy lives, how the stored row is
// read and written, the page and key of the save, and the start a host sends meanwhile.
struct SaveRace {
    const char* name;
    int action;        // the remote start
    const char* json;
    uint16_t from;     // the page the edit page is entered from, and the edit page
    uint16_t page;
    void (*key)(unsigned int);  // the edit page's key handler and its save key
    unsigned save_key;
};

// Every field of a discharge / charge template but its id and data id, the same in two rows.
bool same_row(const dsg_set_mode& a, const dsg_set_mode& b) {
    return std::memcmp(reinterpret_cast<const uint8_t*>(&a) + 8, reinterpret_cast<const uint8_t*>(&b) + 8, sizeof(a) - 8) == 0;
}
bool same_row(const chg_set_mode& a, const chg_set_mode& b) {
    return std::memcmp(reinterpret_cast<const uint8_t*>(&a) + 8, reinterpret_cast<const uint8_t*>(&b) + 8, sizeof(a) - 8) == 0;
}

bool same_row(const qnr_ups_event& a, const qnr_ups_event& b) {
    const uint32_t qnr_ups_event::*fields[] = {
        &qnr_ups_event::bat_group_id, &qnr_ups_event::bat_group_type, &qnr_ups_event::bat_size,
        &qnr_ups_event::dis_mode,     &qnr_ups_event::pre_val,        &qnr_ups_event::pre_cur,
        &qnr_ups_event::pre_time,     &qnr_ups_event::pre_size,       &qnr_ups_event::bat_num,
        &qnr_ups_event::bat_pd,       &qnr_ups_event::bat_low,        &qnr_ups_event::bat_to_cn};
    for (auto f : fields)
        if (a.*f != b.*f) return false;
    return a.bat_group_name == b.bat_group_name;
}
int ups_write(uint8_t number, const qnr_ups_event* in) {
    qnr_ups_event row = *in;
    row.id = number;
    return SqliteDbHolder::Instance().UPSUpdateEvent(row);
}
int ups_read(uint8_t number, qnr_ups_event* out) {
    boost::shared_ptr<qnr_ups_event> row = SqliteDbHolder::Instance().UPSGetEvent(number);
    if (!row) return 1;
    *out = *row;
    return 0;
}
void ups_rows(qnr_ups_event* bad, qnr_ups_event* good) {
    ASSERT_EQ(0, ups_read(1, good));
    *bad = *good;
    good->bat_group_id = 7, good->bat_group_type = 0, good->bat_size = 120, good->dis_mode = 0, good->pre_val = 480;
    good->pre_cur = 300, good->pre_time = 90, good->pre_size = 500, good->bat_num = 20, good->bat_pd = 50;
    good->bat_low = 1750, good->bat_to_cn = 3, good->hour_rate = 0, good->bat_group_name = "GOOD";
    // Above the 60 V of its group: the online check refuses it.
    bad->bat_group_id = 8, bad->bat_group_type = 0, bad->bat_size = 130, bad->dis_mode = 0, bad->pre_val = 700;
    bad->pre_cur = 310, bad->pre_time = 95, bad->pre_size = 510, bad->bat_num = 21, bad->bat_pd = 51;
    bad->bat_low = 1760, bad->bat_to_cn = 2, bad->hour_rate = 0, bad->bat_group_name = "BAD";
}

// Two discharge rows of template 1 that differ in every field: `bad` fails the template check (no cell
// ends the test), `good` passes it.
void dsg_rows(dsg_set_mode* bad, dsg_set_mode* good) {
    ASSERT_EQ(0, iface_db_read_dsg_temp(1, good));
    *bad = *good;
    good->bat_group_id = 7, good->bat_group_type = 0, good->bat_size = 120, good->dis_mode = 0, good->pre_val = 480;
    good->pre_cur = 300, good->pre_pwr = 1, good->pre_res = 2, good->pre_time = 90, good->pre_size = 500;
    good->bat_check = 1, good->bat_type = 1, good->bat_num = 20, good->bat_pd = 50, good->bat_low = 1750;
    good->bat_to_cn = 3, good->hour_rate = 0;
    bad->bat_group_id = 8, bad->bat_group_type = 1, bad->bat_size = 130, bad->dis_mode = 1, bad->pre_val = 470;
    bad->pre_cur = 310, bad->pre_pwr = 3, bad->pre_res = 400, bad->pre_time = 95, bad->pre_size = 510;
    bad->bat_check = 0, bad->bat_type = 2, bad->bat_num = 21, bad->bat_pd = 51, bad->bat_low = 1760;
    bad->bat_to_cn = 0, bad->hour_rate = 10;
}
void chg_rows(chg_set_mode* bad, chg_set_mode* good) {
    ASSERT_EQ(0, iface_db_read_chg_temp(1, good));
    *bad = *good;
    good->bat_group_id = 7, good->bat_group_type = 0, good->bat_size = 120, good->char_ratio = 10, good->cha_val = 560;
    good->cha_cur = 100, good->cha_time = 90, good->cha_size = 500, good->equ_cha_val = 540, good->work_mode = 0;
    good->bat_check = 1, good->bat_type = 0, good->bat_num = 24, good->bat_pd = 50, good->bat_high = 2350;
    good->bat_to_cn = 2;
    bad->bat_group_id = 8, bad->bat_group_type = 1, bad->bat_size = 130, bad->char_ratio = 11, bad->cha_val = 570;
    bad->cha_cur = 110, bad->cha_time = 95, bad->cha_size = 510, bad->equ_cha_val = 550, bad->work_mode = 1;
    bad->bat_check = 0, bad->bat_type = 1, bad->bat_num = 25, bad->bat_pd = 51, bad->bat_high = 2360;
    bad->bat_to_cn = 0;
}

// A remote start meets a page save of template 1 at its worst moment: the edit copy holds a row that
// passes the check, the stored row is one that fails it, and the start runs on a host thread between the
// save's check (its last line, the current within the group's limit) and its store. A save that says
// "保存成功" stored the row it checked; a refused one left the stored row alone.
template <class Record>
void race_saves(HmiRig& r, const SaveRace& race, Record* edit, const Record& bad, const Record& good,
                int (*write)(uint8_t, const Record*), int (*read)(uint8_t, Record*)) {
    std::atomic<int> asked{0}, done{0};
    std::atomic<bool> armed{false}, stop{false};
    const std::thread::id display = std::this_thread::get_id();
    r.log().on_line([&](const std::string& line) {
        if (std::this_thread::get_id() != display || !armed.load() || line.find("预放电流:") == std::string::npos) return;
        armed = false;
        const int n = ++asked;
        while (done.load() != n) std::this_thread::yield();
    });
    std::thread host([&] {
        int served = 0;
        while (!stop.load()) {
            if (asked.load() == served) {
                std::this_thread::yield();
                continue;
            }
            r.corvane().DeviceIoControl(0, race.action, race.json);
            done = ++served;
        }
    });
    int saved = 0;
    for (int k = 0; k < 5; ++k) {
        r.pump();  // what the last start handed to the display thread
        ASSERT_EQ(0, write(1, &bad));
        *edit = good;
        r.show_page(race.from);
        r.show_page(race.page);
        const size_t m = r.mark();
        armed = true;
        race.key(race.save_key);  // the save key's handler, on the display thread
        armed = false;
        Record stored{};
        ASSERT_EQ(0, read(1, &stored));
        if (r.logged("保存成功", m)) {
            ++saved;
            EXPECT_TRUE(same_row(stored, good)) << race.name << " save " << k << ": a row stored as saved that was not checked";
        } else {
            EXPECT_TRUE(same_row(stored, bad)) << race.name << " save " << k << ": a refused save changed the row";
        }
    }
    r.log().on_line(nullptr);
    stop = true;
    host.join();
    r.pump();
    EXPECT_EQ(5, asked.load()) << race.name << ": a start met every save";
    EXPECT_EQ(5, saved) << race.name;
    ASSERT_EQ(0, write(1, &good));
}
}  // namespace

TEST(TestPages, ARemoteStartAndAPageSaveOfOneTemplateNeverStoreARowTheSaveDidNotCheck) {
    HmiRig& r = rig();
    dsg_set_mode dsg_bad, dsg_good;
    dsg_rows(&dsg_bad, &dsg_good);
    chg_set_mode chg_bad, chg_good;
    chg_rows(&chg_bad, &chg_good);
    dsg_mode_cnt = 0;
    chg_mode_cnt = 0;
    dsg_mode_set_page_flag = 1;  // the edit page opened from the list: the save keeps it open
    const SaveRace dsg_race = {"discharge", 201, R"({"dsg_template_id":1})", 50, 53, key_dsg_set_callback, 1};
    race_saves(r, dsg_race, &mtmp[0], dsg_bad, dsg_good, iface_db_update_dsg_temp, iface_db_read_dsg_temp);
    const SaveRace cycle_race = {"cycle", 221, R"({"dsg_template_id":1,"chg_template_id":1,"operate_order":2})", 50,
                                 53, key_dsg_set_callback, 1};
    race_saves(r, cycle_race, &mtmp[0], dsg_bad, dsg_good, iface_db_update_dsg_temp, iface_db_read_dsg_temp);
    const SaveRace chg_race = {"charge", 211, R"({"chg_template_id":1})", 60, 62, key_chg_mode_callback, 3};
    race_saves(r, chg_race, &ctmp[0], chg_bad, chg_good, iface_db_update_chg_temp, iface_db_read_chg_temp);
    qnr_ups_event ups_bad, ups_good;
    ups_rows(&ups_bad, &ups_good);
    ups_mode_cnt = 0;
    const SaveRace ups_race = {"online", 231, R"({"ups_template_id":1})", 73, 76, key_ups_mode_callback, 48};
    race_saves(r, ups_race, &utmp[0], ups_bad, ups_good, ups_write, ups_read);
}

TEST(TestPages, AfterAHostCycleStartInAnotherOrderPage70StartsTheOrderItShows) {
    HmiRig& r = rig();
    r.show_page(70);
    r.touch(0x9600, 0);  // order 1 chosen and stored
    cycle_set_mode stored;
    ASSERT_EQ(0, iface_db_read_cycle(&stored));
    ASSERT_EQ(1, stored.work_mode);
    // A host start in order 2 (discharge first) from a thread of its own; the rig's queue is busy, so
    // the command itself is refused, but the page shows what the entry did.
    std::thread host([&] {
        r.corvane().DeviceIoControl(
            0, 221, R"({"dsg_template_id":1,"chg_template_id":1,"operate_order":2,"transfer_interval":1,"repeat_set":1})");
    });
    host.join();
    r.pump();
    EXPECT_EQ(70, r.page());
    EXPECT_EQ(0, r.word(0x9620)) << "page 70 shows the stored order 1";
    // A good start result opens the page of the order the cycle was started in: discharge first.
    r.post_reply(0x86FF, 0, 21, 2002);
    EXPECT_EQ(54, r.page());
    // The start key of page 70 starts the order the page shows.
    r.show_page(70);
    std::memset(&cycle_start_data, 0, sizeof(cycle_start_data));
    r.touch(0x96FF, 4);
    EXPECT_EQ(1, cycle_start_data.operateOrder) << "page 70 shows order " << r.word(0x9620) + 1;
    cycle_mode_flag = 0;
}

TEST(TestPages, TheRunAndExitKeysOfTheMainPagesLogWhatTheyDid) {
    HmiRig& r = rig();
    // The rig's instrument stands by and its command queue is busy: every command is refused.
    struct Case {
        uint16_t page, key_vp;
        unsigned key;
        uint8_t cycle;
        const char* line;
    };
    const Case cases[] = {
        {54, 0x86FF, 9, 1, "dsg cycle run error..."},  // a cycle starts from its own page
        {54, 0x86FF, 0, 0, "discharger_ctrl DSG_WORK_BACKUP ERROR RET:1"},
        {54, 0x86FF, 0, 1, "cycle dsg key backup error..."},
        {63, 0x8FFF, 13, 0, "CHG_RUN_STATE:0 cycle_mode_flag:0+++++++++++++++++++++++++++"},
        {63, 0x8FFF, 13, 1, "chg is clcle mode cycle_mode_flag:1..."},
        {63, 0x8FFF, 14, 0, "chg backup error..."},
        {63, 0x8FFF, 14, 1, "cycle chg key backup error..."},
    };
    for (const Case& c : cases) {
        cycle_mode_flag = c.cycle;
        r.show_page(c.page);
        const size_t m = r.mark();
        r.touch(c.key_vp, c.key);
        EXPECT_TRUE(r.logged(c.line, m)) << c.line;
    }
    cycle_mode_flag = 0;
}
