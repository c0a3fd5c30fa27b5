/*
 * Drives the discharge screens: key and input callbacks work on the edit copies in mtmp, while the
 * stored rows in dsg_mode supply the main page's mode name and the values put back after a refused
 * save. Saving runs through the hooks in kSave, which end in save_apply rebuilding the start
 * parameters or handing over to the cycle. The origin flag dsg_mode_set_page_flag decides whether
 * leaving an edit page leads to the list or to the main page. discharger_func has to run first,
 * because it loads the templates and creates the widgets that the display functions write to.
 */
#include "app/discharge/app_dsg_pages.h"

#include <cstring>
#include <mutex>

#include "app/commands/app_ctrl.h"
#include "app/cycle/app_cycle_ctrl.h"
#include "app/common/app_page_links.h"
#include "app/common/app_page_parts.h"
#include "app/common/app_popup.h"
#include "app/public/app_public.h"
#include "app/settings/app_setting.h"
#include "app/test_pages/app_page_thread.h"
#include "app/test_pages/app_test_kind.h"
#include "app/common/app_display.h"
#include "controller/iface_control.h"
#include "ground/WorkCommands.h"
#include "ground/QBMS_F_Data_t.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_adapt.h"
#include "utilities/dwin/basic/dwin_page.h"

uint8_t dsg_mode_set_page_flag = 0;
uint8_t dsg_set_saved_flag = 0;
uint8_t icon_dsg_main_ctl[7] = {};

