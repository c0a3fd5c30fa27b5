// The online template pages: the choice and overview of page 73, the edit pages 74-76 of the three
// discharge modes with the table of their fields and the rule each field is stored by, and the one key
// dispatcher of every online page.
#include <cstdio>
#include <cstring>

#include "app/app_ctrl.h"
#include "app/app_dsg_temp.h"
#include "app/app_public.h"
#include "app/app_page_links.h"
#include "app/app_page_parts.h"
#include "app/app_popup.h"
#include "app/app_setting.h"
#include "app/app_ups_ctrl.h"
#include "app/app_ups_pages.h"
#include "app/app_ups_temp.h"
#include "app/app_ups_widgets.h"
#include "app/dwin_app_main.h"
#include "database/Sqlite_db.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_charset.h"
#include "workmode/Discharger.h"

// Entries 0-7 mark the chosen template, 8-16 hold its overview values and 17 its discharge mode,
// as ups_template_overview_display fills them.
dwin_num* num_ups_set[UPS_SET_NUMS] = {};
dwin_gbk* gbk_ups_mode_unit = nullptr;
dwin_gbk* gbk_ups_mode_name = nullptr;

namespace {

// The edit pages by discharge mode: 0 current (76), 1 resistance (74), 2 power (75).
ups_edit_page edit_pages[3] = {{76, {}, nullptr, nullptr}, {74, {}, nullptr, nullptr}, {75, {}, nullptr, nullptr}};

// Set when the edit page is opened from main page 77, or 80 for the flag below, so that go_return
// leads back there instead of to the list on page 73.
uint8_t ups_main_page_set_flag = 0;
uint8_t kwi_main_page_set_flag = 0;

// The widget addresses of a page start at its own 256-word block: page 73 gives (0x49 + 0x50) << 8
// = 0x9900 and page 74 gives 0x9A00. ups_edit_page_at turns an address back into its page by the
// high byte.
uint16_t block_of(int page_id) { return static_cast<uint16_t>((page_id + 0x50) << 8); }
// An index outside the table falls back to template 0, so the result can index utmp directly.
uint8_t chosen() { return ups_mode_cnt < UPS_TEMPLATE_COUNT ? ups_mode_cnt : 0; }
bool is_kwi_or_kwo() { return device_model == 4 || device_model == 11; }
// Without a discharger object the state reads 0, the value apply_template and k_list_when_idle
// take as idle.
uint32_t run_state() { return gControlDischarger != nullptr ? static_cast<uint32_t>(gControlDischarger->GetDeviceState()) : 0u; }

// --- the fields of the edit pages ---

enum field_rule {
    FIELD_NONE,       // no field at this position
    FIELD_SHOWN,      // a group limit, shown only
    FIELD_PLAIN,      // stored as entered (within its rule when the template rules name it)
    FIELD_PRE_VAL,    // not above the group's upper voltage
    FIELD_PRE_CUR,    // within the group's current; the hour rate is given up
    FIELD_PRE_SET,    // resistance or power of the template's mode, within the group's current
    FIELD_PRE_SIZE,   // stored; on the current page the hour rate is given up
    FIELD_HOUR_RATE,  // derives the capacity, current, end voltage and duration
    FIELD_BAT_TYPE,   // presets the cell end voltage
    FIELD_BAT_TO_CN,  // 1 .. the cell count
    FIELD_WORK_MODE,  // the Zephon's choice; the KWI and KWO are always online
};
// One position of an edit page. The member pointer lets store_field and shown_value reach the
// template field without a case for each field; it is null where the position has no fixed field.
struct edit_field {
    uint32_t qnr_ups_event::*field;
    field_rule rule;
    const char* rule_name;  // the template rule the value must keep to (null: none)
    bool locked_while_running;
};
using T = qnr_ups_event;
// Positions 0-21 of page 76 (current mode) and of pages 74 and 75 (resistance, power).
const edit_field kCurrentPage[UPS_EDIT_FIELDS] = {
    {&T::bat_group_id, FIELD_PLAIN, nullptr, true},     {nullptr, FIELD_SHOWN, nullptr, false},
    {nullptr, FIELD_SHOWN, nullptr, false},             {&T::bat_size, FIELD_PLAIN, nullptr, false},
    {&T::dis_mode, FIELD_PLAIN, "dis_mode", true},      {&T::pre_val, FIELD_PRE_VAL, nullptr, false},
    {&T::hour_rate, FIELD_HOUR_RATE, "hour_rate", false}, {&T::pre_cur, FIELD_PRE_CUR, nullptr, false},
    {nullptr, FIELD_NONE, nullptr, false},              {&T::pre_size, FIELD_PRE_SIZE, nullptr, false},
    {&T::bat_type, FIELD_BAT_TYPE, "bat_type", false},  {&T::bat_num, FIELD_PLAIN, nullptr, false},
    {&T::bat_pd, FIELD_PLAIN, nullptr, false},          {&T::bat_low, FIELD_PLAIN, nullptr, false},
    {&T::bat_to_cn, FIELD_BAT_TO_CN, nullptr, false},   {&T::bat_check, FIELD_PLAIN, "bat_check", false},
    {&T::pow_out_flag, FIELD_PLAIN, "pow_out_flag", false}, {&T::online_thr, FIELD_PLAIN, nullptr, false},
    {&T::short_circuit_volt, FIELD_PLAIN, nullptr, false}, {&T::charge_curr, FIELD_PLAIN, nullptr, false},
    {&T::work_mode, FIELD_WORK_MODE, "work_mode", false}, {&T::load_current, FIELD_PLAIN, nullptr, false},
};
// Differs from the current page between positions 6 and 15. Position 6 has no fixed field because
// the mode decides between resistance and power, and there is no hour rate, so the capacity moves
// from position 9 to 8. From position 16 on the two tables agree.
const edit_field kSetValuePage[UPS_EDIT_FIELDS] = {
    {&T::bat_group_id, FIELD_PLAIN, nullptr, true},     {nullptr, FIELD_SHOWN, nullptr, false},
    {nullptr, FIELD_SHOWN, nullptr, false},             {&T::bat_size, FIELD_PLAIN, nullptr, false},
    {&T::dis_mode, FIELD_PLAIN, "dis_mode", true},      {&T::pre_val, FIELD_PRE_VAL, nullptr, false},
    {nullptr, FIELD_PRE_SET, nullptr, false},           {nullptr, FIELD_NONE, nullptr, false},
    {&T::pre_size, FIELD_PRE_SIZE, nullptr, false},     {&T::bat_type, FIELD_BAT_TYPE, "bat_type", false},
    {&T::bat_num, FIELD_PLAIN, nullptr, false},         {&T::bat_pd, FIELD_PLAIN, nullptr, false},
    {&T::bat_low, FIELD_PLAIN, nullptr, false},         {&T::bat_to_cn, FIELD_BAT_TO_CN, nullptr, false},
    {&T::bat_check, FIELD_PLAIN, "bat_check", false},   {nullptr, FIELD_NONE, nullptr, false},
    {&T::pow_out_flag, FIELD_PLAIN, "pow_out_flag", false}, {&T::online_thr, FIELD_PLAIN, nullptr, false},
    {&T::short_circuit_volt, FIELD_PLAIN, nullptr, false}, {&T::charge_curr, FIELD_PLAIN, nullptr, false},
    {&T::work_mode, FIELD_WORK_MODE, "work_mode", false}, {&T::load_current, FIELD_PLAIN, nullptr, false},
};
// A mode other than current gets the second table, even an unknown one; callers that need a valid
// page check ups_edit_page_of as well.
const edit_field* fields_of(uint32_t dis_mode) { return dis_mode == UPS_MODE_CC ? kCurrentPage : kSetValuePage; }

// The refusal texts of the current page and of the resistance and power pages.
struct page_texts {
    // A printf format that must take a floating-point voltage first and an integer limit second,
    // as store_field passes them.
    const char* pre_val;
    const char* bat_to_cn_zero;
    const char* bat_to_cn_over;
    const char* always_online;
};
const page_texts kCurrentTexts = {"预放电压:%.1fV 超过最大额定电压:%dV", "参数错误 电芯到节数设置不能为0",
                                  "参数错误 电芯到节数设置不能大于电芯数", "始终为在线模式"};
const page_texts kSetValueTexts = {"预放电压:%f 超过最大额定电压:%d", "电芯到节数设置不能为0",
                                   "电芯到节数设置不能大于电芯数", "设备始终为在线模式"};

// Reads a limit of the battery group type that the template refers to, so the limits follow the
// group and not the template.
uint16_t group_word(const T& t, int word) { return backend_word(set_backend, static_cast<int>(t.bat_group_type), word); }

// The set value of the template's mode, with its unit: current "A", resistance "R", power "KW".
uint32_t T::*set_value_of(uint32_t dis_mode) {
    // An unknown mode gives null, which the callers test before they use the member pointer.
    switch (dis_mode) {
        case UPS_MODE_CC: return &T::pre_cur;
        case UPS_MODE_CR: return &T::pre_res;
        case UPS_MODE_CP: return &T::pre_pwr;
        default: return nullptr;
    }
}
// Indexed by the discharge mode, so the order must stay current, resistance, power.
const char* const kUnits[3] = {"A", "R", "KW"};

// The duration from the hour rate the current page derives with.
uint32_t hour_rate_minutes(uint32_t v) {
    // The rate is in tenths of an hour: 5 means 30 minutes and 100 means 600. The two small values
    // need their own cases because the integer division would make them 0.
    if (v == 0) return 10;
    if (v == 5) return 30;
    return v / 10 * 60;
}

// Stores value v at the position's field by its rule; false when refused (the field is unchanged).
bool store_field(T& t, const edit_field& f, uint32_t v) {
    // The named template rule is checked first, then the rule of the position. Refusals that come
    // before an assignment leave the template as it was, and the caller redraws the page in either
    // case.
    const page_texts& texts = t.dis_mode == UPS_MODE_CC ? kCurrentTexts : kSetValueTexts;
    if (f.rule_name != nullptr) {
        // A name that the rule table does not hold sets no limit here; the value then goes on to
        // the position's own rule.
        const temp_field_rule* rule = page_rule_named(ups_field_rules, ups_field_rule_count, f.rule_name);
        if (rule != nullptr && !page_rule_takes(*rule, v)) return false;
    }
    const uint16_t vol_max = group_word(t, BACKEND_VOL_MAX);
    const uint16_t max_dis = group_word(t, BACKEND_MAX_DIS);
    switch (f.rule) {
        case FIELD_PLAIN: t.*f.field = v; return true;
        case FIELD_PRE_VAL:
            // The entry is in tenths of a volt and the limit in whole volts. Dividing by 10.0
            // keeps the fraction: 4805 is 480.5 V and is refused at a limit of 480, where an
            // integer division would let it through. A value equal to the limit is accepted.
            if (vol_max < v / 10.0) {
                windows_popup_info_print(texts.pre_val, v / 10.0, vol_max);
                return false;
            }
            t.pre_val = v;
            return true;
        case FIELD_PRE_CUR: {
            const bool ok = check_zephon_current_limit(UPS_MODE_CC, static_cast<uint16_t>(v), max_dis, vol_max) != 0;
            if (ok) t.pre_cur = v;
            t.hour_rate = 0;
            return ok;
        }
        case FIELD_PRE_SET: {
            // Resolves the member by mode: pre_res for resistance, pre_pwr for power. Any other
            // mode is refused before the limit check.
            uint32_t T::*field = t.dis_mode == UPS_MODE_CR || t.dis_mode == UPS_MODE_CP ? set_value_of(t.dis_mode) : nullptr;
            if (field == nullptr) return false;
            if (!check_zephon_current_limit(static_cast<e_ups_mode>(t.dis_mode), static_cast<uint16_t>(v), max_dis, vol_max))
                return false;
            t.*field = v;
            return true;
        }
        case FIELD_PRE_SIZE:
            t.pre_size = v;
            // A capacity typed by hand no longer matches the one derived from the hour rate, so
            // the rate is cleared. The other two pages have no hour rate position and leave it
            // alone.
            if (t.dis_mode == UPS_MODE_CC) t.hour_rate = 0;
            return true;
        case FIELD_HOUR_RATE:
            t.hour_rate = v;
            hour_rate_calculate(static_cast<uint8_t>(v & 0xFF), &t);
            // Set after hour_rate_calculate, so the duration from hour_rate_minutes is the one
            // that stays.
            t.pre_time = hour_rate_minutes(v);
            return true;
        case FIELD_BAT_TYPE:
            t.bat_type = v;
            // Choosing a type replaces an end voltage entered earlier; a special value has to be
            // typed after the type.
            t.bat_low = dsg_default_end_voltage(static_cast<uint16_t>(v));
            return true;
        case FIELD_BAT_TO_CN:
            // Bounded by the cell count of this template, so the cell count has to be entered
            // before a larger value is accepted here.
            if (v == 0 || v > t.bat_num) {
                windows_popup_info_print("%s", v == 0 ? texts.bat_to_cn_zero : texts.bat_to_cn_over);
                return false;
            }
            t.bat_to_cn = v;
            return true;
        case FIELD_WORK_MODE:
            // Model 5 takes the choice. Models 4 and 11 are put back to 0 with a message, and
            // other models refuse without one. The last two return false, so the caller treats the
            // entry as not stored.
            if (device_model == 5) {
                t.work_mode = v;
                return true;
            }
            if (is_kwi_or_kwo()) {
                windows_popup_info_print("%s", texts.always_online);
                t.work_mode = 0;
            }
            return false;
        default: return false;
    }
}

// The two shown limits have no template field: position 1 is the lower voltage of the group and
// position 2 the upper one. The set value is looked up by mode, and an unknown mode shows 0.
uint32_t shown_value(const T& t, const edit_field& f, int k) {
    if (f.rule == FIELD_SHOWN) return group_word(t, k == 1 ? BACKEND_VOL_MIN : BACKEND_VOL_MAX);
    if (f.rule == FIELD_PRE_SET) {
        uint32_t T::*field = set_value_of(t.dis_mode);
        return field != nullptr ? t.*field : 0;
    }
    return f.field != nullptr ? t.*f.field : 0;
}

// 150 minutes give "02H 30M". The hours are taken modulo 100 so that they keep two digits; the
// text is then 7 characters and fills the 8-byte buffer with its terminator.
std::string duration_text(uint32_t minutes) {
    char text[8];
    std::snprintf(text, sizeof(text), "%02uH %02uM", static_cast<unsigned>(minutes / 60 % 100),
                  static_cast<unsigned>(minutes % 60));
    return text;
}

// Walks both page tables, so a field added to either is compared without a change here. The
// members listed in the return are those the tables do not point to and must be kept up by hand.
bool same_template(const T& a, const T& b) {
    const edit_field* all[2] = {kCurrentPage, kSetValuePage};
    for (const edit_field* fields : all)
        for (int k = 0; k < UPS_EDIT_FIELDS; ++k)
            if (fields[k].field != nullptr && a.*fields[k].field != b.*fields[k].field) return false;
    return a.bat_group_type == b.bat_group_type && a.pre_res == b.pre_res && a.pre_pwr == b.pre_pwr &&
           a.pre_time == b.pre_time && a.bat_group_name == b.bat_group_name;
}

// --- the steps the keys share ---

void go_return() {
    // The flag is used up by one return, so a later visit from the list goes back to page 73. It
    // counts only together with the matching device model.
    if (device_model == 5 && ups_main_page_set_flag) {
        ups_main_page_set_flag = 0;
        page_jump(77);
    } else if (is_kwi_or_kwo() && kwi_main_page_set_flag) {
        kwi_main_page_set_flag = 0;
        page_jump(80);
    } else {
        page_jump(73);
    }
}
// Fills the widgets before the jump, so the page opens with the values of the chosen template. An
// unknown mode has no edit page and leaves the display where it is.
void go_edit() {
    const ups_edit_page* p = ups_edit_page_of(utmp[chosen()].dis_mode);
    if (p == nullptr) return;
    ups_mode_set_display();
    page_jump(p->id);
}
// Device models without an online main page stay on the present page.
void go_main() {
    if (device_model == 5)
        page_jump(77);
    else if (is_kwi_or_kwo())
        page_jump(80);
}

// Whether the chosen template may be applied or run: its stored row is what goes out, so the edit copy
// must not differ from it and the row must pass the template check (each refusal pops up).
bool stored_row_ready(const char* what) {
    // Templates count from 0 in memory and from 1 in the database and in the messages, hence n +
    // 1. The row must exist before it can be compared, and it is checked last, when it is known to
    // equal the edit copy.
    const uint8_t n = chosen();
    boost::shared_ptr<T> stored = SqliteDbHolder::Instance().UPSGetEvent(n + 1);
    if (!stored) {
        windows_popup_info_print("%s失败,在线模版%u不存在", what, n + 1u);
        return false;
    }
    if (!same_template(*stored, utmp[n])) {
        windows_popup_info_print("模版%u已修改未保存,请先保存", n + 1u);
        return false;
    }
    if (!check_ups_template(stored.get())) {
        LOG_WARN("ups template %u refused, %s", n + 1u, what);
        return false;
    }
    return true;
}

// Applying works on an idle device: any other state leads to the main page and stops here.
// Otherwise the row is verified, ups_start_data is filled by the sync and the template is queued;
// a failure at one of these steps leaves the user on the present page.
void apply_template() {
    const uint8_t n = chosen();
    if (run_state() != 0) {
        go_main();
        windows_popup_info_print("当前处于放电状态，进入总览");
        return;
    }
    windows_popup_info_print("设置当前放电模版:%d 同步中", n + 1);
    ups_main_display_init();
    if (!stored_row_ready("同步")) return;
    if (zephon_data_sync(n, &ups_start_data) != UPS_SYNC_OK) {
        windows_popup_info_print("设置当前放电模版:%d 同步失败", n + 1);
        return;
    }
    // At this point the edit copy equals the stored row, because stored_row_ready has compared
    // them, so ups_mode receives the saved values.
    ups_mode[n] = utmp[n];
    ups_template_overview_display(n);
    if (!ups_apply_queue(n)) return;
    go_main();
}

// One key serves start, stop and continue, chosen by the run state: standby sends command 1,
// running 2 and paused 3, which zephon_ctrl maps to the actions 31, 32 and 33. In the fault and
// done states the user is told to exit first and nothing is sent.
void run_key() {
    ups_setting_swap();
    const uint8_t n = chosen();
    const uint32_t s = run_state();
    int r = 0;
    switch (s) {
        case STANDBY:
            // The template is verified for a fresh start; stop and continue act on a test that is
            // already set up and skip it.
            if (!stored_row_ready("开始放电")) return;
            r = zephon_ctrl(1, n, &ups_start_data);
            break;
        case DSG_RUN: r = zephon_ctrl(2, n, &ups_start_data); break;
        case DSG_PAUSE: r = zephon_ctrl(3, n, &ups_start_data); break;
        case DSG_FAULT: windows_popup_info_print("当前处于放电故障状态，排查问题后退出"); return;
        case DSG_DONE: windows_popup_info_print("当前处于放电完成状态，请先退出"); return;
        default:
            windows_popup_info_print("运行状态错误，当前状态为：%d", static_cast<int>(s));
            LOG_WARN("key_ups_mode_callback run state:%d", static_cast<int>(s));
            return;
    }
    LOG_INFO("zephon_ctrl state:%d ret:%d", static_cast<int>(s), r);
}

void exit_test() {
    // Command 5 becomes the online action 34. It is sent in whatever state the device is, and the
    // result is logged without changing the page.
    const int r = zephon_ctrl(5, chosen(), &ups_start_data);
    LOG_INFO("zephon_ctrl CTRL_CMD_UPS_EXIT ret:%d", r);
}

// An online charge from a discharge main page: its progress text, and the charge page once queued.
void start_charge(const char* progress, const char* queued, uint16_t charge_page) {
    windows_popup_info_print("%s", progress);
    // Command 4 becomes action 36. The charge page opens only after the command was accepted;
    // otherwise the user stays on the discharge page with the failure text.
    if (zephon_ctrl(4, chosen(), &ups_start_data) != 0) {
        windows_popup_info_print("启动充电失败");
        return;
    }
    if (queued != nullptr) windows_popup_info_print("%s", queued);
    page_jump(charge_page);
}

// --- the key table ---

void k_home(unsigned) { page_jump(1); }
void k_edit(unsigned) { go_edit(); }
void k_apply(unsigned) { apply_template(); }
// Leaves the edit page only when the save succeeded, so a refused template can be corrected on the
// spot.
void k_save(unsigned) {
    ups_template_overview_display(chosen());
    if (ups_template_save()) go_return();
}
// Going back does not undo the edits: they stay in utmp, and apply or start then asks for a save
// because the stored row differs.
void k_back(unsigned) {
    ups_template_overview_display(chosen());
    go_return();
}
void k_bat_type(unsigned) { page_jump(55); }
void k_main(unsigned) { go_main(); }
void k_work_state(unsigned) { page_jump(2); }
void k_cells_first(unsigned) {
    public_unit_data_page_index();
    page_jump(3);
}
void k_cells(unsigned) { page_jump(3); }
void k_bars(unsigned) { page_jump(5); }
// Clears the curves before the page appears, so it does not open with the drawing of an earlier
// visit.
void k_curves(unsigned) {
    page_link_manage_curve_clear();
    page_jump(6);
}
void k_edit_from_ups_main(unsigned) {
    ups_main_page_set_flag = 1;
    go_edit();
}
void k_edit_from_kwi_main(unsigned) {
    kwi_main_page_set_flag = 1;
    go_edit();
}
// Shows the edit page without refilling its fields and without setting a return flag, unlike the
// keys that go through go_edit.
void k_show_edit(unsigned) {
    const ups_edit_page* p = ups_edit_page_of(utmp[chosen()].dis_mode);
    if (p != nullptr) page_jump(p->id);
}
void k_run(unsigned) { run_key(); }
void k_exit(unsigned) { exit_test(); }
// The list opens whether or not the exit command was accepted.
void k_exit_to_list(unsigned) {
    exit_test();
    page_jump(73);
}
void k_list(unsigned) { page_jump(73); }
void k_list_when_idle(unsigned) {
    if (run_state() == 0)
        page_jump(73);
    else
        windows_popup_info_print("正在放电中,请先退出...");
}
void k_ups_charge(unsigned) { start_charge("设备启动充电中...", "启动充电开始...,等待充电机上电", 78); }
void k_kwi_charge(unsigned) { start_charge("启动充电中...", nullptr, 81); }
void k_ups_charge_page(unsigned) { page_jump(78); }
// Keys 96 and 112: the main page of the phase that runs (discharge 80, charge 81).
void k_phase_page(unsigned) {
    // In other states neither condition holds and the page stays as it is.
    const uint32_t s = run_state();
    if (s == DSG_RUN || s == DSG_PAUSE) page_jump(80);
    if (s == CHG_RUN || s == CHG_PAUSE) page_jump(81);
}
void k_logged(unsigned key) { LOG_INFO("key_ups_mode_callback key:%u no action", key); }

// The calibration keys: the channel the calibration page opens with and the pop-up naming it.
struct calibration_key {
    unsigned code;
    int channel;
    const char* text;
};
const calibration_key kCalibrationKeys[] = {
    {70, 3, "整组电流校准，通道为:%d"},  {71, 1, "整组电压校准，通道为:%d"},  {86, 1, "整组电压校准，通道为:%d"},
    {75, 3, "在线电压校准，通道为:%d"},  {87, 1, "整组电流校准，通道为:%d"},  {91, 2, "负组电流校准，通道为:%d"},
    {105, 2, "母线电压校准，通道为:%d"}, {121, 2, "母线电压校准，通道为:%d"}, {106, 1, "整组电压校准，通道为:%d"},
    {122, 1, "整组电压校准，通道为:%d"}, {107, 3, "整组电流校准，通道为:%d"}, {123, 5, "整组电流校准，通道为:%d"},
};
void k_calibration(unsigned key) {
    for (const calibration_key& c : kCalibrationKeys)
        if (c.code == key) {
            page_jump(13);
            windows_popup_info_print(c.text, c.channel);
        }
}

// One table serves the online pages, so a code must be unique across them, while several codes may
// share a handler: 16, 32 and 48 are all save keys. A new key needs a row here, and kKeyLimit must
// stay above the highest code.
const page_key kKeys[] = {
    {0, k_home},           {1, k_edit},           {2, k_apply},
    {16, k_save},          {32, k_save},          {48, k_save},
    {17, k_back},          {33, k_back},          {49, k_back},
    {18, k_bat_type},      {34, k_bat_type},      {50, k_bat_type},
    {64, k_main},          {65, k_work_state},    {81, k_work_state},
    {97, k_work_state},    {113, k_work_state},   {66, k_cells_first},
    {82, k_cells},         {98, k_cells},         {114, k_cells},
    {67, k_bars},          {83, k_bars},          {99, k_bars},
    {115, k_bars},         {68, k_curves},        {84, k_curves},
    {100, k_curves},       {116, k_curves},       {69, k_edit_from_ups_main},
    {101, k_edit_from_kwi_main}, {117, k_edit_from_kwi_main}, {85, k_show_edit},
    {72, k_run},           {102, k_run},          {73, k_exit},
    {103, k_exit},         {89, k_exit},          {90, k_exit},
    {119, k_exit_to_list}, {74, k_list},          {120, k_list},
    {104, k_list_when_idle}, {76, k_ups_charge},  {108, k_kwi_charge},
    {80, k_ups_charge_page}, {96, k_phase_page},  {112, k_phase_page},
    {118, k_logged},       {70, k_calibration},   {71, k_calibration},
    {86, k_calibration},   {75, k_calibration},   {87, k_calibration},
    {91, k_calibration},   {105, k_calibration},  {121, k_calibration},
    {106, k_calibration},  {122, k_calibration},  {107, k_calibration},
    {123, k_calibration},
};
// One above the highest code, 123. It decides which unknown keys are logged as errors.
constexpr unsigned kKeyLimit = 124;

void show_text_utf8(dwin_gbk* text, const std::string& utf8) { page_show_utf8(text, utf8.c_str()); }

}  // namespace

