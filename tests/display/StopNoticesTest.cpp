// The automatic-stop notices of every family (discharge, charge, online discharge, online charge) by
// the bytes they leave in the message window of the simulated display: each text must arrive as the
// GBK bytes of its words, whether it comes from a row of the display's text tables or as a pop-up, and
// each reason lights its lamp. A reason no table names shows its exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/charge/app_chg_ctrl.h"
#include "app/charge/app_chg_pages.h"
#include "app/common/app_popup.h"
#include "app/discharge/app_dsg_ctrl.h"
#include "app/discharge/app_dsg_pages.h"
#include "app/online/app_ups_pages.h"
#include "app/online/app_ups_results.h"
#include "support/DisplayLink.h"
#include "support/Text.h"
#include "utilities/dwin/basic/dwin_charset.h"

namespace {

enum Family { DSG, CHG, UPS_DSG, UPS_CHG };
const char* const kFamilyName[] = {"discharge", "charge", "online discharge", "online charge"};

struct Notice {
    Family family;
    int reason;
    const char* shown;     // the newest message, UTF-8 without the blanks around it
    const char* earlier;   // the message before it ("" when the notice shows one message only)
    int lamp;              // the lamp lit (-1 none)
};

// Every reason each dialog names, and one it does not.
const Notice kNotices[] = {
    {DSG, 2, "组电压下限到终止", "", 0},           {DSG, 3, "放电容量到终止", "", 1},
    {DSG, 4, "放电时间到终止", "", 2},             {DSG, 5, "功率上限到终止", "", 3},
    {DSG, 6, "单电压下限到终止", "", 4},           {DSG, 7, "单电压差高终止", "", 5},
    {DSG, 8, "机内温度异常", "", 6},               {DSG, 12, "放电终止，触发系统电压保护！", "", -1},
    {DSG, 13, "放电终止，触发系统电流保护！", "", -1}, {DSG, 14, "放电模块离线", "", -1},
    {DSG, 15, "充电模块离线", "", -1},             {DSG, 16, "电压电流模块离线", "", -1},
    {DSG, 17, "继电器模块离线", "", -1},           {DSG, 18, "单体模块离线", "", -1},
    {DSG, 9, "自动终止，退出码:9", "", -1},

    {CHG, 2, "组电压下限到终止", "", 0},           {CHG, 3, "充电容量到终止", "", 1},
    {CHG, 4, "充电时间到终止", "", 2},             {CHG, 5, "功率上限到终止", "", 3},
    {CHG, 6, "单电压上限到终止", "", 4},           {CHG, 7, "单电压差高终止", "", 5},
    {CHG, 8, "机内温度异常", "", 6},               {CHG, 12, "充电终止，触发系统电压保护！", "", -1},
    {CHG, 13, "充电终止，触发系统电流保护！", "", -1}, {CHG, 14, "放电模块离线", "", -1},
    {CHG, 15, "充电模块离线", "", -1},             {CHG, 16, "电压电流模块离线", "", -1},
    {CHG, 17, "继电器模块离线", "", -1},           {CHG, 18, "单体模块离线", "", -1},
    {CHG, 10, "自动终止，退出码:10", "", -1},

    {UPS_DSG, 2, "组电压下限到终止", "", 0},       {UPS_DSG, 3, "放电容量到终止", "", 1},
    {UPS_DSG, 4, "放电时间到终止", "", 2},         {UPS_DSG, 5, "功率上限到终止", "", 3},
    {UPS_DSG, 6, "单电压下限到终止", "", 4},       {UPS_DSG, 7, "单电压差高终止", "", 5},
    {UPS_DSG, 8, "机内温度异常", "", 7},           {UPS_DSG, 9, "在线阈值低于设定值...", "", 6},
    {UPS_DSG, 12, "放电终止，触发系统电压保护！", "", -1}, {UPS_DSG, 13, "放电终止，触发系统电流保护！", "", -1},
    {UPS_DSG, 14, "放电模块离线", "", -1},         {UPS_DSG, 15, "充电模块离线", "", -1},
    {UPS_DSG, 16, "电压电流模块离线", "", -1},     {UPS_DSG, 17, "继电器模块离线", "", -1},
    {UPS_DSG, 18, "单体模块离线", "", -1},         {UPS_DSG, 1, "自动终止，退出码:1", "", -1},

    {UPS_CHG, 2, "组电压下限到终止", "", 0},
    {UPS_CHG, 10, "当前充电电流:0.0 A,低于阈值0.0A,退出充电", "", 2},
    {UPS_CHG, 11, "在线电压:0.0 V,整组电压:0.0 V 之差低于阈值0.0 V,退出充电", "", 1},
    {UPS_CHG, 8, "当前机柜温度:0.0 A,高于阈值0.0A,退出充电", "机内温度异常", 8},
    {UPS_CHG, 12, "充电终止，触发系统电压保护！", "", -1},
    {UPS_CHG, 13, "充电终止，触发系统电流保护！", "", -1},
    {UPS_CHG, 14, "设备离线，退出充电", "", -1},   {UPS_CHG, 15, "设备离线，退出充电", "", -1},
    {UPS_CHG, 16, "设备离线，退出充电", "", -1},   {UPS_CHG, 17, "设备离线，退出充电", "", -1},
    {UPS_CHG, 18, "设备离线，退出充电", "", -1},   {UPS_CHG, 3, "自动终止，退出码:3", "", -1},
};

void show_notice(Family f, int reason) {
    switch (f) {
        case DSG: dsg_show_terminate_confirm_dialog(reason); break;
        case CHG: chg_show_terminate_confirm_dialog(reason); break;
        case UPS_DSG: ups_dsg_show_terminate_confirm_dialog(reason); break;
        case UPS_CHG: ups_chg_show_terminate_confirm_dialog(reason); break;
    }
}

// The lamps of a family and how many of them a notice may light.
const uint8_t* lamps_of(Family f, int* count) {
    switch (f) {
        case DSG: *count = 7; return icon_dsg_main_ctl;
        case CHG: *count = 7; return icon_chg_main_ctl;
        case UPS_DSG: *count = 8; return ups_dsg_lamps;
        default: *count = 9; return ups_chg_lamps;
    }
}

void darken_lamps() {
    for (Family f : {DSG, CHG, UPS_DSG, UPS_CHG}) {
        int n = 0;
        uint8_t* lamps = const_cast<uint8_t*>(lamps_of(f, &n));
        for (int k = 0; k < n; ++k) lamps[k] = 0;
    }
}

std::string gbk_of(const std::string& utf8) {
    std::vector<char> out(utf8.size() * 2 + 8);
    utf8_to_gbk(utf8.c_str(), out.data(), out.size());
    return out.data();
}

class StopNotices : public ::testing::Test {
protected:
    void SetUp() override {
        app_popup_init();
        windows_popup_info_close();
    }
    // The bytes the window's text holds, up to its first zero byte, without the blanks around them.
    std::string window_bytes() {
        link.settle();
        std::string bytes;
        for (uint16_t w : link.sim().read(0x7DA0, 32)) {
            if ((w >> 8) == 0) break;
            bytes.push_back(static_cast<char>(w >> 8));
            if ((w & 0xFF) == 0) break;
            bytes.push_back(static_cast<char>(w & 0xFF));
        }
        return trimmed(bytes);
    }
    DisplayLink link;
};

}  // namespace

TEST_F(StopNotices, EveryNoticeReachesTheWindowAsTheGbkOfItsTextAndLightsItsLamp) {
    for (const Notice& n : kNotices) {
        const std::string at = std::string(kFamilyName[n.family]) + " reason " + std::to_string(n.reason);
        windows_popup_info_close();
        darken_lamps();
        show_notice(n.family, n.reason);
        EXPECT_EQ(gbk_of(n.shown), window_bytes()) << at;
        EXPECT_EQ(n.earlier[0] != '\0' ? 2u : 1u, popup_info_count()) << at;
        if (n.earlier[0] != '\0') {
            key_info_prompt_callback(0);  // the window's previous key
            EXPECT_EQ(gbk_of(n.earlier), window_bytes()) << at << ", the message before";
        }
        int count = 0;
        const uint8_t* lamps = lamps_of(n.family, &count);
        for (int k = 0; k < count; ++k) EXPECT_EQ(k == n.lamp ? 1 : 0, lamps[k]) << at << " lamp " << k;
    }
}