namespace {

// The edit pages by discharge mode (0 current, 1 resistance, 2 power) and their display blocks.
const uint16_t kEditPage[3] = {53, 51, 52};
// The high byte of a block is the page number plus 0x50, so page 53 (0x35) gives 0x8500, page 51
// gives 0x8300 and page 52 gives 0x8400. gbk_input_dsg_time_callback relies on these same high
// bytes to tell the mode.
uint16_t edit_block(int mode) { return static_cast<uint16_t>((kEditPage[mode] + 0x50) << 8); }

// Fields of the edit pages by input position (= the display slot that shows them).
#define DSG(pos, check, member) TEST_FIELD(pos, check, dsg_set_mode, member)
// Used for the current and the capacity of the current page, two values that hour_rate_derive also
// calculates from the hour rate.
#define DSG_NO_RATE(pos, check, member) TEST_FIELD_NO_RATE(pos, check, dsg_set_mode, member)
// Positions must agree with the slots filled in slot_values, since the position of an input
// selects the row here. Position 8 has no row. Positions 1 and 2 both name bat_group_type because
// they show the lower and upper voltage of that group type, not members of the template.
const test_field kCurrentFields[] = {
    DSG(0, FIELD_STORED, bat_group_id),     DSG(1, FIELD_SHOWN, bat_group_type),
    DSG(2, FIELD_SHOWN, bat_group_type),    DSG(3, FIELD_STORED, bat_size),
    DSG(4, FIELD_MODE, dis_mode),           DSG(5, FIELD_VOLTAGE, pre_val),
    DSG(6, FIELD_HOUR_RATE, hour_rate),     DSG_NO_RATE(7, FIELD_CURRENT, pre_cur),
    DSG_NO_RATE(9, FIELD_STORED, pre_size), DSG(10, FIELD_BAT_TYPE, bat_type),
    DSG(11, FIELD_STORED, bat_num),         DSG(12, FIELD_STORED, bat_pd),
    DSG(13, FIELD_STORED, bat_low),         DSG(14, FIELD_CELL_COUNT, bat_to_cn),
    DSG(15, FIELD_STORED, bat_check),
};
// The resistance and power pages share one layout and differ only in the member behind position 6.
// They have no hour rate, so from the capacity on the positions are one lower than on the current
// page (capacity 8 instead of 9), and position 7 stays without a row.
#define DSG_RES_PWR_FIELDS(setting)                                                                       \
    DSG(0, FIELD_STORED, bat_group_id), DSG(1, FIELD_SHOWN, bat_group_type),                             \
        DSG(2, FIELD_SHOWN, bat_group_type), DSG(3, FIELD_STORED, bat_size), DSG(4, FIELD_MODE, dis_mode), \
        DSG(5, FIELD_VOLTAGE, pre_val), DSG(6, FIELD_CURRENT, setting), DSG(8, FIELD_STORED, pre_size),   \
        DSG(9, FIELD_BAT_TYPE, bat_type), DSG(10, FIELD_STORED, bat_num), DSG(11, FIELD_STORED, bat_pd),  \
        DSG(12, FIELD_STORED, bat_low), DSG(13, FIELD_CELL_COUNT, bat_to_cn), DSG(14, FIELD_STORED, bat_check)
const test_field kResistanceFields[] = {DSG_RES_PWR_FIELDS(pre_res)};
const test_field kPowerFields[] = {DSG_RES_PWR_FIELDS(pre_pwr)};

// The values of the edit page of a mode by display slot.
void slot_values(int mode, const dsg_set_mode& t, uint32_t v[16]) {
    // Slots without a value in this mode have to read 0, since dsg_mode_set_display writes all 16:
    // slot 8 on the current page, slots 7 and 15 on the other two.
    std::memset(v, 0, 16 * sizeof(uint32_t));
    v[0] = t.bat_group_id;
    // Both voltages come from the back-end settings of the group type, so changing the type
    // changes what slots 1 and 2 show without any new template value.
    v[1] = backend_word(set_backend, t.bat_group_type, BACKEND_VOL_MIN);
    v[2] = backend_word(set_backend, t.bat_group_type, BACKEND_VOL_MAX);
    v[3] = t.bat_size;
    v[4] = t.dis_mode;
    v[5] = t.pre_val;
    if (mode == DSG_MODE_CC) {
        v[6] = t.hour_rate;
        v[7] = t.pre_cur;
        v[9] = t.pre_size;
        v[10] = t.bat_type;
        v[11] = t.bat_num;
        v[12] = t.bat_pd;
        v[13] = t.bat_low;
        v[14] = t.bat_to_cn;
        v[15] = t.bat_check;
    } else {
        // Reached for every mode but current, so a mode that is not resistance takes the power
        // value.
        v[6] = mode == DSG_MODE_CR ? t.pre_res : t.pre_pwr;
        v[8] = t.pre_size;
        v[9] = t.bat_type;
        v[10] = t.bat_num;
        v[11] = t.bat_pd;
        v[12] = t.bat_low;
        v[13] = t.bat_to_cn;
        v[14] = t.bat_check;
    }
}

// The checks of the discharge fields against the limits of the template's channel group. The current
// page (53) and the resistance and power pages (51, 52) word their refusals each their own way; the
// template's mode before the entry tells the page.
bool check_field(const test_field& f, void* record, uint32_t value, std::string* why) {
    // The record is the template given to test_field_input, cast back to its type; it is not const
    // because an hour rate or battery type also changes other values of the template.
    dsg_set_mode& t = *static_cast<dsg_set_mode*>(record);
    const bool current_page = t.dis_mode == DSG_MODE_CC;
    const uint16_t vol_max = backend_word(set_backend, t.bat_group_type, BACKEND_VOL_MAX);
    const uint16_t max_dis = backend_word(set_backend, t.bat_group_type, BACKEND_MAX_DIS);
    switch (f.check) {
    case FIELD_VOLTAGE:
        return test_voltage_within(current_page ? "预放电压:%.1fV 超过最大额定电压:%dV" : "预放电压:%f 超过最大额定电压:%d", value,
                                   vol_max, why);
    case FIELD_CURRENT:
        // Despite its name the function returns 1 when the setting is within the limit, hence the
        // comparison with 1. The mode of the template decides whether value counts as a current, a
        // resistance or a power.
        return dsg_current_limit_fault(static_cast<e_dsg_mode>(t.dis_mode), static_cast<uint16_t>(value), max_dis,
                                       vol_max, why) == 1;
    case FIELD_HOUR_RATE: hour_rate_take(t, value); return true;
    case FIELD_BAT_TYPE:
        // A battery type entry replaces bat_low with the default of the type held in the template,
        // so an end voltage entered earlier is lost.
        t.bat_low = dsg_default_end_voltage(t.bat_type);
        return true;
    case FIELD_CELL_COUNT: return test_cell_count_within(current_page ? "参数错误 " : "", value, t.bat_num, why);
    default:
        return true;
    }
}

// The edit pages' widgets by mode.
dwin_num* num_dsg_mode[3][16] = {};
// First index is the discharge mode, second the input position, the same numbering as the
// addresses block + 0x20 + i made in discharger_func.
dwin_num_input* num_input_dsg_mode[3][16] = {};
dwin_gbk* gbk_dsg_time[3] = {};
dwin_icon* icon_dsg_mode_logo1 = nullptr;
dwin_gbk* gbk_dsg_main_type = nullptr;

test_list_page dsg_list = {"num_input_dsg_set_callback", 50, 0x8200, 0x8220, 0x8208, 9, num_input_dsg_set_callback,
                           {}, {}, {}};

// Where the discharge templates live and what they feed.
constexpr test_kind_table<dsg_set_mode, dsg_start_parm> kKind = {
    TEST_KIND_DSG, "放电", dsg_mode, mtmp, dsg_template, &dsg_mode_cnt, &dsg_set_saved_flag,
    iface_db_read_dsg_temp, iface_db_update_dsg_temp, check_discharge_template,
    &dsg_start_data, dsg_data_sync, dsg_sync_fault_text, discharger_control, STATUS_DISCHARGE_PARAM, discharger_ctrl, 1, 2, 54,
    {{spdlog::level::info, "discharger_ctrl 进入IDLE"},
     {spdlog::level::err, "discharger_ctrl DSG_WORK_BACKUP ERROR RET:%d"},
     {spdlog::level::info, "cycle dsg key backup success..."},
     {spdlog::level::info, "cycle dsg key backup error..."}}};
using kind = test_kind_pages<dsg_set_mode, dsg_start_parm, kKind>;

// Row of the template being worked on. It indexes both mtmp and dsg_mode, so an edit copy and its
// stored row sit at the same position.
uint8_t selected() { return kind::chosen(); }

void open_edit_page(const dsg_set_mode& t) {
    // kEditPage has three entries, so a mode above 2 must be stopped before it is used as an
    // index; the screen then stays where it is.
    if (t.dis_mode > 2) {
        LOG_ERROR("ERROR DSG MODE \r\n");
        return;
    }
    // The widgets are filled before the jump, so the page opens with the values of this template
    // instead of those shown last.
    dsg_mode_set_display(static_cast<e_dsg_mode>(t.dis_mode), &t);
    page_jump(kEditPage[t.dis_mode]);
}

// --- saving ---

void save_commit(uint8_t i) {
    // The overview on page 50 needs redrawing only if the edit was opened from there; an edit from
    // the main page returns to page 54.
    if (dsg_mode_set_page_flag == 1) dsg_main_display(i);
    kind::save_copies(i);
    dsg_printf_save_print(i, &mtmp[i]);
}
// Brings a saved template into effect. Inside a cycle the work goes to test_cycle_apply; otherwise
// the start parameters are rebuilt, and a running discharge is sent a continue with them.
// dsg_data_sync reads the database and not mtmp, so the new row has to be stored before this step.
// The result is 0 on success, otherwise the code of the step that failed.
int save_apply(uint8_t i) {
    const int state = test_device_state();
    if (cycle_mode_flag == 1) return test_cycle_apply(state);
    int synced = 0;
    {
        // The lock covers only the rebuilding of dsg_start_data. Its scope ends before the popup
        // and the control call, so neither runs with the mutex held by this function.
        std::lock_guard<std::mutex> lock(app_start_parm_mutex());
        synced = dsg_data_sync(i, &dsg_start_data);
    }
    if (synced != 0) {
        LOG_WARN("继续放电错误");
        // Templates are numbered from 1 for the operator, hence i + 1.
        windows_popup_info_print("设置失败,放电模版:%d %s", i + 1, dsg_sync_fault_text(synced));
        return synced;
    }
    // A paused discharge takes the new values at the operator's continue.
    if (state != DSG_RUN) return test_apply_shown(0);
    // The continue shows its own progress and outcome.
    const int ret = discharger_ctrl(3, i, &dsg_start_data);
    if (ret == 0)
        LOG_INFO("继续放电成功");
    else
        LOG_WARN("继续放电错误");
    return ret;
}
// Throws the refused entries away by copying the stored row back, then reopens the page of the
// stored mode. If the stored mode is current and the refused edit had switched to power, the
// operator lands on page 53 again, not 52.
void save_refused(uint8_t i) {
    mtmp[i] = dsg_mode[i];
    open_edit_page(mtmp[i]);
}
// Passed to test_template_save as the way back to page 54; the mode name is refreshed before the
// jump because a save may have changed the mode.
void back_to_main() {
    dsg_set_saved_flag = 0;
    dsg_main_display_init();
    page_jump(54);
}
// Hooks for test_template_save. Commit, apply and refusal are specific to discharge, the others
// come from the shared kind.
const test_save_kind kSave = {"DSG MODE",  TEST_KIND_DSG,    kind::save_check,   kind::save_store,
                              save_commit, kind::save_cells, kind::save_running, save_apply,
                              save_refused, nullptr,         nullptr};
const test_save_texts kSaveTexts = {"DSG MODE:%d 数据校验失败，不保存:%d \r\n", "iface_db_update_dsg_temp DSG failed!ret:%d",
                                    "discharger save OK state is work run now connent",
                                    "Charger save OK state is not work run"};

// --- page 50 keys ---

void list_back(unsigned) {
    // Model 1 goes back to page 70, whose display is refreshed first; other models go back to page
    // 1.
    if (device_model == 1) {
        LOG_INFO("key_dsg_mode_callback JUMP to PAGE_70_DSG_CHG_MAIN");
        page_link_cycle_main_display();
        page_jump(70);
    } else {
        page_jump(1);
    }
}

void list_edit(unsigned) {
    // Set before the edit page opens, so that key 0 there knows to return to the list, and
    // save_commit knows to redraw the overview.
    dsg_mode_set_page_flag = 1;
    open_edit_page(kind::reload_edit(selected()));
}

void list_confirm(unsigned) {
    const uint8_t i = selected();
    // The order matters through short-circuiting: while kind::busy_to_main reports busy, the
    // stored row is not looked at and nothing is synchronised.
    if (kind::busy_to_main() || !kind::stored_row_usable(i)) return;
    kind::sync_as_current(i, true, dsg_main_display_init);
}

// Pairs of key value and handler; page_key_run gets the table together with the value the display
// sent.
const page_key kListKeys[] = {{0, list_back}, {1, list_edit}, {2, list_confirm}};

// --- page 54 keys ---

// Inside a cycle the run key stops and continues the cycle; a cycle starts from its own page.
const char* const kCycleMode = "dsg is clcle mode cycle_mode_flag:%d...";
// Rows are keyed by device state: 0 starts a discharge, 1 stops it and 2 continues it. The command
// 3 in the row of state 2 is the same one save_apply sends for a continue. States 3, 4 and 10 have
// zeros for commands and a text asking the operator to leave that state first.
const test_run_row kRunRows[] = {
    {0, 1, 0, nullptr, "discharger_ctrl 进入放电运行模式", nullptr, nullptr, "dsg cycle run error..."},
    {1, 2, 2, nullptr, "discharger_ctrl 进入放电停止模式", kCycleMode, "discharger_ctrl 进入循环停止模式"},
    {2, 3, 3, nullptr, "discharger_ctrl 进入放电运行模式", kCycleMode, "discharger_ctrl 进入循环运行模式"},
    {3, 0, 0, "当前处于放电故障状态，排查问题后退出"},
    {4, 0, 0, "当前处于放电完成状态，请先退出"},
    {10, 0, 0, "当前处于循环完成状态，请先退出"},
    {5, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, true},
    {6, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, true},
    {7, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, true},
    {8, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, true},
    {9, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, true},
};
// The row count is computed from the table, so a state can be added to kRunRows without changing
// this line. It carries both control functions, one for a single discharge and one for a cycle.
const test_run_key kRunKey = {"DSG",          kRunRows, sizeof(kRunRows) / sizeof(kRunRows[0]), kind::ctl, test_cycle_ctl,
                              "DSG_RUN_STATE ERROR CODE:%d", false};

void main_refresh(unsigned) {
    dsg_main_display_init();
    page_jump(54);
}
void main_edit(unsigned) {
    // With 0 the edit page returns to page 54. Unlike list_edit this opens the edit copy as it
    // stands in mtmp, without kind::reload_edit.
    dsg_mode_set_page_flag = 0;
    open_edit_page(mtmp[selected()]);
}
// Both calibration keys lead to page 13, and the popup tells which channel to use there: 3 for the
// group current, 1 for the group voltage.
void main_current_cal(unsigned) {
    page_jump(13);
    windows_popup_info_print("整组电流校准，通道为:%d", 3);
}
void main_voltage_cal(unsigned) {
    windows_popup_info_print("整组电压校准，通道为:%d", 1);
    page_jump(13);
}
void main_run(unsigned) { test_run_key_press(kRunKey, test_device_state(), cycle_mode_flag); }
void main_list(unsigned) { page_jump(50); }

const page_key kMainKeys[] = {
    {0, kind::exit_key},   {1, main_refresh},    {2, test_open_overview}, {3, test_open_cells},
    {4, test_open_bars},   {5, test_open_curve}, {6, main_edit},          {7, main_current_cal},
    {8, main_voltage_cal}, {9, main_run},        {10, main_list}};

// --- the main page ---

const test_run_text kRunTexts[] = {{1, "暂停"}, {2, "继续"}, {4, "完成"}, {3, "故障"}};

// Takes the permitted cell difference from the parameters of whatever is running, the cycle's or
// the discharge's own. As these are start parameters and not the edit copy, entries that have not
// been saved do not move the limit.
bool dsg_diff_limit(long* millivolts) {
    if (cycle_mode_flag == 1)
        return test_diff_limit_from(cycle_start_data.discharge_battery_check_switch,
                                    cycle_start_data.discharge_battery_voltage_diff, millivolts);
    return test_diff_limit_from(dsg_start_data.discharge_battery_check_switch,
                                dsg_start_data.discharge_battery_voltage_diff, millivolts);
}

// Fills the hooks through which other modules reach these pages, so they need not call this module
// directly. A call through them before discharger_func has come this far does not reach these
// functions.
void set_links() {
    app_page_links.dsg_main_display_init = dsg_main_display_init;
    app_page_links.dsg_main_prepare = [] {
        dsg_main_display_init();
        dsg_main_lamps_dark();
    };
    app_page_links.dsg_mode_set_display = [](uint8_t mode) {
        // The hook takes a plain number, so it is tested before the cast; a value above 2 leaves
        // the page untouched.
        if (mode <= 2) dsg_mode_set_display(static_cast<e_dsg_mode>(mode), &mtmp[selected()]);
    };
}

}  // namespace

