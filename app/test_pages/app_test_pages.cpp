/*
 * Carries out the steps that the test pages share: choosing a template in the list, entering its
 * fields, saving it, showing a test's records and acting on the run key. What differs between
 * pages comes in as tables of addresses, texts, rules and callbacks. An entered value is tried on
 * a copy of the record and reaches the edit copy once it passes; a save checks and stores that
 * edit copy, then applies it if the running test uses the template. The create functions fill the
 * widget pointers that the show functions need, and sync_pending ties a queued parameter sync to
 * its later answer.
 */
#include "app/test_pages/app_test_pages.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/charge/app_chg_temp.h"
#include "app/commands/app_ctrl.h"
#include "app/cycle/app_cycle_ctrl.h"
#include "app/discharge/app_dsg_temp.h"
#include "app/common/app_page_links.h"
#include "app/common/app_page_parts.h"
#include "app/public/app_public.h"
#include "app/common/app_popup.h"
#include "app/settings/app_setting.h"
#include "app/common/app_display.h"
#include "ground/QBMS_F_Data_t.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_adapt.h"
#include "utilities/dwin/basic/dwin_page.h"
#include "workmode/Discharger.h"

namespace {
// The progress texts of a save, centred in the window's 28 bytes.
const char* const kSaving = "          保存中..          ";
const char* const kSaved = "          保存成功          ";
const char* const kSaveFailed = "          保存失败          ";
const char* const kApplying = "          设置中..          ";
const char* const kApplied = "          设置成功          ";

// The data-state texts by the reduced module-loss reason (0 none, 1-5 the module kinds).
const char* const FONT_DATA_STATE[6] = {"    数据就位    ", "放电模块通讯异常", "充电模块通讯异常",
                                        "电压电流通讯异常", "继电器通讯异常  ", "无线单体通讯异常"};

void window_gbk(uint8_t key, const char* utf8) { public_info_windows(1, key, page_gbk_row(utf8, 28).c_str()); }
}  // namespace

// --- the template list page ---

void test_list_create(test_list_page& list) {
    // The pointers are cleared before the display is looked for, so without a display they stay
    // null, which the later writes to the inputs test for.
    std::memset(list.marks, 0, sizeof(list.marks));
    std::memset(list.inputs, 0, sizeof(list.inputs));
    std::memset(list.overview, 0, sizeof(list.overview));
    if (gDwin == nullptr) return;
    dwin_page* p = page[list.page];
    for (int i = 0; i < TEST_TEMPLATE_COUNT; ++i) {
        list.marks[i] = gDwin->dwin_ui_icon_create(p, static_cast<uint16_t>(list.mark_vp + i), 0);
        list.inputs[i] = gDwin->dwin_ui_num_input_create(p, static_cast<uint16_t>(list.input_vp + i), list.on_input);
    }
    for (int i = 0; i < list.overview_count && i < 16; ++i)
        list.overview[i] = gDwin->dwin_ui_num_create(p, static_cast<uint16_t>(list.overview_vp + i), DWIN_NUM_TYPE_U16);
}

void test_list_mark(test_list_page& list, uint8_t index, uint16_t mark) {
    // One pass sets the chosen mark and clears the others, so at most one stays lit. An index
    // outside the list clears them all.
    for (int i = 0; i < TEST_TEMPLATE_COUNT; ++i) page_set_icon(list.marks[i], i == index ? mark : 0);
}

void test_list_overview(test_list_page& list, uint8_t index, const uint32_t* values, size_t count) {
    // Only the other rows' inputs are reset here; the chosen row's input is left as it is, and
    // test_list_show writes its 1 beforehand.
    for (int i = 0; i < TEST_TEMPLATE_COUNT; ++i)
        if (i != index && list.inputs[i] != nullptr && gDwin != nullptr) gDwin->dwin_ui_num_input_write_char(list.inputs[i], 0);
    // The shortest of the three limits wins: with 10 values, an overview_count of 12 and the cap
    // of 16, ten figures are written and the last two keep their old content.
    for (size_t i = 0; i < count && i < list.overview_count && i < 16; ++i) page_set_num(list.overview[i], values[i]);
}

