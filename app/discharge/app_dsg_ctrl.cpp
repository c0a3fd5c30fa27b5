/*
 * Shows the operator how discharge commands ended and why a discharge stopped.
 * handle_dsg_cmd_result takes the action code and result and changes the run-key text, the message
 * window and, on an exit, the lamps and the running template. dsg_show_terminate_confirm_dialog
 * turns a stop reason into a notice through a table. Both drive the display, and the key text
 * changes only when a command succeeds.
 */
#include "app/discharge/app_dsg_ctrl.h"

#include "app/cycle/app_cycle_pages.h"
#include "app/discharge/app_dsg_pages.h"
#include "app/common/app_page_parts.h"
#include "app/common/app_popup.h"
#include "app/test_pages/app_test_pages.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_page.h"

const char* gbk_dsg_main_state = "开始";

namespace {
// The key names what it will do next: pause after a start, resume or continue, continue after a
// stop, and start after an exit.
const char* const font_begin = "开始";
const char* const font_stop = "暂停";
const char* const font_continue = "继续";

// The run-key text kept for the callers and shown on the main page.
void show_state(const char* text) {
    // The pointer is kept, not a copy, so the text must outlive the call; the string constants
    // above do.
    gbk_dsg_main_state = text;
    dsg_main_show_state(text);
}
}  // namespace

void handle_dsg_cmd_result(int action, int result) {
    switch (action) {
        case 0:
            test_sync_result(TEST_KIND_DSG, "放电", result);
            break;
        // Start (1) and resume (5) share their texts and differ only in the log line.
        case 1:
        case 5:
            if (result == 0) {
                show_state(font_stop);
                public_info_windows(1, 1, dsg_font_row(15));
                LOG_INFO(action == 1 ? "STATUS_DISCHARGE_START success" : "STATUS_DISCHARGE_PROCEED success");
            } else {
                // The reason of the refusal, in the texts of the pages the operator came from.
                public_info_window_message(g_public_page_from_flag.load(), result);
            }
            break;
        // A failed stop leaves the key text alone, since the discharge state it describes has not
        // changed by this command.
        case 2:
            if (result == 0) {
                public_info_windows(1, 1, dsg_font_row(18));
                show_state(font_continue);
                LOG_INFO("STATUS_DISCHARGE_STOP success");
            } else {
                public_info_windows(1, 1, dsg_font_row(19));
            }
            break;
        case 3:
            if (result == 0) {
                show_state(font_stop);
                public_info_windows(1, 1, dsg_font_row(21));
                LOG_INFO("STATUS_DISCHARGE_CONTINUE success");
            } else {
                public_info_windows(1, 1, dsg_font_row(22));
            }
            break;
        case 4:
            if (result == 0) {
                // Only a good exit darkens the lamps and clears the running template. After a
                // failed one the template stays set, so it still counts as the running one.
                page_set_icon(icon_cycle_main_dsg_set, 0);
                dsg_main_lamps_dark();
                windows_popup_info_print("退出放电成功");
                show_state(font_begin);
                test_running_template_set(TEST_KIND_DSG, -1);
                LOG_INFO("STATUS_DISCHARGE_EXIT success");
            } else {
                windows_popup_info_print("手动终止放电任务失败");
            }
            break;
        default:
            // Other actions are silent on success and show the refusal text of their result code
            // otherwise.
            if (result != 0) public_info_window_message(g_public_page_from_flag.load(), result);
            break;
    }
}

int dsg_show_terminate_confirm_dialog(int reason) {
    // Each row starts with the stop reason it answers. The table is static, so its font rows are
    // looked up once, on the first call.
    static const StopNotice table[14] = {
        {2, 0, false, dsg_font_row(7)}, {3, 1, false, dsg_font_row(4)}, {4, 2, false, dsg_font_row(3)},
        {5, 3, false, dsg_font_row(1)}, {6, 4, false, dsg_font_row(5)}, {7, 5, false, dsg_font_row(2)},
        {8, 6, false, dsg_font_row(10)}, {12, -1, false, dsg_font_row(30)}, {13, -1, false, dsg_font_row(31)},
        {14, -1, true, "  放电模块离线  "}, {15, -1, true, "  充电模块离线  "}, {16, -1, true, "电压电流模块离线"},
        {17, -1, true, " 继电器模块离线 "}, {18, -1, true, "  单体模块离线  "},
    };
    // The buzzer's answer for a reason of the table (1 beeping), else the pop-up's, which answers nothing
    // (0).
    bool beeped = false;
    // beeped starts false and is passed by address, so it stays false unless the notice sets it.
    show_stop_notice(table, sizeof(table) / sizeof(table[0]), icon_dsg_main_ctl, reason, &beeped);
    // The lamps are redrawn after the notice whatever the reason was, including one the table does
    // not hold.
    dsg_main_show_lamps();
    return beeped ? 1 : 0;
}