// The discharge entries have no range rules: the mode, the battery type, the cell check and the hour rate
// take what is entered (the template's check judges the whole template where it is saved or used).
const test_template_kind dsg_template_kind = {"num_input_dsg_mode_cur_callback", sizeof(dsg_set_mode), nullptr, 0,
                                              offsetof(dsg_set_mode, hour_rate), 2, check_field, nullptr, 0};

// Holds the record callback that in turn hands each frame back to this same object through
// test_main_record. It also refers to icon_dsg_main_ctl, so whoever changes the lamps writes that
// array and then calls dsg_main_show_lamps.
test_main_page dsg_main_page = {"iface_dsg_main_callback", 54, 0xF000, 0x8600, 16, 0x8610, 7, icon_dsg_main_ctl, 5,
                                0x8640, 0x8650, 0, nullptr, 0, kRunTexts, sizeof(kRunTexts) / sizeof(kRunTexts[0]),
                                "开始", 1, dsg_diff_limit, iface_dsg_main_callback, {}, {}, nullptr, nullptr, nullptr,
                                0, 0, 0, 10, "iface_dsg_main_callback addr:%d err"};

// Any mode other than current and resistance gets the power table, so the result is never null
// even for an invalid stored mode. The count is written unconditionally and needs a valid pointer.
const test_field* dsg_mode_fields(uint16_t mode, size_t* count) {
    switch (mode) {
    case DSG_MODE_CC: *count = sizeof(kCurrentFields) / sizeof(kCurrentFields[0]); return kCurrentFields;
    case DSG_MODE_CR: *count = sizeof(kResistanceFields) / sizeof(kResistanceFields[0]); return kResistanceFields;
    default: *count = sizeof(kPowerFields) / sizeof(kPowerFields[0]); return kPowerFields;
    }
}

