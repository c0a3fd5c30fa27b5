/*
 * Turns the results of online commands and the reasons of automatic stops into pop-ups, run-key
 * labels and reason lamps. A command result picks its window by action code, and in the branches
 * that change the label a failure leaves it as it was. A stop reason is looked up in a constant
 * table, which updates the shared lamp arrays; both arrays are then redrawn on the main pages. For
 * some charge stops a further pop-up quotes live measurements copied from the discharger's work
 * data beside the thresholds in ups_start_data.
 */
#include "app/online/app_ups_results.h"

#include <cstring>

#include "app/common/app_popup.h"
#include "app/test_pages/app_test_pages.h"
#include "app/online/app_ups_ctrl.h"
#include "app/online/app_ups_pages.h"
#include "ground/QBMS_F_Data_t.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_page.h"
#include "workmode/Discharger.h"

namespace {
// The label names the next operation, not the present state: a successful start shows font_stop, a
// successful stop shows font_continue, and a successful exit shows font_begin again.
const char* const font_begin = "开始";
const char* const font_stop = "暂停";
const char* const font_continue = "继续";

void main_state(const char* text) { ups_main_state_show(text); }

void show_lamps() { ups_main_lamps_show(ups_dsg_lamps, ups_chg_lamps); }

// The member pointer selects which float of the block to return, so one helper serves voltage and
// temperature alike. Without a discharger the result is 0.0, which the pop-up then shows as the
// measured value.
float block_value(float QBMS_F_Data_t::*field) {
    if (gControlDischarger == nullptr) return 0.0f;
    QBMS_F_Data_t block;
    gControlDischarger->copy_work_data(block);
    // The block is packed: the field is copied out, never loaded through its unaligned address.
    float value;
    std::memcpy(&value, &(block.*field), sizeof(value));
    return value;
}
}  // namespace

void handle_ups_cmd_result(int action, int result) {
    switch (action) {
        case STATUS_UPS_STOP:
            // The label moves to "continue" only once the stop succeeded; after a failure the run
            // key still offers what it offered before.
            if (result == 0) {
                public_info_windows(1, 1, dsg_font_row(18));
                main_state(font_continue);
            } else {
                public_info_windows(1, 1, dsg_font_row(19));
            }
            break;
        case STATUS_UPS_START:
        // A first start and a proceed share one outcome: on success the run key offers the pause
        // next, on failure the result code itself goes to the message window.
        case STATUS_UPS_PROCEED:
            if (result == 0) {
                main_state(font_stop);
                public_info_windows(1, 1, dsg_font_row(15));
            } else {
                public_info_window_message(g_public_page_from_flag.load(), result);
            }
            break;
        case STATUS_UPS_CONTINUE:
            // A continue in the wait or the online charge ran no discharge: it says whether the charge
            // took the settings, and the state label stays the run state's.
            if (ups_continue_took_settings()) {
                test_apply_shown(result);
            } else if (result == 0) {
                main_state(font_stop);
                public_info_windows(1, 1, dsg_font_row(21));
            } else {
                public_info_windows(1, 1, dsg_font_row(22));
            }
            break;
        case STATUS_UPS_EXIT:
            // Only a successful exit clears the display state. A refused one leaves the lamps, the
            // label and the record of the running template untouched, since the test has not
            // ended.
            if (result == 0) {
                ups_main_lamps_dark();
                windows_popup_info_print("退出充放成功");
                main_state(font_begin);
                // -1 lies outside the template indices 0-7, so no template counts as running after
                // the exit.
                test_running_template_set(TEST_KIND_UPS, -1);
            } else {
                windows_popup_info_print("手动终止放电任务失败");
            }
            break;
        case STATUS_UPS_CHARGE:
            if (result == 0)
                windows_popup_info_print("启动预充成功,进入恒压限流充电");
            else
                windows_popup_info_print("启动充电失败,错误码:%d", result);
            break;
        case STATUS_UPS_PARAM:
            test_sync_result(TEST_KIND_UPS, "放电", result);
            break;
        default:
            break;
    }
}