ups_edit_page* ups_edit_page_of(uint32_t dis_mode) { return dis_mode < 3 ? &edit_pages[dis_mode] : nullptr; }

// Compares the high byte alone, so an address within the block finds its page: 0x9A40 belongs to
// page 74. Addresses of other pages give null.
ups_edit_page* ups_edit_page_at(unsigned addr) {
    for (ups_edit_page& p : edit_pages)
        if ((addr >> 8) == (block_of(p.id) >> 8)) return &p;
    return nullptr;
}

void ups_temp_widgets_create() {
    // The name widget serves as the mark that the pages were built, so a second call adds no
    // duplicates. Without a display nothing is created, and a later call can still do the work.
    if (gDwin == nullptr || gbk_ups_mode_name != nullptr) return;
    DwinDisplay& d = *gDwin;
    const uint16_t b73 = block_of(73);
    d.dwin_ui_button_create(page[73], static_cast<uint16_t>(b73 + 0xFF), key_ups_mode_callback);
    for (int k = 0; k < 8; ++k)
        d.dwin_ui_num_input_create(page[73], static_cast<uint16_t>(b73 + 0x20 + k), num_input_ups_set_callback);
    for (int k = 0; k < UPS_SET_NUMS; ++k)
        num_ups_set[k] = d.dwin_ui_num_create(page[73], static_cast<uint16_t>(b73 + k), DWIN_NUM_TYPE_U16);
    gbk_ups_mode_unit = d.dwin_ui_gbk_create(page[73], static_cast<uint16_t>(b73 + 0x13), 2);
    gbk_ups_mode_name = d.dwin_ui_gbk_create(page[73], static_cast<uint16_t>(b73 + 0x30), 16);
    // Each edit page uses the same layout: values from +0x00, their inputs from +0x20 in the same
    // order, the duration at +0x18 with its input at +0x40, the name at +0x50 with its input at
    // +0x60, and the keys at +0xFF. The input callbacks recover the position by subtracting 0x20.
    for (ups_edit_page& p : edit_pages) {
        dwin_page* pg = page[p.id];
        const uint16_t b = block_of(p.id);
        d.dwin_ui_button_create(pg, static_cast<uint16_t>(b + 0xFF), key_ups_mode_callback);
        for (int k = 0; k < UPS_EDIT_FIELDS; ++k) {
            p.nums[k] = d.dwin_ui_num_create(pg, static_cast<uint16_t>(b + k), DWIN_NUM_TYPE_U16);
            d.dwin_ui_num_input_create(pg, static_cast<uint16_t>(b + 0x20 + k), num_input_ups_mode_callback);
        }
        p.time = d.dwin_ui_gbk_create(pg, static_cast<uint16_t>(b + 0x18), 8);
        d.dwin_ui_gbk_input_create(pg, static_cast<uint16_t>(b + 0x40), gbk_input_ups_time_callback);
        p.name = d.dwin_ui_gbk_create(pg, static_cast<uint16_t>(b + 0x50), 16);
        d.dwin_ui_gbk_input_create(pg, static_cast<uint16_t>(b + 0x60), gbk_input_ups_name_callback);
    }
}