void dsg_main_display(uint8_t index) {
    if (index >= DSG_TEMPLATE_COUNT) return;
    const dsg_set_mode& t = mtmp[index];
    // One slot of the overview serves all three modes, and the mode picks which setting goes into
    // it.
    const uint32_t setting = t.dis_mode == DSG_MODE_CC ? t.pre_cur : t.dis_mode == DSG_MODE_CR ? t.pre_res : t.pre_pwr;
    // pre_time is kept in minutes and shown as hours and minutes: 135 becomes 2 and 15.
    const uint32_t v[9] = {t.id,         t.bat_size,      t.pre_val, setting, t.pre_size, t.pre_time / 60u,
                           t.pre_time % 60u, t.bat_low, t.bat_num};
    // The marks are the selection inputs' (and the set-up's) to set.
    test_list_overview(dsg_list, index, v, 9);
    // An invalid mode gets icon 2, in line with the power value chosen for it above.
    page_set_icon(icon_dsg_mode_logo1, static_cast<uint16_t>(t.dis_mode <= 2 ? t.dis_mode : 2));
}

void dsg_mode_set_display(e_dsg_mode mode, const dsg_set_mode* t) {
    // The mode indexes num_dsg_mode and gbk_dsg_time, which have three rows each, so anything
    // higher must return here.
    if (t == nullptr || mode > 2) return;
    LOG_DEBUG("pre_time:%d ++++++++++++++++", t->pre_time);
    uint32_t v[16];
    slot_values(mode, *t, v);
    for (int i = 0; i < 16; ++i) page_set_num(num_dsg_mode[mode][i], v[i]);
    // The time is text in a widget of its own, which is why slot_values leaves it out.
    page_show_gbk(gbk_dsg_time[mode], test_time_text(t->pre_time, 8));
}

