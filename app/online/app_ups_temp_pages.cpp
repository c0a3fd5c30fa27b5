// The online template pages: the choice and overview of page 73, the edit pages 74-76 of the three
// discharge modes with the table of their fields and the rule each field is stored by, the one key
// dispatcher of every online page, and the set-up of the online page module at display start.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/commands/app_ctrl.h"
#include "app/discharge/app_dsg_temp.h"
#include "app/public/app_public.h"
#include "app/common/app_page_links.h"
#include "app/common/app_page_parts.h"
#include "app/common/app_popup.h"
#include "app/settings/app_setting.h"
#include "app/test_pages/app_test_pages.h"
#include "controller/iface_control.h"
#include "app/online/app_ups_ctrl.h"
#include "app/online/app_ups_pages.h"
#include "app/online/app_ups_temp.h"
#include "app/online/app_ups_widgets.h"
#include "app/common/app_display.h"
#include "database/Sqlite_db.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_charset.h"
#include "workmode/Discharger.h"

dwin_num* num_ups_set_mark = nullptr;
dwin_gbk* gbk_ups_mode_unit = nullptr;
dwin_gbk* gbk_ups_mode_name = nullptr;

namespace {

// The edit pages by discharge mode: 0 current (76), 1 resistance (74), 2 power (75).
ups_edit_page edit_pages[3] = {{76, {}, nullptr, nullptr}, {74, {}, nullptr, nullptr}, {75, {}, nullptr, nullptr}};

// Page 73: the choice marks at 0x9900-0x9907, the choice inputs at 0x9920-0x9927 and the overview of
// the chosen template at 0x9908-0x9911 (group, capacity, voltage, set value, hours, minutes, capacity
// to discharge, end voltage, charge current, mode).
test_list_page ups_list = {"num_input_ups_set_callback", 73, 0x9900, 0x9920, 0x9908, 10, num_input_ups_set_callback,
                           {}, {}, {}};

uint8_t ups_main_page_set_flag = 0;
uint8_t kwi_main_page_set_flag = 0;

uint16_t block_of(int page_id) { return static_cast<uint16_t>((page_id + 0x50) << 8); }
uint8_t chosen() { return ups_mode_cnt < UPS_TEMPLATE_COUNT ? ups_mode_cnt : 0; }

// --- the fields of the edit pages ---

using T = qnr_ups_event;
using F = ups_set_mode;
#define UPS(pos, check, member) TEST_FIELD(pos, check, ups_set_mode, member)
#define UPS_NO_RATE(pos, check, member) TEST_FIELD_NO_RATE(pos, check, ups_set_mode, member)
// The positions that each edit page shares: the group, its limits, capacity, mode and end voltage, and
// the online fields from 16 on.
#define UPS_COMMON_FIELDS                                                                                      \
    UPS(0, FIELD_STORED, bat_group_id), UPS(1, FIELD_SHOWN, bat_group_type), UPS(2, FIELD_SHOWN, bat_group_type), \
        UPS(3, FIELD_STORED, bat_size), UPS(4, FIELD_MODE, dis_mode), UPS(5, FIELD_VOLTAGE, pre_val),          \
        UPS(16, FIELD_STORED, pow_out_flag), UPS(17, FIELD_STORED, online_thr),                              \
        UPS(18, FIELD_STORED, short_circuit_volt), UPS(19, FIELD_STORED, charge_curr),                       \
        UPS(20, FIELD_STORED, work_mode), UPS(21, FIELD_STORED, load_current)
// Page 76 (current mode): an entered current or capacity gives up a derived hour rate.
const test_field kCurrentFields[] = {
    UPS_COMMON_FIELDS,
    UPS(6, FIELD_HOUR_RATE, hour_rate),  UPS_NO_RATE(7, FIELD_CURRENT, pre_cur), UPS_NO_RATE(9, FIELD_STORED, pre_size),
    UPS(10, FIELD_BAT_TYPE, bat_type),   UPS(11, FIELD_STORED, bat_num),         UPS(12, FIELD_STORED, bat_pd),
    UPS(13, FIELD_STORED, bat_low),      UPS(14, FIELD_CELL_COUNT, bat_to_cn),   UPS(15, FIELD_STORED, bat_check),
};
// Pages 74 and 75 (resistance, power): position 6 is the mode's set value.
#define UPS_SET_VALUE_FIELDS                                                                                 \
    UPS(8, FIELD_STORED, pre_size), UPS(9, FIELD_BAT_TYPE, bat_type), UPS(10, FIELD_STORED, bat_num),         \
        UPS(11, FIELD_STORED, bat_pd), UPS(12, FIELD_STORED, bat_low), UPS(13, FIELD_CELL_COUNT, bat_to_cn), \
        UPS(14, FIELD_STORED, bat_check)
const test_field kResistanceFields[] = {UPS_COMMON_FIELDS, UPS(6, FIELD_CURRENT, pre_res), UPS_SET_VALUE_FIELDS};
const test_field kPowerFields[] = {UPS_COMMON_FIELDS, UPS(6, FIELD_CURRENT, pre_pwr), UPS_SET_VALUE_FIELDS};

struct edit_columns {
    const test_field* fields;
    size_t count;
};
// The fields of the edit page of a discharge mode (0 current, 1 resistance, 2 power).
edit_columns columns_of(uint32_t dis_mode) {
    switch (dis_mode) {
        case UPS_MODE_CC: return {kCurrentFields, sizeof(kCurrentFields) / sizeof(kCurrentFields[0])};
        case UPS_MODE_CR: return {kResistanceFields, sizeof(kResistanceFields) / sizeof(kResistanceFields[0])};
        default: return {kPowerFields, sizeof(kPowerFields) / sizeof(kPowerFields[0])};
    }
}

// The refusal texts of the current page and of the resistance and power pages.
struct page_texts {
    const char* pre_val;
    const char* bat_to_cn_zero;
    const char* bat_to_cn_over;
    const char* always_online;
};
const page_texts kCurrentTexts = {"预放电压:%.1fV 超过最大额定电压:%dV", "参数错误 电芯到节数设置不能为0",
                                  "参数错误 电芯到节数设置不能大于电芯数", "始终为在线模式"};
const page_texts kSetValueTexts = {"预放电压:%f 超过最大额定电压:%d", "电芯到节数设置不能为0",
                                   "电芯到节数设置不能大于电芯数", "设备始终为在线模式"};
const page_texts& texts_of(uint32_t dis_mode) { return dis_mode == UPS_MODE_CC ? kCurrentTexts : kSetValueTexts; }

uint16_t group_word(uint32_t group, int word) { return backend_word(set_backend, static_cast<int>(group), word); }

// The checks of the online fields against the template's channel group, on the copy of the edit record
// that already holds the value (the mode's set value, end voltage and derived fields are written here).
bool check_field(const test_field& f, void* record, uint32_t value, std::string* why) {
    F& t = *static_cast<F*>(record);
    const uint16_t vol_max = group_word(t.bat_group_type, BACKEND_VOL_MAX);
    const uint16_t max_dis = group_word(t.bat_group_type, BACKEND_MAX_DIS);
    const page_texts& texts = texts_of(t.dis_mode);
    char text[128];
    switch (f.check) {
        case FIELD_VOLTAGE:
            if (vol_max < value / 10.0) {
                std::snprintf(text, sizeof(text), texts.pre_val, value / 10.0, vol_max);
                *why = text;
                return false;
            }
            return true;
        case FIELD_CURRENT:
            return value <= 0xFFFF && dsg_current_limit_fault(static_cast<e_dsg_mode>(t.dis_mode), static_cast<uint16_t>(value),
                                                              max_dis, vol_max, why) == 1;
        case FIELD_HOUR_RATE: hour_rate_take(t, value); return true;
        case FIELD_BAT_TYPE: t.bat_low = dsg_default_end_voltage(static_cast<uint16_t>(value)); return true;
        case FIELD_CELL_COUNT:
            if (value == 0 || value > t.bat_num) {
                *why = value == 0 ? texts.bat_to_cn_zero : texts.bat_to_cn_over;
                return false;
            }
            return true;
        default: return true;
    }
}

// An entered value is held to its field's own rule only (check_field): the ranges of the fixed choices
// are the save's and the apply's to judge, with the whole template.
const test_template_kind kUpsKind = {"num_input_ups_mode_callback", sizeof(F), nullptr, 0, offsetof(F, hour_rate), 4,
                                     check_field, nullptr, 0};

// The value shown at a position of the edit page: the group limits at 1 and 2, else the field.
uint32_t shown_value(const F& t, const test_field& f) {
    if (f.check == FIELD_SHOWN) return group_word(t.bat_group_type, f.position == 1 ? BACKEND_VOL_MIN : BACKEND_VOL_MAX);
    return test_field_get(&t, f.offset, f.width);
}

F flat(const T& t) {
    F f;
    ups_event_to_flat(t, &f);
    return f;
}

// The set value of a discharge mode, with its unit: current "A", resistance "R", power "KW".
uint32_t T::*set_value_of(uint32_t dis_mode) {
    switch (dis_mode) {
        case UPS_MODE_CC: return &T::pre_cur;
        case UPS_MODE_CR: return &T::pre_res;
        case UPS_MODE_CP: return &T::pre_pwr;
        default: return nullptr;
    }
}
const char* const kUnits[3] = {"A", "R", "KW"};

// --- the steps the keys share ---

void go_return() {
    if (device_model == 5 && ups_main_page_set_flag) {
        ups_main_page_set_flag = 0;
        page_jump(77);
    } else if (ups_model_is_kwi_or_kwo(device_model) && kwi_main_page_set_flag) {
        kwi_main_page_set_flag = 0;
        page_jump(80);
    } else {
        page_jump(73);
    }
}
void go_edit() {
    const ups_edit_page* p = ups_edit_page_of(utmp[chosen()].dis_mode);
    if (p == nullptr) return;
    ups_mode_set_display();
    page_jump(p->id);
}
void go_main() {
    if (device_model == 5)
        page_jump(77);
    else if (ups_model_is_kwi_or_kwo(device_model))
        page_jump(80);
}

// The online templates as apply and run check them: the flat records of the edit copy and of the row.
void* store_edit(uint8_t i) {
    static F edit;
    edit = flat(utmp[i]);
    return &edit;
}
bool store_read(uint8_t i, void* out) { return iface_db_read_ups_temp(static_cast<uint8_t>(i + 1), static_cast<F*>(out)) == 0; }
bool store_check(const void* record) {
    T t;
    ups_flat_to_event(*static_cast<const F*>(record), &t);
    return check_ups_template(&t) == 1;
}
const test_template_store kStore = {"在线", sizeof(F), store_edit, store_read, store_check};

// Whether the chosen template may be applied or run: its stored row is what goes out (the pop-up says
// why not).
bool stored_row_ready() { return test_stored_row_usable(kStore, chosen()); }

void apply_template() {
    const uint8_t n = chosen();
    if (test_device_state() != 0) {
        go_main();
        windows_popup_info_print("当前处于放电状态，进入总览");
        return;
    }
    windows_popup_info_print("设置当前放电模版:%d 同步中", n + 1);
    ups_main_display_init();
    if (!stored_row_ready()) return;
    int built = UPS_SYNC_OK;
    int queued = 1;
    {
        std::lock_guard<std::mutex> lock(app_start_parm_mutex());
        built = zephon_data_sync(n, &ups_start_data);
        if (built == UPS_SYNC_OK) {
            ups_mode[n] = utmp[n];
            queued = zephon_control(STATUS_UPS_PARAM, &ups_start_data);
        }
    }
    const bool pending = test_sync_queued(TEST_KIND_UPS, n, queued);
    ups_template_overview_display(n);
    go_main();
    if (pending) return;
    LOG_WARN("PARAMETER ERROR.......\r\n");
    // Parameters that could not be built were never offered to the work mode: the cause is shown, not
    // a busy device.
    if (built != UPS_SYNC_OK) {
        char what[48];
        std::snprintf(what, sizeof(what), "设置当前放电模版:%d 同步", n + 1);
        ups_sync_refused(built, what, n);
        return;
    }
    windows_popup_info_print("设置当前放电模版:%d 同步失败,设备繁忙", n + 1);
}

int ups_ctl(int op) {
    if (op == 1 && !stored_row_ready()) return 1;
    return zephon_ctrl(op, chosen(), &ups_start_data);
}
const test_run_row kRunRows[] = {
    {STANDBY, 1, 0, nullptr},
    {DSG_RUN, 2, 0, nullptr},
    {DSG_PAUSE, 3, 0, nullptr},
    {DSG_FAULT, 0, 0, "当前处于放电故障状态，排查问题后退出"},
    {DSG_DONE, 0, 0, "当前处于放电完成状态，请先退出"},
};
const test_run_key kRunKey = {"UPS", kRunRows, sizeof(kRunRows) / sizeof(kRunRows[0]), ups_ctl, nullptr};

void run_key() {
    ups_setting_swap();
    const int s = test_device_state();
    if (s > static_cast<int>(DSG_DONE)) {
        windows_popup_info_print("运行状态错误，当前状态为：%d", s);
        LOG_WARN("key_ups_mode_callback run state:%d", s);
        return;
    }
    // The online models run no cycle: the run key's own operations only.
    test_run_key_press(kRunKey, s, 0);
}

void exit_test() {
    const int r = zephon_ctrl(5, chosen(), &ups_start_data);
    LOG_INFO("zephon_ctrl CTRL_CMD_UPS_EXIT ret:%d", r);
}

// An online charge from a discharge main page: its progress text, and the charge page once queued.
void start_charge(const char* progress, const char* queued, uint16_t charge_page) {
    windows_popup_info_print("%s", progress);
    if (zephon_ctrl(4, chosen(), &ups_start_data) != 0) {
        windows_popup_info_print("启动充电失败");
        return;
    }
    windows_popup_info_print("%s", queued);
    page_jump(charge_page);
}

// --- saving ---

bool save_check(uint8_t i) { return check_ups_template(&utmp[i]) == 1; }
int save_store(uint8_t i) {
    qnr_ups_event row = utmp[i];
    row.id = i + 1u;
    return SqliteDbHolder::Instance().UPSUpdateEvent(row);
}
void save_commit(uint8_t i) {
    utmp[i].id = i + 1u;
    ups_mode[i] = utmp[i];
    ups_printf_save_print(i, &ups_mode[i]);
}
uint16_t save_cells(uint8_t i) { return static_cast<uint16_t>(utmp[i].bat_num); }
// An online test runs from its start until it stands finished or faulted.
bool save_running() { return test_two_phase_underway(test_device_state()); }
// A running discharge or online charge takes the saved values at once, the wait before the online
// charge for that charge; a paused discharge at the operator's continue.
int save_apply(uint8_t i) {
    const int s = test_device_state();
    if (s != DSG_RUN && s != DSG_PAUSE && s != WAIT && s != CHG_RUN) return 0;
    {
        std::lock_guard<std::mutex> lock(app_start_parm_mutex());
        if (zephon_data_sync(i, &ups_start_data) != UPS_SYNC_OK) return 1;
    }
    if (s == DSG_PAUSE) return 0;
    return zephon_ctrl(3, i, &ups_start_data);
}
void save_refused(uint8_t i) {
    utmp[i] = ups_mode[i];
    ups_mode_set_display();
    if (const ups_edit_page* p = ups_edit_page_of(utmp[i].dis_mode)) page_jump(p->id);
}
// The online save tells the operator of the sync to the work mode; a running test's refusal of the
// saved values is only logged.
const test_save_kind kSave = {"UPS",        TEST_KIND_UPS, save_check,   save_store,
                              save_commit,  save_cells,    save_running, save_apply,
                              save_refused, "保存成功，同步数据中...", "保存成功，同步数据完成..."};

// --- the key table ---

void k_home(unsigned) { page_jump(1); }
void k_edit(unsigned) { go_edit(); }
void k_apply(unsigned) { apply_template(); }
void k_save(unsigned) {
    ups_template_overview_display(chosen());
    ups_template_save();
    go_return();
}
void k_back(unsigned) {
    ups_template_overview_display(chosen());
    go_return();
}
void k_bat_type(unsigned) { page_jump(55); }
void k_main(unsigned) { go_main(); }
void k_edit_from_ups_main(unsigned) {
    ups_main_page_set_flag = 1;
    go_edit();
}
void k_edit_from_kwi_main(unsigned) {
    kwi_main_page_set_flag = 1;
    go_edit();
}
void k_show_edit(unsigned) {
    const ups_edit_page* p = ups_edit_page_of(utmp[chosen()].dis_mode);
    if (p != nullptr) page_jump(p->id);
}
void k_run(unsigned) { run_key(); }
void k_exit(unsigned) { exit_test(); }
void k_exit_to_list(unsigned) {
    exit_test();
    page_jump(73);
}
void k_list(unsigned) { page_jump(73); }
void k_list_when_idle(unsigned) {
    if (test_device_state() == 0)
        page_jump(73);
    else
        windows_popup_info_print("正在放电中,请先退出...");
}
void k_ups_charge(unsigned) { start_charge("设备启动充电中...", "启动充电开始...,等待充电机上电", 78); }
void k_kwi_charge(unsigned) { start_charge("启动充电中...", "启动充电成功", 81); }
void k_ups_charge_page(unsigned) { page_jump(78); }
// Keys 96 and 112: the main page of the phase that runs (discharge 80, charge 81).
void k_phase_page(unsigned) {
    const int s = test_device_state();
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

const page_key kKeys[] = {
    {0, k_home},           {1, k_edit},           {2, k_apply},
    {16, k_save},          {32, k_save},          {48, k_save},
    {17, k_back},          {33, k_back},          {49, k_back},
    {18, k_bat_type},      {34, k_bat_type},      {50, k_bat_type},
    {64, k_main},          {65, test_open_overview},    {81, test_open_overview},
    {97, test_open_overview},    {113, test_open_overview},   {66, test_open_cells},
    {82, test_open_cells},         {98, test_open_cells},         {114, test_open_cells},
    {67, test_open_bars},          {83, test_open_bars},          {99, test_open_bars},
    {115, test_open_bars},         {68, test_open_curve},        {84, test_open_curve},
    {100, test_open_curve},       {116, test_open_curve},       {69, k_edit_from_ups_main},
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
constexpr unsigned kKeyLimit = 124;

void load_templates() {
    for (int id = 1; id <= UPS_TEMPLATE_COUNT; ++id) {
        boost::shared_ptr<qnr_ups_event> t = SqliteDbHolder::Instance().UPSGetEvent(id);
        if (!t) {
            LOG_ERROR("get id:%d fail", id);
            continue;
        }
        ups_mode[id - 1] = *t;
        utmp[id - 1] = *t;
    }
}

}  // namespace

int zephon_func() {
    load_templates();
    const int type = set_backend.dev_type;
    if (gDwin != nullptr) {
        ups_temp_widgets_create();
        ups_main_widgets_create(key_ups_mode_callback);
    }
    if (type == 4) LOG_INFO("当前设备为在线KWI...");
    if (type == 11) LOG_INFO("当前设备为在线KWO...");
    if (ups_model_is_kwi_or_kwo(type)) page_set_num(num_ups_set_mark, 1);
    ups_template_overview_display(ups_mode_cnt);
    ups_main_show_model(type);
    app_page_links.ups_mode_set_display = ups_mode_set_display;
    app_page_links.ups_main_prepare = [] {
        ups_main_display_init();
        ups_main_lamps_dark();
    };
    if ((type == 4 || type == 5 || type == 11) && test_setup_may_sync("zephon_func")) {
        if (zephon_data_sync(ups_mode_cnt, &ups_start_data) != UPS_SYNC_OK ||
            zephon_control(STATUS_UPS_PARAM, &ups_start_data) != 0)
            LOG_ERROR("PARAMETER ERROR.......\r\n");
    }
    return 0;
}

ups_edit_page* ups_edit_page_of(uint32_t dis_mode) { return dis_mode < 3 ? &edit_pages[dis_mode] : nullptr; }

ups_edit_page* ups_edit_page_at(unsigned addr) {
    for (ups_edit_page& p : edit_pages)
        if ((addr >> 8) == (block_of(p.id) >> 8)) return &p;
    return nullptr;
}

void ups_temp_widgets_create() {
    if (gDwin == nullptr || gbk_ups_mode_name != nullptr) return;
    DwinDisplay& d = *gDwin;
    const uint16_t b73 = block_of(73);
    d.dwin_ui_button_create(page[73], static_cast<uint16_t>(b73 + 0xFF), key_ups_mode_callback);
    test_list_create(ups_list);
    num_ups_set_mark = d.dwin_ui_num_create(page[73], static_cast<uint16_t>(b73 + 0x12), DWIN_NUM_TYPE_U16);
    gbk_ups_mode_unit = d.dwin_ui_gbk_create(page[73], static_cast<uint16_t>(b73 + 0x13), 2);
    gbk_ups_mode_name = d.dwin_ui_gbk_create(page[73], static_cast<uint16_t>(b73 + 0x30), 16);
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
    page_show_gbk(gbk_ups_mode_name, t.bat_group_name);
    uint32_t T::*set_value = set_value_of(t.dis_mode);
    const uint32_t values[10] = {t.bat_group_id,    t.bat_size,   t.pre_val, set_value != nullptr ? t.*set_value : 0u,
                                 t.pre_time / 60,   t.pre_time % 60, t.pre_size, t.bat_low,
                                 t.charge_curr,     t.dis_mode};
    if (set_value != nullptr) {
        test_list_show(ups_list, index, values, 10);
        page_show_utf8(gbk_ups_mode_unit, kUnits[t.dis_mode]);
        return;
    }
    // Without a mode of the three the set value and its unit keep what they showed.
    constexpr size_t kSetValue = 3;
    test_list_show(ups_list, index, values, kSetValue);
    for (size_t k = kSetValue + 1; k < 10; ++k) page_set_num(ups_list.overview[k], values[k]);
    LOG_ERROR("ups_template_overview_display dis_mode:%d error", static_cast<int>(t.dis_mode));
}

// The window closes 800 ms after "保存成功" before the sync is told.
bool ups_template_save() { return test_template_save(kSave, chosen(), true, nullptr); }

void ups_mode_set_display() {
    const T& t = utmp[chosen()];
    ups_edit_page* p = ups_edit_page_of(t.dis_mode);
    if (p == nullptr) return;
    const F f = flat(t);
    const edit_columns c = columns_of(t.dis_mode);
    for (size_t k = 0; k < c.count; ++k) page_set_num(p->nums[c.fields[k].position], shown_value(f, c.fields[k]));
    page_show_gbk(p->time, test_time_text(t.pre_time, 8));
    if (t.bat_group_name.empty())
        page_show_utf8(p->name, "No-Name");
    else
        page_show_gbk(p->name, t.bat_group_name);
}

void num_input_ups_set_callback(unsigned int addr, unsigned int) {
    const int n = test_list_position(ups_list, addr);
    if (n < 0) return;
    ups_mode_cnt = static_cast<uint8_t>(n);
    ups_template_overview_display(ups_mode_cnt);
}

void num_input_ups_mode_callback(unsigned int addr, unsigned int value) {
    const uint8_t position = static_cast<uint8_t>((addr & 0xFF) - 0x20);
    const uint32_t v = value & 0xFFFF;
    T& t = utmp[chosen()];
    LOG_INFO("num_input_ups_mode_callback addr:0x%x val:%u", addr, v);
    if ((addr & 0xFF) < 0x20 || position >= UPS_EDIT_FIELDS) {
        LOG_WARN("num_input_ups_mode_callback addr:0x%x is not on the page, refused", addr);
        return;
    }
    const int s = test_device_state();
    if ((position == 0 || position == 4) && (s == DSG_RUN || s == CHG_RUN)) {
        windows_popup_info_print("运行中不支持修改此选项...");
        return;
    }
    // The KWI and KWO always run online; other models than these and the Zephon keep the field.
    if (position == 20 && device_model != 5) {
        if (ups_model_is_kwi_or_kwo(device_model)) {
            windows_popup_info_print("%s", texts_of(t.dis_mode).always_online);
            t.work_mode = 0;
        }
        ups_mode_set_display();
        return;
    }
    F edit = flat(t);
    const edit_columns c = columns_of(t.dis_mode);
    const bool taken = test_field_input(kUpsKind, c.fields, c.count, position, v, &edit) == FIELD_TAKEN;
    // A refused entry may still have given up a derived hour rate.
    ups_flat_to_event(edit, &t);
    // A mode of the three turns to its page; another is kept for the save to refuse, and no page shows it.
    const ups_edit_page* turned = taken && position == 4 ? ups_edit_page_of(t.dis_mode) : nullptr;
    ups_mode_set_display();
    if (turned != nullptr) page_jump(turned->id);
}

void gbk_input_ups_time_callback(unsigned int addr, char* text, unsigned char) {
    ups_edit_page* p = ups_edit_page_at(addr);
    if (p == nullptr) return;
    uint32_t minutes = 0;
    if (!test_time_input(text, &minutes)) return;
    utmp[chosen()].pre_time = minutes;
    page_show_gbk(p->time, test_time_text(minutes, 8));
}

void gbk_input_ups_name_callback(unsigned int addr, char* text, unsigned char len) {
    ups_edit_page* p = ups_edit_page_at(addr);
    if (p == nullptr || text == nullptr) return;
    const size_t n = std::strlen(text) < len ? std::strlen(text) : len;
    T& t = utmp[chosen()];
    t.bat_group_name.assign(text, dwin_gbk_fit(text, n, 15));
    page_show_gbk(p->name, t.bat_group_name);
}

void key_ups_mode_callback(unsigned int key) {
    LOG_INFO("key_ups_mode_callback key:%u", key);
    if (page_key_run(kKeys, key)) return;
    if (key >= kKeyLimit) LOG_WARN("key_ups_mode_callback key:%u error MAX:%u", key, kKeyLimit - 1);
}