void test_list_show(test_list_page& list, uint8_t index, const uint32_t* values, size_t count) {
    if (index >= TEST_TEMPLATE_COUNT) {
        LOG_WARN("%s: template index %d is out of range", list.name, index);
        return;
    }
    test_list_mark(list, index, 1);
    if (list.inputs[index] != nullptr && gDwin != nullptr) gDwin->dwin_ui_num_input_write_char(list.inputs[index], 1);
    test_list_overview(list, index, values, count);
}

int test_list_position(const test_list_page& list, uint32_t address) {
    // Only the low bytes are compared. With input_vp ending in 0x20, an address ending in 0x23
    // gives row 3, and one ending in 0x28 gives 8, which is past the eight templates and refused.
    // The rows must therefore not cross a 0x100 boundary.
    const int n = static_cast<int>(address & 0xFF) - static_cast<int>(list.input_vp & 0xFF);
    if (n < 0 || n >= TEST_TEMPLATE_COUNT) {
        LOG_WARN("%s: selection input 0x%04X is not on the page, refused", list.name, address & 0xFFFF);
        return -1;
    }
    return n;
}

// --- the field inputs ---

uint32_t test_field_get(const void* record, size_t offset, uint8_t width) {
    // The value is put together byte by byte, lowest byte first in memory, so the offset needs no
    // alignment: bytes 0x34 0x12 with width 2 give 0x1234.
    const uint8_t* p = static_cast<const uint8_t*>(record) + offset;
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void test_field_set(void* record, size_t offset, uint8_t width, uint32_t value) {
    uint8_t* p = static_cast<uint8_t*>(record) + offset;
    // Bits above the width are dropped without notice, so test_field_input refuses such values
    // beforehand. The width must not exceed 4, since shifting a 32-bit value by 32 is undefined.
    for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

const test_field* test_field_at(const test_field* fields, size_t count, uint8_t position) {
    for (size_t i = 0; i < count; ++i)
        if (fields[i].position == position) return &fields[i];
    return nullptr;
}

bool test_voltage_within(const char* format, uint32_t value, uint16_t vol_max, std::string* why) {
    // The value counts tenths of the unit of vol_max: against a limit of 60, 600 passes as 60.0
    // and 605 is refused as 60.5. The format must take a double and then an int, and why is
    // written only on a refusal.
    if (value / 10.0 <= vol_max) return true;
    char text[128];
    std::snprintf(text, sizeof(text), format, value / 10.0, vol_max);
    *why = text;
    return false;
}

bool test_cell_count_within(const char* prefix, uint32_t value, uint32_t cells, std::string* why) {
    if (value == 0) {
        *why = std::string(prefix) + "电芯到节数设置不能为0";
        return false;
    }
    // The accepted range is 1 to cells, both included. With cells at 0 no value passes: 0 fails
    // the first test and anything else fails this one.
    if (value > cells) {
        *why = std::string(prefix) + "电芯到节数设置不能大于电芯数";
        return false;
    }
    return true;
}

// Takes one entered value through its checks from cheap to costly: position, display-only field,
// width, quiet limit, the kind's own check, then the field's rule. The result tells the caller
// whether the record took the value and, if not, whether the refusal was a quiet one.
test_field_result test_field_input(const test_template_kind& kind, const test_field* fields, size_t count,
                                   uint8_t position, uint32_t value, void* record) {
    const test_field* f = test_field_at(fields, count, position);
    if (f == nullptr || record == nullptr) {
        LOG_WARN("%s: input position %u is not on the page, refused", kind.name, static_cast<unsigned>(position));
        return FIELD_NO_POSITION;
    }
    // This goes straight into the record and not into the trial copy, so the hour rate stays 0
    // even if the value is refused further down. An offset of SIZE_MAX marks a kind without an
    // hour rate.
    if (f->clears_hour_rate && kind.hour_rate_offset != SIZE_MAX)
        test_field_set(record, kind.hour_rate_offset, kind.hour_rate_width, 0);
    if (f->check == FIELD_SHOWN) {
        LOG_WARN("%s: position %u only shows a figure, input %u refused", kind.name, static_cast<unsigned>(position),
                 value);
        return FIELD_REFUSED;
    }
    // A field narrower than the value keeps only what it can hold: refuse what it could not.
    if (f->width < 4 && value >> (8 * f->width) != 0) {
        // For width 2, 70000 >> 16 is 1, so it is refused, while 65535 passes. Width 4 skips the
        // test because every 32-bit value fits and a shift by 32 would be undefined.
        windows_popup_info_print("输入:%u 超范围", value);
        return FIELD_REFUSED;
    }
    // The kind's check can judge the new value together with the other fields, and may change
    // them, without touching the record; a refusal simply drops the copy.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(record), static_cast<const uint8_t*>(record) + kind.size);
    test_field_set(copy.data(), f->offset, f->width, value);
    std::string why;
    bool ok = true;
    // The entered field's own rule, and no other field's.
    const temp_field_rule* rule = nullptr;
    for (size_t k = 0; k < kind.rule_count && rule == nullptr; ++k)
        if (kind.rules[k].offset == f->offset) rule = &kind.rules[k];
    const test_quiet_refusal* quiet = nullptr;
    for (size_t q = 0; q < kind.quiet_count && quiet == nullptr; ++q)
        if (kind.quiet[q].offset == f->offset) quiet = &kind.quiet[q];
    // A quiet field above its maximum is refused with a log line and no pop-up. The general rule
    // step below skips quiet fields, so this upper limit is the only part of the rule applied to
    // them.
    if (quiet != nullptr && rule != nullptr && rule->kind == TEMP_RULE_RANGE && value > rule->max) {
        LOG_WARN(quiet->line, value);
        return FIELD_REFUSED_QUIET;
    }
    // FIELD_STORED fields bypass the kind's check but still meet their rule. The check gets the
    // writable copy and may adjust it.
    if (f->check != FIELD_STORED && kind.check != nullptr) ok = kind.check(*f, copy.data(), value, &why);
    // The rule judges the field as the check left it (a rate the tables do not hold is dropped to 0).
    if (ok && quiet == nullptr && rule != nullptr && temp_rules_first_fault(rule, 1, copy.data()) != nullptr) {
        ok = false;
        // The value is read back from the copy because the check may have changed it, so the text
        // names what was judged and not necessarily what was typed.
        why = temp_rule_fault_text(*rule, temp_rule_value(*rule, copy.data()));
    }
    if (!ok) {
        LOG_WARN("%s: input position %u value %u refused: %s", kind.name, static_cast<unsigned>(position), value,
                 why.c_str());
        // A check can refuse without giving a reason; then only the log records it and no empty
        // pop-up appears.
        if (!why.empty()) windows_popup_info_print("%s", why.c_str());
        return FIELD_REFUSED;
    }
    // The whole record is copied back, not just the entered field, so that other fields adjusted
    // by the check arrive together with it.
    std::memcpy(record, copy.data(), kind.size);
    return FIELD_TAKEN;
}

// --- the time input ---

bool test_time_input(const char* text, uint32_t* minutes) {
    // Reads "7;30" as 7 * 60 + 30 = 450 minutes. The output is written only after both ranges
    // pass, so a refused entry leaves the caller's value alone. A null text is read as an empty
    // one and ends as a format error.
    int h = 0, m = 0;
    const char* s = text != nullptr ? text : "";
    LOG_INFO("set dsg time:%s len:%d", s, static_cast<int>(std::strlen(s)));
    // Two numbers with a semicolon between them: "7;30" (what follows them is not read), not "7:30".
    if (std::sscanf(s, "%d;%d", &h, &m) != 2) {
        windows_popup_info_print("输入:%s,格式错误", s);
        return false;
    }
    if (h < 0 || h > 23) {
        windows_popup_info_print("设置小时:%d超范围 应为:0-23", h);
        return false;
    }
    if (m < 0 || m > 59) {
        windows_popup_info_print("设置分钟:%d超范围 应为:0-59", m);
        return false;
    }
    *minutes = static_cast<uint32_t>(h * 60 + m);
    return true;
}

std::string test_time_text(uint32_t minutes, size_t width) {
    char text[32];
    // 450 minutes become "07H 30M". The hours are not limited to two digits: 6000 minutes give
    // "100H 00M".
    std::snprintf(text, sizeof(text), "%02uH %02uM", minutes / 60, minutes % 60);
    std::string s(text);
    // The width counts a place for the terminator, so a width of 8 keeps seven characters. A width
    // of 0 means no cut.
    if (width > 0 && s.size() > width - 1) s.resize(width - 1);
    return s;
}

// --- saving ---

namespace {
// Holds, per test kind, the index of the template whose confirm awaits an answer, or -1 when none
// does.
std::atomic<int> sync_pending[TEST_KIND_COUNT] = {{-1}, {-1}, {-1}};
}

bool test_edit_is_stored(const void* edit, const void* stored, size_t size, uint8_t index) {
    // The values after the row's id and data_id words (which the store keeps itself).
    const size_t skip = size > 8 ? 8 : 0;
    // The comparison is by bytes, so padding inside the record counts as well as its fields. A
    // 40-byte record is compared over its last 32 bytes.
    if (std::memcmp(static_cast<const uint8_t*>(edit) + skip, static_cast<const uint8_t*>(stored) + skip, size - skip) ==
        0)
        return true;
    LOG_WARN("template %d: the edit copy differs from the stored row, refused", index + 1);
    windows_popup_info_print("模版:%d 未保存,请先保存", index + 1);
    return false;
}

// Passes only a template that exists, matches what the operator sees and satisfies the kind's
// check. The edit copy is compared before the check, so unsaved edits are reported as such, and
// the check then judges the stored bytes.
bool test_stored_row_usable(const test_template_store& store, uint8_t index) {
    std::vector<uint8_t> stored(store.size);
    if (!store.read(index, stored.data())) {
        windows_popup_info_print("%s模版%u不存在", store.what, index + 1);
        return false;
    }
    if (!test_edit_is_stored(store.edit(index), stored.data(), store.size, index)) return false;
    if (!store.check(stored.data())) {
        if (store.refused_line != nullptr)
            LOG_WARN(store.refused_line, index + 1);
        else
            LOG_WARN("%s模版:%d 参数错误，请检查参数后重新进入.", store.what, index + 1);
        return false;
    }
    return true;
}

const test_kind_texts& test_texts_of(test_kind kind) {
    static const test_kind_texts kDischarge = {"当前处于放电状态，进入总览", "设置当前放电模版:%d 同步中",
                                               "设置当前放电模版:%d 已同步", "放电模版:%d 参数错误，请检查参数后重新进入."};
    static const test_kind_texts kCharge = {"当前处于充电状态，进入总览", "设置当前充电模版:%d 同步中",
                                            "设置当前充电模版:%d 已同步", "充电模版:%d 参数错误，请检查参数后重新进入."};
    // Every kind other than TEST_KIND_CHG gets the discharge texts. Both sets are static, so the
    // returned reference and its strings stay valid.
    return kind == TEST_KIND_CHG ? kCharge : kDischarge;
}

void test_sync_pending(test_kind kind, int index) {
    if (kind < TEST_KIND_COUNT) sync_pending[kind] = index;
}

void test_sync_result(test_kind kind, const char* what, int result) {
    if (kind >= TEST_KIND_COUNT) return;
    // The exchange takes the index and clears it in one step, so a confirm is answered once; a
    // further result for the same kind finds -1 and is at most logged.
    const int index = sync_pending[kind].exchange(-1);
    // The set-up's sync waits for nobody: its refusal is only logged.
    if (index < 0) {
        if (result != 0) LOG_WARN("%s参数同步失败,错误码:%d", what, result);
        return;
    }
    if (result == 0)
        windows_popup_info_print(test_texts_of(kind).synced, index + 1);
    else
        windows_popup_info_print("设置当前%s模版:%d 同步失败,错误码:%d", what, index + 1, result);
}

bool test_sync_queued(test_kind kind, int index, int queued) {
    // A command that was not queued will bring no answer, so nothing is marked as pending;
    // otherwise a later, unrelated result would be shown as this template's.
    if (queued != 0) return false;
    test_sync_pending(kind, index);
    return true;
}

void test_push_cell_layout(uint16_t cells) {
    // Only the cell count comes from the caller; the rest of the layout is read from set_system.
    // Without a work mode or a battery device the call does nothing.
    BatteryBase* m = gControlDischarger != nullptr ? gControlDischarger->getBatteryDevice() : nullptr;
    if (m == nullptr) return;
    m->battery_init(cells, static_cast<uint16_t>(set_system.bat_num), static_cast<uint16_t>(set_system.bat_unit_num),
                    static_cast<uint16_t>(set_system.single_num_seq), static_cast<uint16_t>(set_system.set_band),
                    static_cast<uint16_t>(set_system.set_addr));
}

bool test_setup_may_sync(const char* what) {
    const int state = test_device_state();
    if (state == 0) return true;
    LOG_INFO("%s: a test runs (state %d), it keeps its settings: no parameter sync", what, state);
    return false;
}

// Saves the edit copy of one template: check, store, commit, then either return to the main page
// or bring a running test up to date. It returns true once the row is stored, even if the later
// apply fails, which is reported separately. When texts is given, its lines replace the general
// log lines.
bool test_template_save(const test_save_kind& kind, uint8_t index, bool from_main, void (*back)(),
                        const test_save_texts* texts) {
    if (index >= TEST_TEMPLATE_COUNT) return false;
    public_info_windows(1, 0, page_gbk_row(kSaving, 28).c_str());
    if (!kind.check(index)) {
        if (texts != nullptr)
            LOG_WARN(texts->refused, index + 1, 0);
        else
            LOG_WARN("%s:%d 数据校验失败，不保存", kind.name, index + 1);
        if (kind.refused != nullptr) kind.refused(index);
        return false;
    }
    // The row is stored before commit runs, so the copies that commit updates never show values
    // the store has refused.
    const int stored = kind.store(index);
    if (stored != 0) {
        window_gbk(1, kSaveFailed);
        if (texts != nullptr)
            LOG_ERROR(texts->not_stored, stored);
        else
            LOG_ERROR("%s: template %d not stored, ret:%d", kind.name, index + 1, stored);
        return false;
    }
    window_gbk(1, kSaved);
    kind.commit(index);
    if (from_main) {
        // The wait leaves the result readable before the window is closed and the caller's page
        // opened.
        dwin_delay(800);
        public_info_windows(0, 0, nullptr);
        if (back != nullptr) back();
    }
    if (kind.syncing != nullptr) windows_popup_info_print_no_ok("%s", kind.syncing);
    // The state is sampled once, so the cell layout, the messages and the apply below all follow
    // the same answer even if the test ends meanwhile.
    const bool running = kind.running();
    const int run_on = test_running_template(kind.kind);
    // A running test keeps its own template's values (and its cell count) unless this is that template.
    const bool applies = running && run_on == index;
    // With template 3 running (run_on 2) and template 5 saved (index 4), applies is false: the
    // layout is not pushed and the operator is told the test is unaffected. When idle, the layout
    // is pushed at once.
    if (!running || applies) test_push_cell_layout(kind.cells(index));
    if (!running) {
        if (texts != nullptr)
            LOG_INFO("%s", texts->not_running);
        else
            LOG_INFO("%s save OK state is not work run", kind.name);
    } else if (!applies) {
        LOG_INFO("%s save OK, the running test runs template %d, not %d", kind.name, run_on + 1, index + 1);
        windows_popup_info_print("模版:%d 已保存,当前测试使用模版:%d,不受影响", index + 1, run_on + 1);
    } else {
        if (texts != nullptr)
            LOG_INFO("%s", texts->applying);
        else
            LOG_INFO("%s save OK state is work run now connent", kind.name);
        window_gbk(0, kApplying);
        // A kind with its own texts logs the outcome of its apply itself.
        const int ret = kind.apply_running(index);
        if (ret != 0 && texts == nullptr) LOG_ERROR("%s control failed!ret:%d", kind.name, ret);
    }
    if (kind.synced != nullptr) windows_popup_info_print("%s", kind.synced);
    return true;
}

// Shows the outcome of an apply and hands the code back unchanged, so a caller can end with it in
// a single return.
int test_apply_shown(int ret) {
    if (ret != 0)
        public_info_window_message(g_public_page_from_flag.load(), ret);
    else
        window_gbk(1, kApplied);
    return ret;
}

// --- the main page ---

bool test_diff_limit_from(long check_switch, float diff_v, long* millivolts) {
    // A nonzero switch means there is no limit: the result is false and the output stays
    // unwritten.
    if (check_switch != 0) return false;
    *millivolts = std::lround(static_cast<double>(diff_v) * 1000.0);
    // Rounding matters because a float seldom holds a decimal exactly: 0.7f is slightly below 0.7,
    // so cutting off the product would give 699 instead of 700 millivolts.
    return true;
}

namespace {
// The lamp's limit from the start parameters of the running test, which the command entries rewrite on
// the host's and the Modbus threads under the start-parameter lock.
bool diff_limit_of(const test_main_page& main, long* millivolts) {
    // The lock is held while the page's callback runs, so diff_limit must not take
    // app_start_parm_mutex itself: a std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(app_start_parm_mutex());
    return main.diff_limit(millivolts);
}
}  // namespace

void test_main_create(test_main_page& main) {
    std::memset(main.number, 0, sizeof(main.number));
    std::memset(main.lamp, 0, sizeof(main.lamp));
    main.run_text = main.data_text = main.phase_text = nullptr;
    // These starting values match the texts drawn below for state 0 and phase 0. test_main_record
    // redraws only on a change, so a different start would leave a wrong text standing.
    main.last_state = 0;
    main.last_phase = 0;
    main.data_state = 0;
    if (gDwin == nullptr) return;
    dwin_page* p = page[main.page];
    for (int i = 0; i < main.numbers && i < 16; ++i)
        main.number[i] = gDwin->dwin_ui_num_create(p, static_cast<uint16_t>(main.record_vp + i), DWIN_NUM_TYPE_U16);
    for (int i = 0; i < main.lamp_count && i < 16; ++i)
        main.lamp[i] = gDwin->dwin_ui_icon_create(p, static_cast<uint16_t>(main.lamp_vp + i), 0);
    main.run_text = gDwin->dwin_ui_gbk_create(p, main.run_text_vp, 16);
    main.data_text = gDwin->dwin_ui_gbk_create(p, main.data_text_vp, 16);
    // An address of 0 means the page has no phase text; the pointer then stays null, and
    // test_main_record skips the phase.
    if (main.phase_text_vp != 0) {
        main.phase_text = gDwin->dwin_ui_gbk_create(p, main.phase_text_vp, 16);
        if (main.phases != nullptr && main.phase_count > 0) page_show_utf8(main.phase_text, main.phases[0]);
    }
    page_show_utf8(main.run_text, test_main_run_text(main, 0));
    // The interface is opened last, when the widgets its handler writes to exist. It is tied to no
    // single page, so records also arrive while another page is shown.
    gDwin->dwin_ui_interface_create(DWIN_ALL_PAGE, main.iface, main.on_record);
}

const char* test_main_run_text(const test_main_page& main, int state) {
    for (size_t i = 0; i < main.run_text_count; ++i)
        if (main.run_texts[i].state == state) return main.run_texts[i].utf8;
    return main.run_text_other;
}

void test_main_show_lamps(test_main_page& main) {
    if (main.lamps == nullptr) return;
    // The array holds the lamp states and the icons only mirror it, so this can redraw the page at
    // any time without a new record.
    for (int i = 0; i < main.lamp_count && i < 16; ++i) page_set_icon(main.lamp[i], main.lamps[i]);
}

void test_main_show_run_text(test_main_page& main, const char* utf8) { page_show_utf8(main.run_text, utf8); }

// Handles one record of a test: device faults and the difference lamp first, then the phase, and
// the data and run texts last. The address is checked only before those last two, so a record with
// another address still updates the parts above.
void test_main_record(test_main_page& main, const uint8_t* frame, uint16_t len) {
    if (frame == nullptr || len < 9) return;
    auto word = [&](int k) -> int {
        // Payload words are 16 bits, low byte first, from byte 9 on. Word 15 lies in bytes 39 and
        // 40 and so needs a frame of at least 41 bytes; a word beyond the frame reads as -1, which
        // no real word can give.
        const int at = 9 + 2 * k;
        return at + 1 < len ? frame[at] | frame[at + 1] << 8 : -1;
    };
    // The address has its high byte first, the reverse of the payload words.
    const unsigned address = static_cast<unsigned>(frame[7] << 8 | frame[8]);
    const int state = test_device_state();
    const int diff_mv = word(main.diff_word);
    Discharger* mode = gControlDischarger;
    if (mode != nullptr) {
        const uint32_t mask = mode->GetDeviceOfflineMask();
        public_device_offline_popup(mask, mode->IsDeviceCommunicationReady());
        main.data_state = static_cast<uint16_t>(Discharger::LegacyReasonFromOfflineMask(mask));
    } else {
        main.data_state = 0;
    }
    long limit_mv = 0;
    // The order of the tests matters: the limit is fetched, and its lock taken, only in the
    // running state with a difference in the frame. In other states the lamp keeps its last value.
    if (state == main.running_state && diff_mv >= 0 && main.diff_limit != nullptr && diff_limit_of(main, &limit_mv) &&
        main.lamps != nullptr && main.diff_lamp < main.lamp_count) {
        // Reaching the limit is enough: 50 mV against a limit of 50 lights the lamp.
        const uint8_t lit = diff_mv >= limit_mv ? 1 : 0;
        if (main.lamps[main.diff_lamp] != lit) {
            main.lamps[main.diff_lamp] = lit;
            page_set_icon(main.lamp[main.diff_lamp], lit);
        }
    }
    if (main.phase_text != nullptr) {
        const int phase = word(15);
        // A frame too short for word 15 gives -1 and ends here too, so the phase table is never
        // indexed out of range and the last valid text stays.
        if (phase < 0 || static_cast<size_t>(phase) >= main.phase_count) {
            if (main.phase_error != nullptr)
                LOG_WARN(main.phase_error, phase);
            else
                LOG_WARN("%s chg_mode:%d err", main.name, phase);
        } else if (phase != main.last_phase) {
            main.last_phase = phase;
            page_show_utf8(main.phase_text, main.phases[phase]);
        }
    }
    if (address != main.record_vp) {
        if (main.address_error != nullptr)
            LOG_ERROR(main.address_error, address);
        else
            LOG_ERROR("%s addr:%d err", main.name, address);
        return;
    }
    if (main.data_state >= 14 && main.data_state <= 18) {
        // Reasons 14 to 18 become 1 to 5, the places of the module faults in FONT_DATA_STATE. Any
        // other nonzero reason leaves the text as it was. The value is set afresh for each record,
        // so the 13 is taken off only once.
        main.data_state = static_cast<uint16_t>(main.data_state - 13);
        page_show_utf8(main.data_text, FONT_DATA_STATE[main.data_state]);
    } else if (main.data_state == 0) {
        page_show_utf8(main.data_text, FONT_DATA_STATE[0]);
    }
    if (state != main.last_state) {
        main.last_state = state;
        page_show_utf8(main.run_text, test_main_run_text(main, state));
        LOG_INFO("当前状态改变为-编号：%d 状态:%s", state,
                 mode != nullptr ? mode->DeviceStateName().c_str() : "");
    }
}

void test_open_overview(unsigned) { page_jump(2); }

void test_open_cells(unsigned) {
    page_jump(3);
    public_unit_data_page_index();
}

void test_open_bars(unsigned) {
    page_jump(5);
    public_columu_chart_page_index();
}

void test_open_curve(unsigned) {
    page_link_manage_curve_clear();
    page_jump(6);
}

// --- the run key ---

int test_run_key_press(const test_run_key& key, int state, uint8_t cycle_flag) {
    // The first row matching the device state decides. The result is 0 when the command entry
    // accepted the operation; an unexpected state, a refusal or a missing operation gives 1
    // without any command being sent.
    const test_run_row* row = nullptr;
    for (size_t i = 0; i < key.count && row == nullptr; ++i)
        if (key.rows[i].state == state) row = &key.rows[i];
    if (row == nullptr || row->unexpected) {
        // A state without a row is logged only if the key asks for it, while a row marked
        // unexpected is logged in any case.
        if (row != nullptr || key.other_states_unexpected) {
            if (key.unexpected != nullptr)
                LOG_WARN(key.unexpected, state);
            else
                LOG_WARN("%s RUN_STATE ERROR CODE:%d", key.name, state);
        }
        return 1;
    }
    if (row->refusal != nullptr) {
        windows_popup_info_print("%s", row->refusal);
        return 1;
    }
    // Only 0, a single test, and 1, a cycle, are known modes; anything else ends without a
    // command.
    if (cycle_flag > 1) return 1;
    const bool cycle = cycle_flag == 1;
    const int op = cycle ? row->cycle_op : row->op;
    // Operation 0 in a row means the key does nothing in this state; a row may allow a single test
    // and not a cycle, or the reverse.
    if (op == 0) {
        if (cycle && row->cycle_none != nullptr)
            LOG_ERROR("%s", row->cycle_none);
        else
            LOG_ERROR("%s: no run in state %d cycle_mode_flag:%d", key.name, state, cycle_flag);
        return 1;
    }
    if (cycle && row->cycle_before != nullptr) LOG_INFO(row->cycle_before, cycle_flag);
    // Inside a cycle the command goes to the cycle's entry and not to the kind's own, so the cycle
    // keeps control of its phases.
    const int ret = cycle ? key.cycle_ctl(op) : key.ctl(op);
    const char* done = cycle ? row->cycle_done : row->done;
    if (done == nullptr)
        LOG_INFO("%s: state %d op %d%s -> %d", key.name, state, op, cycle ? " (cycle)" : "", ret);
    else if (ret == 0)
        LOG_INFO("%s", done);
    return ret;
}

int test_cycle_ctl(int op) {
    // Every operation carries the real selections: the entry takes its template indexes as the chosen
    // ones, so zeros would choose template 1 behind the operator's back.
    return cycle_ctrl(op, dsg_mode_cnt, chg_mode_cnt, cycle_model, cycle_data.work_transition_time,
                      cycle_data.loop_count);
}

bool test_two_phase_underway(int state) {
    return state == DSG_RUN || state == DSG_PAUSE || state == WAIT || state == CHG_RUN || state == CHG_PAUSE;
}

int test_cycle_apply(int state) {
    // A paused cycle takes the saved templates at its continue.
    if (state != DSG_RUN && state != CHG_RUN && state != WAIT) return test_apply_shown(0);
    // Operation 3 is sent only while a phase runs or the cycle rests. In other states, a pause
    // included, nothing is sent and the save is shown as applied.
    const int ret = test_cycle_ctl(3);
    if (ret != 0) LOG_ERROR("Cycle control failed!ret:%d", ret);
    return test_apply_shown(ret);
}

// Without a work mode the state reads as 0, the same as standby, so callers treat the device as
// idle and need no null test of their own.
int test_device_state() { return gControlDischarger != nullptr ? static_cast<int>(gControlDischarger->GetDeviceState()) : 0; }