void dsg_main_display_init() {
    const uint16_t mode = dsg_mode[selected()].dis_mode;
    // The spaces around the two shorter names bring them to the width of the longest: four Chinese
    // characters and two spaces take 10 bytes in GBK, as do five characters. A new name therefore
    // covers the previous one completely.
    page_show_utf8(gbk_dsg_main_type, mode == 0 ? " 恒流放电 " : mode == 1 ? " 恒阻放电 " : "恒功率放电");
}

void num_input_dsg_set_callback(unsigned int address, unsigned int value) {
    LOG_INFO("num_input_dsg_set_callback tmp:%d val:%X\r\n", address & 0x0F, value & 0xFF);
    const int n = test_list_position(dsg_list, address);
    const uint8_t v = static_cast<uint8_t>(value & 0xFF);
    // An address outside the list or a value other than 0 and 1 changes neither the marks nor the
    // selection.
    if (n < 0 || v > 1) return;
    // 1 chooses and marks the template, 0 chooses it with every mark dark.
    test_list_mark(dsg_list, static_cast<uint8_t>(n), v);
    // This moves the selection to row n, and the overview below is drawn from the edit copy of
    // that row.
    dsg_mode_cnt = static_cast<uint8_t>(n);
    dsg_main_display(dsg_mode_cnt);
}