void ups_template_overview_display(uint8_t index) {
    if (index >= UPS_TEMPLATE_COUNT) {
        LOG_WARN("ups_template_overview_display index:%d error", index);
        return;
    }
    const T& t = utmp[index];
    // The eight marks are cleared first, so exactly one is set when the chosen index gets its 1
    // below.
    for (int k = 0; k < 8; ++k) page_set_num(num_ups_set[k], 0);
    page_show_gbk(gbk_ups_mode_name, t.bat_group_name);
    page_set_num(num_ups_set[17], t.dis_mode);
    page_set_num(num_ups_set[index], 1);
    // The 0 in fourth place keeps the positions aligned; its widget, 8 + 3 = 11, depends on the
    // mode and is filled after the loop. A duration of 150 minutes is split into 2 and 30.
    const uint32_t values[] = {t.bat_group_id, t.bat_size,     t.pre_val, 0,         t.pre_time / 60,
                               t.pre_time % 60, t.pre_size, t.bat_low, t.charge_curr};
    for (int k = 0; k < 9; ++k)
        if (k != 3) page_set_num(num_ups_set[8 + k], values[k]);
    uint32_t T::*set_value = set_value_of(t.dis_mode);
    // With an unknown mode the other values are already shown, but the set value and its unit keep
    // what they had. Returning here also keeps kUnits from being indexed out of range.
    if (set_value == nullptr) {
        LOG_ERROR("ups_template_overview_display dis_mode:%d error", static_cast<int>(t.dis_mode));
        return;
    }
    page_set_num(num_ups_set[11], t.*set_value);
    page_show_utf8(gbk_ups_mode_unit, kUnits[t.dis_mode]);
}

