/*
 * Supplies the building blocks that pages combine with their own tables: guarded widget writes,
 * list paging, key and input dispatch, rule checks and page switches. The table lookups scan from
 * the first row and stop at the first match, so row order matters where rows overlap. An entered
 * number can meet two checks: `page_input_run` tests position and upper limit and reports a
 * refusal only in the log, while `page_rule_takes` tests the field's own rule and tells the
 * operator by pop-up.
 */
#include "app/common/app_page_parts.h"

#include <cstring>

#include "app/common/app_page_links.h"
#include "app/common/app_popup.h"
#include "app/common/app_temp_rules.h"
#include "app/common/app_display.h"
#include "controller/util.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_charset.h"
#include "workmode/Discharger.h"

const char* const kPageNoText = "----";

void page_set_num(dwin_num* num, uint32_t value) {
    // The cast keeps the low 16 bits: 70000 would be shown as 4464.
    if (num != nullptr && gDwin != nullptr) gDwin->dwin_ui_num_set_value_u16(num, static_cast<uint16_t>(value));
}

void page_set_icon(dwin_icon* icon, uint16_t index) {
    if (icon != nullptr && gDwin != nullptr) gDwin->dwin_ui_icon_set_index(icon, index);
}

void page_set_input(dwin_num_input* input, unsigned value) {
    if (input != nullptr && gDwin != nullptr) gDwin->dwin_ui_num_input_write(input, value);
}

void page_show_gbk(dwin_gbk* text, const std::string& gbk) {
    if (text != nullptr && gDwin != nullptr) gDwin->dwin_ui_gbk_show_string(text, gbk.c_str());
}

void page_show_utf8(dwin_gbk* text, const char* utf8) {
    if (text != nullptr && gDwin != nullptr) gDwin->dwin_ui_gbk_show_utf8(text, utf8);
}

uint32_t page_list_count(uint32_t total, uint32_t per_page) {
    if (per_page == 0) return 0;
    // A partly filled last page counts as a page: 21 rows at 10 per page give 2 + 1 = 3.
    return total / per_page + (total % per_page != 0 ? 1 : 0);
}

void page_list_prev(page_list& list, bool wrap) {
    if (wrap) {
        list.now = list.now > 1 ? list.now - 1 : list.all;
    } else if (list.now > 1) {
        --list.now;
    }
}

void page_list_next(page_list& list, bool wrap) {
    if (wrap) {
        // From page 3 of 3 the sum 4 exceeds 3 and gives 1. An empty list (`all` 0) also lands on
        // 1, whose offset is still 0.
        list.now = list.now + 1 > list.all ? 1 : list.now + 1;
    } else if (list.now < list.all) {
        ++list.now;
    }
}

uint32_t page_list_offset(const page_list& list, uint32_t per_page) {
    // Page 3 at 10 rows a page starts at row 20. Page 0 is handled apart because the unsigned
    // subtraction would wrap.
    return list.now > 0 ? (list.now - 1) * per_page : 0;
}

bool page_key_run(const page_key* keys, size_t count, unsigned code) {
    for (size_t i = 0; i < count; ++i) {
        if (keys[i].code != code) continue;
        // A listed code without an action still counts as handled, so the result is true.
        if (keys[i].action != nullptr) keys[i].action(code);
        return true;
    }
    return false;
}

page_input_result page_input_run(const page_input* rows, size_t count, const char* page, uint8_t position,
                                 uint32_t value) {
    for (size_t i = 0; i < count; ++i) {
        const page_input& row = rows[i];
        // The first row holding the position decides alone; when it refuses the value, later rows
        // are not tried.
        if (position < row.first || position > row.last) continue;
        if (value > row.max) {
            // `refused` is used as the format, so its placeholders must take the value first and
            // the position second.
            if (row.refused != nullptr) LOG_WARN(row.refused, value, position);
            return PAGE_INPUT_OUT_OF_RANGE;
        }
        if (row.take != nullptr) row.take(position, value);
        return PAGE_INPUT_TAKEN;
    }
    LOG_WARN("%s: input position %u is not on the page, refused", page, static_cast<unsigned>(position));
    return PAGE_INPUT_NO_POSITION;
}

const char* page_text_row(const char* const* rows, size_t count, long long index) {
    if (rows == nullptr || index < 0 || static_cast<unsigned long long>(index) >= count) return kPageNoText;
    return rows[index];
}

std::string page_gbk_row(const char* utf8, size_t width) {
    char gbk[256];
    utf8_to_gbk(utf8 != nullptr ? utf8 : "", gbk, sizeof(gbk));
    // The cut can fall short of `width`: three two-byte characters in a width of 5 leave 4 bytes,
    // and the resize adds one blank.
    std::string row(gbk, dwin_gbk_fit(gbk, std::strlen(gbk), width));
    row.resize(width, ' ');
    return row;
}

bool page_test_running() {
    return gControlDischarger != nullptr && Discharger::IsCommunicationExitState(gControlDischarger->GetDeviceState());
}

int page_module_comm_status(uint32_t data_id, uint32_t limit_s) {
    // Without a controller the answer is the code for a module never heard.
    if (gControlDischarger == nullptr) return 5;
    return util_get_device_comm_status(gControlDischarger->core.device_io, static_cast<int>(data_id), limit_s);
}

bool page_refused_while_testing(const char* what) {
    if (!page_test_running()) return false;
    LOG_WARN("refused while a test runs: %s", what);
    windows_popup_info_print("测试运行中，不能%s", what);
    return true;
}

void page_jump(uint16_t id) {
    if (gDwin != nullptr) gDwin->dwin_ui_run(id);
}

bool page_jump_model_main(const char* from) {
    // Models 0 and 1 have their page prepared before the jump, so the display does not switch to a
    // page still holding old contents.
    switch (device_model) {
    case 0:
        page_link_dsg_main_display_init();
        page_jump(54);
        return true;
    case 2:
        page_jump(63);
        return true;
    case 1:
        LOG_DEBUG("%s JUMP to PAGE_70_DSG_CHG_MAIN", from);
        page_link_cycle_main_display();
        page_jump(70);
        return true;
    case 5:
        LOG_DEBUG("%s JUMP to PAGE_77_UPS_DSG_MAIN", from);
        page_jump(77);
        return true;
    case 4:
    case 11:
        page_jump(80);
        return true;
    default:
        LOG_ERROR("Unknwon Device:%d", device_model.load());
        return false;
    }
}

bool page_rule_takes(const temp_field_rule& rule, uint32_t value) {
    // Hour rates form a set with gaps, so a table lookup decides and the rule's `min` and `max`
    // are not consulted.
    if (rule.kind == TEMP_RULE_HOUR_RATE) {
        if (hour_rate_table_index(value) >= 0) return true;
        windows_popup_info_print("设置时率:%u错误 应为:0,5,10-100", static_cast<unsigned>(value));
        return false;
    }
    // Both limits are themselves accepted.
    if (value >= rule.min && value <= rule.max) return true;
    windows_popup_info_print("设置值:%u超范围 应为:%u-%u", static_cast<unsigned>(value), static_cast<unsigned>(rule.min),
                             static_cast<unsigned>(rule.max));
    return false;
}

const temp_field_rule* page_rule_named(const temp_field_rule* rules, size_t count, const char* name) {
    for (size_t k = 0; k < count; ++k)
        if (std::strcmp(rules[k].name, name) == 0) return &rules[k];
    return nullptr;
}