void key_dsg_mode_callback(unsigned int key) {
    LOG_INFO("key_dsg_mode_callback val:%d \r\n", key);
    page_key_run(kListKeys, key);
}

void num_input_dsg_mode_cur_callback(unsigned int address, unsigned int value) {
    // Inputs sit at 0x20 and up within their block, so 0x8526 gives position 6, the hour rate on
    // the current page. The high byte is not used, because the mode of the template already tells
    // the page.
    const int n = static_cast<int>(address & 0xFF) - 0x20;
    const uint16_t v = static_cast<uint16_t>(value & 0xFFFF);
    if (n < 0 || n > 15) {
        LOG_WARN("num_input_dsg_mode_cur_callback tmp:%d val:%d", n, v);
        return;
    }
    LOG_INFO("num_input_dsg_mode_cur_callback tmp:%d val:%d", n, v);
    dsg_set_mode& t = mtmp[selected()];
    // Kept because an entry at position 4 can change dis_mode, while the field table and the
    // redraw below must still match the page the input came from. When a current template is given
    // mode 1, page 51 is filled and opened, yet the entry is looked up in kCurrentFields and page
    // 53 is redrawn too.
    const uint16_t mode_before = t.dis_mode;
    // The mode input turns to the page of the mode entered (filled from the template as it was); a
    // value of no mode turns to none, and is stored all the same.
    if (n == 4 && v <= 2) {
        dsg_mode_set_display(static_cast<e_dsg_mode>(v), &t);
        page_jump(kEditPage[v]);
    }
    size_t count = 0;
    const test_field* fields = dsg_mode_fields(mode_before, &count);
    test_field_input(dsg_template_kind, fields, count, static_cast<uint8_t>(n), v, &t);
    // The page the input came from shows the edit copy as it now is: the current page when the
    // template was a current one, else the resistance or power page of the mode it is now.
    if (mode_before == DSG_MODE_CC)
        dsg_mode_set_display(DSG_MODE_CC, &t);
    else if (t.dis_mode == DSG_MODE_CP || t.dis_mode == DSG_MODE_CR)
        dsg_mode_set_display(static_cast<e_dsg_mode>(t.dis_mode), &t);
}