// Redraws the edit page of the chosen template's mode from utmp. The input callback calls it after
// an entry, so derived fields such as the current from an hour rate appear at once.
void ups_mode_set_display() {
    const T& t = utmp[chosen()];
    ups_edit_page* p = ups_edit_page_of(t.dis_mode);
    if (p == nullptr) return;
    const edit_field* fields = fields_of(t.dis_mode);
    for (int k = 0; k < UPS_EDIT_FIELDS; ++k)
        if (fields[k].rule != FIELD_NONE) page_set_num(p->nums[k], shown_value(t, fields[k], k));
    show_text_utf8(p->time, duration_text(t.pre_time));
    if (t.bat_group_name.empty())
        page_show_utf8(p->name, "No-Name");
    else
        page_show_gbk(p->name, t.bat_group_name);
}

void num_input_ups_set_callback(unsigned int addr, unsigned int) {
    // The position follows from the address, for example 0x9923 selects template 3; the value sent
    // with it is not used.
    const unsigned k = (addr & 0xFF) - 0x20;
    if ((addr & 0xFF) < 0x20 || k > 7) {
        LOG_WARN("num_input_ups_set_callback addr:0x%x is not on the page, refused", addr);
        return;
    }
    ups_mode_cnt = static_cast<uint8_t>(k);
    ups_template_overview_display(ups_mode_cnt);
}

