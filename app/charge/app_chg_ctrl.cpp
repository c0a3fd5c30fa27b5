/*
 * Turns the outcome of charge commands and the automatic stops of a charge into what the operator
 * sees. A command result is dispatched on its action code and answered with a popup; where the run
 * key changes its meaning, the new text is also stored and drawn in one step. A stop reason is
 * looked up in a table and shown as a notice, after which the lamps are redrawn.
 */
#include "app/charge/app_chg_ctrl.h"

#include "app/cycle/app_cycle_pages.h"
#include "app/common/app_page_parts.h"

#include "app/charge/app_chg_pages.h"
#include "app/common/app_popup.h"
#include "app/test_pages/app_test_pages.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_page.h"

const char* gbk_chg_main_state = "开始";

namespace {
const char* const font_begin = "开始";
const char* const font_stop = "暂停";
const char* const font_continue = "继续";

// The run-key text kept for the callers and shown on the main page.
void show_state(const char* text) {
    // Only the pointer is kept, so the text must outlive the call; the callers here pass string
    // constants.
    gbk_chg_main_state = text;
    chg_main_show_state(text);
}

}  // namespace

void handle_chg_cmd_result(int action, int result) {
    switch (action) {
        case 10:
            test_sync_result(TEST_KIND_CHG, "充电", result);
            break;
        case 11:
        case 15:
            if (result == 0) {
                show_state(font_stop);
                public_info_windows(1, 1, chg_font_row(15));
            } else {
                public_info_window_message(g_public_page_from_flag.load(), result);
            }
            break;
        case 12:
            if (result == 0) {
                public_info_windows(1, 1, chg_font_row(18));
                show_state(font_continue);
            } else {
                // A refused pause leaves the run-key text as it was, so the key still offers the
                // pause.
                public_info_windows(1, 1, chg_font_row(19));
            }
            break;
        case 13:
            if (result == 0) {
                show_state(font_stop);
                public_info_windows(1, 1, chg_font_row(21));
            } else {
                public_info_windows(1, 1, chg_font_row(22));
            }
            break;
        case 14:
            if (result == 0) {
                page_set_icon(icon_cycle_main_chg_set, 0);
                chg_main_lamps_dark();
                windows_popup_info_print("退出充电成功");
                show_state(font_begin);
                test_running_template_set(TEST_KIND_CHG, -1);
            } else {
                public_info_windows(1, 1, chg_font_row(25));
            }
            break;
        default:
            if (result != 0) public_info_window_message(g_public_page_from_flag.load(), result);
            break;
    }
}

int chg_show_terminate_confirm_dialog(int reason) {
    // A row starts with the stop reason and its lamp's index in icon_chg_main_ctl, -1 for none:
    // reason 5 belongs to lamp 3 and text row 1. The length 14 is fixed, so another row needs it
    // raised.
    static const StopNotice table[14] = {
        {2, 0, false, chg_font_row(7)},   {3, 1, false, chg_font_row(4)},   {4, 2, false, chg_font_row(3)},
        {5, 3, false, chg_font_row(1)},   {6, 4, false, chg_font_row(5)},   {7, 5, false, chg_font_row(2)},
        {8, 6, false, chg_font_row(10)},  {12, -1, false, chg_font_row(30)}, {13, -1, false, chg_font_row(31)},
        {15, -1, true, "充电模块离线"}, {14, -1, true, "放电模块离线"}, {16, -1, true, "电压电流模块离线"},
        {17, -1, true, "继电器模块离线"}, {18, -1, true, "单体模块离线"},
    };
    show_stop_notice(table, sizeof(table) / sizeof(table[0]), icon_chg_main_ctl, reason);
    chg_main_show_lamps();
    return 0;
}