void gbk_input_dsg_time_callback(unsigned int address, char* text, unsigned char len) {
    LOG_DEBUG("gbk_input_net len:%d data:%s from:0x%04X\r\n", len, text != nullptr ? text : "", address);
    const unsigned high = (address >> 8) & 0xFF;
    // Only the blocks of the three edit pages are accepted, so the mapping to a mode further down
    // has no other case to handle.
    if (high != 0x83 && high != 0x84 && high != 0x85) return;
    uint32_t minutes = 0;
    // Text that is not accepted as a time leaves both the template and the display as they were.
    if (!test_time_input(text, &minutes)) return;
    dsg_set_mode& t = mtmp[selected()];
    t.pre_time = static_cast<uint16_t>(minutes);
    // Inverse of edit_block: 0x85 is page 53 and mode 0, 0x83 is page 51 and mode 1, 0x84 is page
    // 52 and mode 2.
    const int mode = high == 0x85 ? 0 : high == 0x83 ? 1 : 2;
    page_show_gbk(gbk_dsg_time[mode], test_time_text(minutes, 16));
}

void key_dsg_set_callback(unsigned int key) {
    LOG_INFO("dsg mode set callbak :%d\r\n", key);
    const uint8_t i = selected();
    switch (key) {
    case 0:
        // The origin flag picks the way back and is cleared on the way to the list, so it does not
        // outlast this visit to the edit page.
        if (dsg_mode_set_page_flag == 1) {
            dsg_mode_set_page_flag = 0;
            dsg_main_display(i);
            page_jump(50);
        } else {
            dsg_main_display_init();
            page_jump(54);
        }
        kind::leave_edit(i);
        break;
    case 1:
    case 2:
    // Keys 1 to 3 save alike. The third argument is true for an edit opened from the main page,
    // and back_to_main is the matching way back.
    case 3: test_template_save(kSave, i, dsg_mode_set_page_flag == 0, back_to_main, &kSaveTexts); break;
    case 4: page_jump(55); break;
    default: break;
    }
}