void num_input_ups_mode_callback(unsigned int addr, unsigned int value) {
    const unsigned low = addr & 0xFF;
    if (low < 0x20 || low - 0x20 >= UPS_EDIT_FIELDS) {
        LOG_WARN("num_input_ups_mode_callback addr:0x%x is not on the page, refused", addr);
        return;
    }
    const int k = static_cast<int>(low - 0x20);
    const uint32_t v = value & 0xFFFF;
    T& t = utmp[chosen()];
    // The table is picked by the mode before the entry is stored, since storing may change the
    // mode and with it the meaning of the position.
    const edit_field& f = fields_of(t.dis_mode)[k];
    const uint32_t s = run_state();
    // Group and discharge mode are locked while a discharge or charge runs; the other fields stay
    // editable.
    if (f.locked_while_running && (s == DSG_RUN || s == CHG_RUN)) {
        windows_popup_info_print("运行中不支持修改此选项...");
        return;
    }
    if (f.rule == FIELD_NONE || f.rule == FIELD_SHOWN) {
        LOG_WARN("num_input_ups_mode_callback position:%d takes no value", k);
        return;
    }
    const bool stored = store_field(t, f, v);
    // A changed mode belongs to another edit page, so that page is filled and then shown.
    if (stored && f.field == &T::dis_mode) {
        ups_mode_set_display();
        page_jump(ups_edit_page_of(t.dis_mode)->id);
        return;
    }
    // Redrawn after a refusal too, which puts the stored value back in place of the rejected
    // entry.
    ups_mode_set_display();
}

