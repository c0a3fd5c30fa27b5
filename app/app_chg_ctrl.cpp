/*
 * Turns the results of charge commands and the automatic charge stops into pop-up texts, run-key
 * labels and lamps. A start goes through charger_main_page_init, which darkens the lamps and
 * announces it. The work mode's answer then reaches handle_chg_cmd_result, and an automatic stop
 * reaches chg_show_terminate_confirm_dialog, which hands its table to show_stop_notice. The texts
 * come from one table by row number, and the label and the lamp array are globals shared with the
 * pages.
 */
#include "app/app_chg_ctrl.h"

#include <cstring>

#include "app/app_manage_continue.h"
#include "app/app_popup.h"
#include "ground/cc_log.h"

const char* gbk_chg_main_state = "开始";
uint8_t icon_chg_main_ctl[7] = {};
uint8_t icon_cycle_main_chg_set = 0;

namespace {
const char* const font_begin = "开始";
const char* const font_stop = "暂停";
const char* const font_continue = "继续";

// Rows are addressed by number in the code below, so inserting or moving a text changes what those
// numbers show.
const char* const kChgTexts[33] = {
    "手动终止",
    "功率上限到终止",
    "单电压差高终止",
    "充电时间到终止",
    "充电容量到终止",
    "单电压上限到终止",
    "单温度上限到终止",
    "组电压下限到终止",
    "市电中断",
    "单体通信异常",
    "机内温度异常",
    "充电电流异常",
    "模块通信中断",
    "设备异常",
    "设备正在启动中，请稍等片刻",
    "设备启动完成，正在充电中！！",
    "请再次检查开关及连线是否正确",
    "正在停止充电，请稍后",
    "停止充电完成，风扇稍后关闭",
    "停止充电失败，请重新尝试！！",
    "继续充电开始，请稍候",
    "充电启动完成，正在充电中！！",
    "继续充电失败，请重新尝试！！",
    "正在退出充电，请稍候",
    "退出充电完成",
    "退出充电失败，请重新尝试！！",
    "启动失败，电压高于额定电压！",
    "启动失败，电压低于额定电压！",
    "启动失败，设置的放电电流过高",
    "启动失败，设置的充电电流过高",
    "充电终止，触发系统电压保护！",
    "充电终止，触发系统电流保护！",
    "设备模块通讯异常",
};

void lamps_dark() { std::memset(icon_chg_main_ctl, 0, sizeof(icon_chg_main_ctl)); }

// The refusal of a charge start by the work mode, by its result code.
void refusal_message(int result) {
    int row = -1;
    // Result 4, for example, picks row 27, voltage below the rated value. Codes 0 to 15 without a
    // row of their own share row 16, the request to check switches and wiring.
    switch (result) {
        case 4: row = 27; break;
        case 5: row = 26; break;
        case 6: row = 29; break;
        case 7: row = 10; break;
        case 14: row = 32; break;
        default:
            if (result >= 0 && result <= 15) row = 16;
            break;
    }
    // A code outside 0 to 15 has no text, so it is logged and no pop-up appears.
    if (row < 0) {
        LOG_WARN("charge command refused, code:%d", result);
        return;
    }
    public_info_windows(1, 1, chg_font_row(row));
}
}  // namespace

const char* chg_font_row(int row) { return row >= 0 && row < 33 ? kChgTexts[row] : ""; }

uint32_t charger_main_page_init() {
    lamps_dark();
    public_info_windows(1, 1, chg_font_row(14));
    return manage_get_continue_test_id();
}

// Actions 11 to 14 are the 10 + cmd codes of charger_ctrl, and 15 is answered like 11. On success
// the run-key label moves to the next possible step; on failure it keeps its text.
void handle_chg_cmd_result(int action, int result) {
    switch (action) {
        case 11:
        case 15:
            if (result == 0) {
                gbk_chg_main_state = font_stop;
                public_info_windows(1, 1, chg_font_row(15));
            } else {
                refusal_message(result);
            }
            break;
        case 12:
            if (result == 0) {
                public_info_windows(1, 1, chg_font_row(18));
                gbk_chg_main_state = font_continue;
            } else {
                public_info_windows(1, 1, chg_font_row(19));
            }
            break;
        case 13:
            if (result == 0) {
                gbk_chg_main_state = font_stop;
                public_info_windows(1, 1, chg_font_row(21));
            } else {
                public_info_windows(1, 1, chg_font_row(22));
            }
            break;
        case 14:
            if (result == 0) {
                icon_cycle_main_chg_set = 0;
                lamps_dark();
                windows_popup_info_print("退出充电成功");
                gbk_chg_main_state = font_begin;
            } else {
                public_info_windows(1, 1, chg_font_row(25));
            }
            break;
        default:
            if (result != 0) refusal_message(result);
            break;
    }
}

int chg_show_terminate_confirm_dialog(int reason) {
    // Reason 2, for example, lights lamp 0 and shows row 7. A lamp index must be -1 or within 0 to
    // 6, the size of icon_chg_main_ctl.
    static const StopNotice table[14] = {
        {2, 0, false, kChgTexts[7]},   {3, 1, false, kChgTexts[4]},   {4, 2, false, kChgTexts[3]},
        {5, 3, false, kChgTexts[1]},   {6, 4, false, kChgTexts[5]},   {7, 5, false, kChgTexts[2]},
        {8, 6, false, kChgTexts[10]},  {12, -1, false, kChgTexts[30]}, {13, -1, false, kChgTexts[31]},
        {15, -1, true, "充电模块离线"}, {14, -1, true, "放电模块离线"}, {16, -1, true, "电压电流模块离线"},
        {17, -1, true, "继电器模块离线"}, {18, -1, true, "单体模块离线"},
    };
    show_stop_notice(table, sizeof(table) / sizeof(table[0]), icon_chg_main_ctl, reason);
    return 0;
}