void key_dsg_main_callback(unsigned int key) {
    LOG_INFO("DSG KEY Callback val:%d\r\n", key);
    page_key_run(kMainKeys, key);
}

void iface_dsg_main_callback(unsigned char* frame, unsigned short len) { test_main_record(dsg_main_page, frame, len); }

void dsg_main_show_state(const char* utf8) { test_main_show_run_text(dsg_main_page, utf8); }
void dsg_main_show_lamps() { test_main_show_lamps(dsg_main_page); }
void dsg_main_lamps_dark() {
    // The lamps are drawn from this array, so it is cleared first and shown afterwards.
    std::memset(icon_dsg_main_ctl, 0, sizeof(icon_dsg_main_ctl));
    dsg_main_show_lamps();
}

int discharger_func() {
    // The pages' state is this thread's from now on; the command entries on other threads hand
    // their changes of it here.
    page_thread_take();
    // The templates have to be in memory before the overview and the mode name are drawn further
    // down.
    kind::load();
    set_links();
    // Without a display object the widgets here are skipped, but the loaded templates and the
    // hooks remain in place.
    if (gDwin != nullptr) {
        gDwin->dwin_ui_button_create(page[50], 0x82FF, key_dsg_mode_callback);
        test_list_create(dsg_list);
        icon_dsg_mode_logo1 = gDwin->dwin_ui_icon_create(page[50], 0x8211, 0);
        for (int mode = 0; mode < 3; ++mode) {
            // Layout of each block, taking page 53 as the example: numbers at 0x8500 to 0x850F,
            // the time text at 0x8510, inputs at 0x8520 to 0x852F, the time input at 0x8530 and
            // the keys at 0x85FF. The callbacks decode addresses by these offsets, so both sides
            // must change together.
            const uint16_t block = edit_block(mode);
            dwin_page* p = page[kEditPage[mode]];
            for (int i = 0; i < 16; ++i) {
                num_dsg_mode[mode][i] = gDwin->dwin_ui_num_create(p, static_cast<uint16_t>(block + i), DWIN_NUM_TYPE_U16);
                num_input_dsg_mode[mode][i] = gDwin->dwin_ui_num_input_create(
                    p, static_cast<uint16_t>(block + 0x20 + i), num_input_dsg_mode_cur_callback);
            }
            gDwin->dwin_ui_gbk_input_create(p, static_cast<uint16_t>(block + 0x30), gbk_input_dsg_time_callback);
            gbk_dsg_time[mode] = gDwin->dwin_ui_gbk_create(p, static_cast<uint16_t>(block + 0x10), 8);
            gDwin->dwin_ui_button_create(p, static_cast<uint16_t>(block + 0xFF), key_dsg_set_callback);
        }
        gDwin->dwin_ui_button_create(page[54], 0x86FF, key_dsg_main_callback);
        gbk_dsg_main_type = gDwin->dwin_ui_gbk_create(page[54], 0x8630, 16);
    }
    test_main_create(dsg_main_page);
    // Drawing starts only now, after the widgets exist and the stored templates are loaded.
    test_list_show(dsg_list, selected(), nullptr, 0);
    dsg_main_display(selected());
    dsg_main_display_init();
    dwin_delay(1000);
    // Other device models finish here with their pages ready but without sending any start
    // parameters. The return value is 0 on this path as well.
    if (device_model != 0 || !test_setup_may_sync("discharger_func")) return 0;
    // A failed synchronisation is only logged: the cell layout is still pushed and the set-up
    // still returns 0.
    if (!kind::setup_sync()) LOG_WARN("PARAMETER ERROR.......\r\n");
    test_push_cell_layout(dsg_mode[selected()].bat_num);
    return 0;
}