void gbk_input_ups_time_callback(unsigned int addr, char* text, unsigned char len) {
    ups_edit_page* p = ups_edit_page_at(addr);
    if (p == nullptr || text == nullptr) return;
    char utf8[128];
    gbk_to_utf8(text, len, utf8, sizeof(utf8));
    int hours = 0, minutes = 0;
    char rest = 0;
    // The trailing %c catches extra input: "2;30" converts two items and passes, "2;30x" converts
    // three and is refused, and "2" alone gives one.
    if (std::sscanf(utf8, "%d;%d%c", &hours, &minutes, &rest) != 2) {
        windows_popup_info_print("输入:%s,格式错误", utf8);
        return;
    }
    if (hours < 0 || hours > 23) {
        windows_popup_info_print("设置小时:%d超范围 应为:0-23", hours);
        return;
    }
    if (minutes < 0 || minutes > 59) {
        windows_popup_info_print("设置分钟:%d超范围 应为:0-59", minutes);
        return;
    }
    // Reached only with both parts in range, so the result lies between 0 and 1439: "2;30" is
    // stored as 150.
    utmp[chosen()].pre_time = static_cast<uint32_t>(hours * 60 + minutes);
    show_text_utf8(p->time, duration_text(utmp[chosen()].pre_time));
}

void gbk_input_ups_name_callback(unsigned int addr, char* text, unsigned char len) {
    ups_edit_page* p = ups_edit_page_at(addr);
    if (p == nullptr || text == nullptr) return;
    // Takes the shorter of the terminated length and len, so bytes after the terminator do not
    // enter the name.
    const size_t n = std::strlen(text) < len ? std::strlen(text) : len;
    T& t = utmp[chosen()];
    // The name is kept in GBK as it came from the display, limited through dwin_gbk_fit with 15,
    // and therefore shown with page_show_gbk without conversion.
    t.bat_group_name.assign(text, dwin_gbk_fit(text, n, 15));
    page_show_gbk(p->name, t.bat_group_name);
}

// Entry of the online page keys. Codes from 124 on are reported as errors; a lower code without a
// table row leaves just the line logged at the top.
void key_ups_mode_callback(unsigned int key) {
    LOG_INFO("key_ups_mode_callback key:%u", key);
    if (page_key_run(kKeys, key)) return;
    if (key >= kKeyLimit) LOG_WARN("key_ups_mode_callback key:%u error MAX:%u", key, kKeyLimit - 1);
}