int ups_dsg_show_terminate_confirm_dialog(int reason) {
    // Each row holds the stop reason, the lamp index in ups_dsg_lamps (-1 for a reason without a
    // lamp), whether the text is a literal of this file rather than a font table row, and the
    // text. Reason 9, for example, belongs to lamp 6 and brings its own literal. Lamp indices must
    // stay within 0-7, the size of the array. The table is built on the first call, so the row
    // pointers it takes then are kept for later calls.
    static const StopNotice table[] = {
        {2, 0, false, dsg_font_row(7)},  {3, 1, false, dsg_font_row(4)},   {4, 2, false, dsg_font_row(3)},
        {5, 3, false, dsg_font_row(1)},  {6, 4, false, dsg_font_row(5)},   {7, 5, false, dsg_font_row(2)},
        {8, 7, false, dsg_font_row(10)}, {9, 6, true, "在线阈值低于设定值..."}, {12, -1, false, dsg_font_row(30)},
        {13, -1, false, dsg_font_row(31)}, {14, -1, true, "放电模块离线"},   {15, -1, true, "充电模块离线"},
        {16, -1, true, "电压电流模块离线"}, {17, -1, true, "继电器模块离线"}, {18, -1, true, "单体模块离线"},
    };
    // The notice works on the lamp array, so the redraw has to follow it; the other way round the
    // pages would show the lamps from before this stop.
    show_stop_notice(table, sizeof(table) / sizeof(table[0]), ups_dsg_lamps, reason);
    show_lamps();
    return 0;
}

int ups_chg_show_terminate_confirm_dialog(int reason) {
    // The window rows are GBK rows of the charge text table, as every window text is.
    static const StopNotice table[] = {
        {2, 0, false, chg_font_row(7)},   {10, 2, false, nullptr},           {11, 1, false, nullptr},
        {8, 8, false, chg_font_row(10)},  {12, -1, false, chg_font_row(30)}, {13, -1, false, chg_font_row(31)},
        {14, -1, true, "设备离线，退出充电"}, {15, -1, true, "设备离线，退出充电"}, {16, -1, true, "设备离线，退出充电"},
        {17, -1, true, "设备离线，退出充电"}, {18, -1, true, "设备离线，退出充电"},
    };
    const bool named = show_stop_notice(table, sizeof(table) / sizeof(table[0]), ups_chg_lamps, reason);
    show_lamps();
    // A notice that was not named gets no live-value pop-up; the lamps have already been redrawn
    // by then.
    if (!named) return 0;
    // The rows that show live values of the work-data block.
    if (reason == 10) {
        float current = 0.0f;
        if (gControlDischarger != nullptr) {
            QBMS_F_Data_t block;
            gControlDischarger->copy_work_data(block);
            // The block itself says which channel carries the charge current. The index is checked
            // before use: 0-12 reads the channel, while 13 or more shows 0.0 instead of reading
            // past the checked range.
            const unsigned channel = block.current_channel_select[1];
            current = channel < 13 ? block.current_channel[channel] : 0.0f;
        }
        windows_popup_info_print("当前充电电流:%.1f A,低于阈值%.1fA,退出充电", static_cast<double>(current),
                                 static_cast<double>(ups_start_data.short_circuit_current));
    } else if (reason == 11) {
        windows_popup_info_print("在线电压:%.1f V,整组电压:%.1f V 之差低于阈值%.1f V,退出充电",
                                 static_cast<double>(block_value(&QBMS_F_Data_t::online_voltage)),
                                 static_cast<double>(block_value(&QBMS_F_Data_t::terminal_voltage)),
                                 static_cast<double>(ups_start_data.short_circuit_current));
    } else if (reason == 8) {
        windows_popup_info_print("当前机柜温度:%.1f A,高于阈值%.1fA,退出充电",
                                 static_cast<double>(block_value(&QBMS_F_Data_t::board_temperature)),
                                 static_cast<double>(ups_start_data.temperature_threshold));
    }
    return 0;
}

