/*
 * Runs the charge pages of the touch display: the template list (60), the template editor (62) and
 * the main page (63). Start-up loads the templates and creates the controls, so it has to come
 * before input is handled. Number and text inputs change the chosen template's edit record, while
 * keys go through one table to handlers that move between pages, save, apply or run. Applying and
 * saving both lead to a sync of the template into the start parameters, which a running charge or
 * cycle works from. The work common to the test kinds is done by shared templates and helpers, fed
 * with the tables defined here.
 */
#include "app/charge/app_chg_pages.h"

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

// Cleared when a save returns to the main page; the shared template code reaches it through the
// address in kKind.
uint8_t chg_set_saved_flag = 0;
// The main page holds a pointer to this array, so a changed lamp value becomes visible with the
// next chg_main_show_lamps.
uint8_t icon_chg_main_ctl[7] = {};

// Ties a position on page 62, the low byte of the input's address, to a member of the record.
// Position 5 is the input at 0x8E05 and stores cha_val. Positions 7 and 8 have no entry, because
// the charge time is entered as text.
#define CHG(pos, check, member) TEST_FIELD(pos, check, chg_set_mode, member)
// Position 2 shows the group's upper voltage and stores nothing; the float voltage (10) is held to the
// group's upper voltage where the template is saved or applied, not at its entry.
const test_field chg_fields[] = {
    CHG(0, FIELD_STORED, bat_group_id),   CHG(1, FIELD_STORED, bat_group_type),
    CHG(3, FIELD_STORED, bat_size),       CHG(4, FIELD_STORED, char_ratio),     CHG(5, FIELD_VOLTAGE, cha_val),
    CHG(6, FIELD_CURRENT, cha_cur),       CHG(9, FIELD_STORED, cha_size),       CHG(10, FIELD_STORED, equ_cha_val),
    CHG(11, FIELD_STORED, work_mode),     CHG(12, FIELD_BAT_TYPE, bat_type),    CHG(13, FIELD_STORED, bat_num),
    CHG(14, FIELD_STORED, bat_pd),        CHG(15, FIELD_STORED, bat_high),      CHG(16, FIELD_CELL_COUNT, bat_to_cn),
    CHG(17, FIELD_STORED, bat_check),
};
const size_t chg_field_count = sizeof(chg_fields) / sizeof(chg_fields[0]);

namespace {

// The checks of the charge fields against the limits of the template's channel group.
bool check_field(const test_field& f, void* record, uint32_t value, std::string* why) {
    // The cast relies on chg_template_kind being used with chg_set_mode records only. The limits
    // are those of the group the record holds at this moment; a later change of group does not
    // bring earlier voltage and current entries back through this check.
    chg_set_mode& t = *static_cast<chg_set_mode*>(record);
    const int g = static_cast<int>(t.bat_group_type);
    const uint16_t vol_max = backend_word(set_backend, g, BACKEND_VOL_MAX);
    const uint16_t max_chg = backend_word(set_backend, g, BACKEND_MAX_CHG);
    switch (f.check) {
    case FIELD_VOLTAGE: return test_voltage_within("预充电压:%.1fV 超过最大额定电压:%dV", value, vol_max, why);
    // The range test must stand before the cast: 65546 would otherwise be cut to 10 and pass as a
    // small current.
    case FIELD_CURRENT: return value <= 0xFFFF && chg_current_limit_fault(static_cast<uint16_t>(value), max_chg, why) == 1;
    // The type is taken from the record, not from the value argument, so the record must already
    // hold the new type here. Choosing a type also replaces any high voltage entered before with
    // the default of that type.
    case FIELD_BAT_TYPE: t.bat_high = chg_default_high_voltage(t.bat_type); return true;
    case FIELD_CELL_COUNT: return test_cell_count_within("", value, t.bat_num, why);
    default: return true;
    }
}

// The fields of page 62 whose value above their range (chg_field_rules) is refused with a warning in the
// log only (the display number keeps what was entered).
const test_quiet_refusal kQuiet[] = {
    {offsetof(chg_set_mode, bat_group_type), "CHG_INDEX_62_SET_BAT_GROUP_TYPE val = %d MAX=6"},
    {offsetof(chg_set_mode, char_ratio), "CHG_INDEX_62_SET_CHG_RATIO val = %d MAX=100"},
    {offsetof(chg_set_mode, work_mode), "CHG_INDEX_62_SET_WORK_MODE val = %d MAX=3"},
    {offsetof(chg_set_mode, bat_type), "CHG_INDEX_62_SET_BAT_TYPE val = %d MAX=4"},
    {offsetof(chg_set_mode, bat_num), "CHG_INDEX_62_SET_BAT_NUM val = %d MAX=240"},
    {offsetof(chg_set_mode, bat_pd), "CHG_INDEX_62_SET_BAT_DIFF val = %d MAX=24"},
    {offsetof(chg_set_mode, bat_to_cn), "CHG_INDEX_62_SET_BAT_TO_NUM val = %d MAX=500"},
    {offsetof(chg_set_mode, bat_check), "CHG_INDEX_62_SET_BAT_CHECK val = %d MAX=1"},
};

// Indexed by page position, with the number for position k at 0x8E20 + k. The entries are null
// until charger_func creates them and stay null without a display.
dwin_num* num_chg_mode_set[18] = {};
dwin_gbk* gbk_chg_time = nullptr;

test_list_page chg_list = {"num_input_chg_set_callback", 60, 0x8C08, 0x8C28, 0x8C00, 8, num_input_chg_set_callback,
                           {}, {}, {}};

// The charge phase texts by the record's phase word, centred in 16 bytes.
const char* const FONT_CHG_STATE[4] = {"      待机      ", "      均充      ", "      浮充      ", "    临时电源    "};

// Where the charge templates live and what they feed.
constexpr test_kind_table<chg_set_mode, chg_start_parm> kKind = {
    TEST_KIND_CHG, "充电", chg_mode, ctmp, chg_template, &chg_mode_cnt, &chg_set_saved_flag,
    iface_db_read_chg_temp, iface_db_update_chg_temp, check_charge_template,
    &chg_start_data, chg_data_sync, chg_sync_fault_text, charger_control, STATUS_CHARGE_PARAM, charger_ctrl, 6, 7, 63,
    {{spdlog::level::info, "charger_ctrl 进入IDLE模式"},
     {spdlog::level::warn, "chg backup error..."},
     {spdlog::level::info, "cycle_ctrl 进入IDLE模式"},
     {spdlog::level::info, "cycle chg key backup error..."}}};
using kind = test_kind_pages<chg_set_mode, chg_start_parm, kKind>;

uint8_t selected() { return kind::chosen(); }
chg_set_mode& edit() { return kind::chosen_edit(); }

// --- saving ---

int save_apply(uint8_t i) {
    // In cycle mode the shared cycle code applies the values and chg_start_data is left alone.
    // Otherwise the result is the sync's fault code if the template could not be taken over, or
    // else what test_apply_shown returns for the command's result.
    const int state = test_device_state();
    if (cycle_mode_flag == 1) return test_cycle_apply(state);
    int synced = 0, ret = 0;
    {
        // The start parameters are rewritten and handed to the controller under one lock, so that
        // no other holder of the mutex meets a half-filled record or changes it between the two
        // calls. The log and the popup follow after the lock is released.
        std::lock_guard<std::mutex> lock(app_start_parm_mutex());
        synced = chg_data_sync(i, &chg_start_data);
        // A paused charge takes the new values at the operator's continue.
        if (synced == 0 && state == CHG_RUN) ret = charger_control(STATUS_CHARGE_CONTINUE, &chg_start_data);
    }
    if (synced != 0) {
        LOG_ERROR("Charger control failed!ret:%d", synced);
        // Template indexes count from 0 but are shown from 1, so index 0 appears as template 1.
        windows_popup_info_print("设置失败,充电模版:%d %s", i + 1, chg_sync_fault_text(synced));
        return synced;
    }
    if (ret != 0) LOG_ERROR("Charger control failed!ret:%d", ret);
    return test_apply_shown(ret);
}
void back_to_main() {
    chg_set_saved_flag = 0;
    page_jump(63);
}
// The shared save routine receives its steps as function pointers. Only save_apply is written in
// this namespace; the other steps come from the shared charge instance.
const test_save_kind kSave = {"Charger",         TEST_KIND_CHG,    kind::save_check,   kind::save_store,
                              kind::save_copies, kind::save_cells, kind::save_running, save_apply,
                              nullptr,           nullptr,          nullptr};
const test_save_texts kSaveTexts = {"充电模版:%d 参数错误，请检查参数后重新保存.", "iface_db_update_chg_temp CHG failed!ret:%d",
                                    "Charger save OK state is work run now connent",
                                    "Charger save OK state is not work run"};

// --- keys ---

// Inside a cycle the run key starts and continues the cycle; a running cycle stops from its discharge
// page.
const char* const kCycleMode = "chg is clcle mode cycle_mode_flag:%d...";
// A row gives the device state, then the action for a plain charge and the action for a cycle, 0
// meaning none. State 7 has 3 in both columns, so a paused charge and a paused cycle both
// continue. State 6 has 2 for a charge but 0 for a cycle. States 8 to 10 start nothing and carry a
// text telling the operator what to do first.
const test_run_row kRunRows[] = {
    {0, 1, 1, nullptr, "charger_ctrl 进入运行模式", kCycleMode, "charger_ctrl 循环进入运行模式"},
    {6, 2, 0, nullptr, "charger_ctrl 进入停止模式", nullptr, nullptr, "dsg cycle run error....................."},
    {7, 3, 3, nullptr, "charger_ctrl 进入运行模式", kCycleMode, "charger_ctrl 循环进入运行模式"},
    {8, 0, 0, "当前处于充电故障状态，排查问题后退出"},
    {9, 0, 0, "当前处于充电完成状态，请先退出"},
    {10, 0, 0, "当前处于循环完成状态，请先退出"},
};
const test_run_key kRunKey = {"CHG",          kRunRows, sizeof(kRunRows) / sizeof(kRunRows[0]), kind::ctl, test_cycle_ctl,
                              "CHG_RUN_STATE ERROR CODE:%d"};

void key_back(unsigned) {
    // Read once before any jump, so that the choice below rests on the page where the key was
    // pressed.
    const uint16_t shown = dwin_page_id.load();
    const uint8_t i = selected();
    if (shown == 60) {
        if (device_model == 2) {
            page_jump(1);
        } else if (device_model == 1) {
            LOG_DEBUG("key_chg_mode_callbackPAGE_70_DSG_CHG_MAIN");
            page_link_cycle_main_display();
            page_jump(70);
        }
    } else if (shown == 62) {
        const uint8_t last = g_public_last_page.load();
        // 55 is the page that key_group opens, and it counts like the list here. With a last page
        // other than 60, 55 or 63 there is no jump, but the edit is still left below.
        if (last == 60 || last == 55) {
            page_jump(60);
            chg_template_overview_display(i);
        } else if (last == 63) {
            page_jump(63);
        }
        kind::leave_edit(i);
    }
    LOG_INFO("Now dwin_page_id:%d g_public_last_page:%d", dwin_page_id.load(), g_public_last_page.load());
}
void key_edit_reload(unsigned) {
    // Shows the record that reload_edit returns for the selected template, whereas key_edit_keep
    // shows the edit record as it stands.
    chg_mode_set_display(&kind::reload_edit(selected()));
    page_jump(62);
}
void key_edit_keep(unsigned) {
    chg_mode_set_display(&edit());
    page_jump(62);
}
void key_apply(unsigned) {
    const uint8_t i = selected();
    // This check comes first, so an unusable stored row never overwrites the entry in
    // chg_template.
    if (!kind::stored_row_usable(i)) return;
    chg_template[i] = ctmp[i];
    // The order counts: when busy_to_main reports true, the sync is not tried and the start
    // parameters stay as they are. The copy above has been made by then in either case.
    if (kind::busy_to_main() || !kind::sync_as_current(i, false, nullptr)) return;
    LOG_INFO("PARAMETER SUCCESS.......\r\n");
    chg_main_show_state("开始");
}
void key_save(unsigned) {
    test_template_save(kSave, selected(), g_public_last_page.load() == 63, back_to_main, &kSaveTexts);
}
void key_group(unsigned) { page_jump(55); }
void key_overview_main(unsigned) {
    chg_template_overview_display(selected());
    page_jump(63);
}
void key_current_cal(unsigned) {
    page_jump(13);
    windows_popup_info_print("整组电流校准，通道为:%d", 3);
}
void key_voltage_cal(unsigned) {
    page_jump(13);
    windows_popup_info_print("整组电压校准，通道为:%d", 5);
}
void key_run(unsigned) {
    // The state is read once, so the log line and the key action refer to the same state.
    const int s = test_device_state();
    LOG_ERROR("CHG_RUN_STATE:%d cycle_mode_flag:%d+++++++++++++++++++++++++++", s, cycle_mode_flag);
    test_run_key_press(kRunKey, s, cycle_mode_flag);
}
void key_list(unsigned) { page_jump(60); }

// The first number is the key value sent by the button. The buttons of pages 60, 62 and 63 share
// this table, so a value has one meaning on all three. The warning in key_chg_mode_callback prints
// the table's size as a literal 16, which has to follow a change here.
const page_key kKeys[] = {
    {0, key_back},         {1, key_edit_reload},   {2, key_apply},          {3, key_save},
    {4, key_group},        {5, key_overview_main}, {6, test_open_overview}, {7, test_open_cells},
    {8, test_open_bars},   {9, test_open_curve},   {10, key_edit_keep},     {11, key_current_cal},
    {12, key_voltage_cal}, {13, key_run},          {14, kind::exit_key},    {15, key_list}};

// Pairs a device state, numbered as in kRunRows, with the text of what the key does next: state 6
// is running and therefore shows the pause text.
const test_run_text kRunTexts[] = {{6, "暂停"}, {7, "继续"}, {9, "完成"}, {8, "故障"}};

bool chg_diff_limit(long* millivolts) {
    // The limit comes from the start parameters of the cycle or of the charge, not from the
    // templates, so an edit has no effect on it before it is synced.
    if (cycle_mode_flag == 1)
        return test_diff_limit_from(cycle_start_data.charge_battery_check_switch,
                                    cycle_start_data.charge_battery_voltage_diff, millivolts);
    return test_diff_limit_from(chg_start_data.charge_battery_check_switch, chg_start_data.charge_battery_voltage_diff,
                                millivolts);
}

}  // namespace

// The record size, the rules and the offsets in kQuiet must all describe chg_set_mode, since
// check_field casts the untyped record back to it.
const test_template_kind chg_template_kind = {"num_input_chg_mode_callback", sizeof(chg_set_mode), chg_field_rules,
                                              chg_field_rule_count, SIZE_MAX, 0, check_field, kQuiet,
                                              sizeof(kQuiet) / sizeof(kQuiet[0])};

test_main_page chg_main_page = {"iface_chg_main_callback", 63, 0xF300, 0x8F00, 14, 0x8F10, 7, icon_chg_main_ctl, 5,
                                0x8F40, 0x8F50, 0x8F30, FONT_CHG_STATE, 4, kRunTexts,
                                sizeof(kRunTexts) / sizeof(kRunTexts[0]), "开始", 6, chg_diff_limit,
                                iface_chg_main_callback, {}, {}, nullptr, nullptr, nullptr, 0, 0, 0, 10,
                                "iface_chg_main_callback addr:%d err", "iface_chg_main_callback chg_mode:%d err"};

void chg_template_overview_display(uint8_t index) {
    // Guards the array access below; a bad index leaves the list row as it is shown.
    if (index >= CHG_TEMPLATE_COUNT) {
        LOG_WARN("chg_template_overview_display tmp error:%d", index);
        return;
    }
    const chg_set_mode& t = ctmp[index];
    // The time is stored in minutes and shown as hours and minutes: 135 gives 2 and 15.
    const uint32_t v[8] = {t.bat_group_id, t.bat_size, t.cha_val, t.cha_cur, t.cha_time / 60, t.cha_time % 60,
                           t.cha_size, t.bat_high};
    test_list_show(chg_list, index, v, 8);
}

void chg_mode_set_display(const chg_set_mode* t) {
    if (t == nullptr) return;
    const int g = static_cast<int>(t->bat_group_type);
    const uint16_t vmin = backend_word(set_backend, g, BACKEND_VOL_MIN);
    const uint16_t vmax = backend_word(set_backend, g, BACKEND_VOL_MAX);
    LOG_DEBUG("chg_mode_set_display VAL:%d MIN:%d MAX:%d", t->bat_group_type, vmin, vmax);
    // The index is the page position. Positions 1 and 2 show the voltage limits of the group,
    // although an input at 1 stores the group type. The zeros at 7 and 8 only hold the places, as
    // the time is drawn as text, and the loop skips them.
    const uint32_t v[18] = {t->bat_group_id, vmin,          vmax,        t->bat_size,    t->char_ratio, t->cha_val,
                            t->cha_cur,      0,             0,           t->cha_size,    t->equ_cha_val, t->work_mode,
                            t->bat_type,     t->bat_num,    t->bat_pd,   t->bat_high,    t->bat_to_cn,  t->bat_check};
    for (int k = 0; k < 18; ++k)
        if (k != 7 && k != 8) page_set_num(num_chg_mode_set[k], v[k]);
    page_show_gbk(gbk_chg_time, test_time_text(t->cha_time, 8));
}

void num_input_chg_set_callback(unsigned int address, unsigned int value) {
    LOG_DEBUG("tmp:%d val:%d\r\n", static_cast<int>(address & 0xFF) - 0x28, value & 0xFF);
    const int n = test_list_position(chg_list, address);
    // A negative position means the address belongs to no list row; the selection then stays
    // unchanged.
    if (n < 0) return;
    chg_mode_cnt = static_cast<uint8_t>(n);
    chg_template_overview_display(chg_mode_cnt);
}

void num_input_chg_mode_callback(unsigned int address, unsigned int value) {
    // The low byte of the address is the page position: 0x8E05 gives 5. The value is likewise cut
    // to its low 16 bits.
    const uint8_t k = static_cast<uint8_t>(address & 0xFF);
    uint16_t w = static_cast<uint16_t>(value & 0xFFFF);
    LOG_INFO("..................tmp:%d   val:%d ..................", k, w);
    if (test_field_at(chg_fields, chg_field_count, k) == nullptr) {
        LOG_INFO("num_input_chg_mode_callback: input error : tmp:%d val:%d\r\n", k, w);
    } else {
        const test_field_result r = test_field_input(chg_template_kind, chg_fields, chg_field_count, k, w, &edit());
        // A refused current leaves the stored one, which the page shows.
        if (k == 6 && r != FIELD_TAKEN) w = static_cast<uint16_t>(edit().cha_cur);
    }
    LOG_INFO("num_input_chg_mode_callback tmp:%d  val:%d", k, w);
    // The number of the input shows what was entered, taken or not (at 1 and 2 in place of the group's
    // limits until the page is filled again).
    if (k < 18) page_set_num(num_chg_mode_set[k], w);
}

void gbk_input_chg_time_callback(unsigned int address, char* text, unsigned char len) {
    LOG_DEBUG("gbk_input_chg_time_callback len:%d data:%s from:0x%04X\r\n", len, text != nullptr ? text : "", address);
    // Only inputs from the 0x8E address block, the one used for page 62, may change the time.
    if (((address >> 8) & 0xFF) != 0x8E) return;
    uint32_t minutes = 0;
    // A text that cannot be read as a time leaves both the stored time and the display untouched.
    if (!test_time_input(text, &minutes)) return;
    edit().cha_time = minutes;
    // The stored minutes are formatted anew, so the page shows the time as it was understood
    // rather than the typed characters.
    page_show_gbk(gbk_chg_time, test_time_text(minutes, 8));
}

void key_chg_mode_callback(unsigned int key) {
    LOG_DEBUG("key_chg_mode_callback val:%d \r\n", key);
    if (!page_key_run(kKeys, key)) LOG_WARN("key_chg_mode_callback val:%d error MAX:%d", key, 16);
}

void iface_chg_main_callback(unsigned char* frame, unsigned short len) { test_main_record(chg_main_page, frame, len); }

void chg_main_show_state(const char* utf8) { test_main_show_run_text(chg_main_page, utf8); }
void chg_main_show_lamps() { test_main_show_lamps(chg_main_page); }
void chg_main_lamps_dark() {
    // The array is cleared before drawing, because the lamps are drawn from it. charger_func also
    // installs this function as the chg_main_prepare link.
    std::memset(icon_chg_main_ctl, 0, sizeof(icon_chg_main_ctl));
    chg_main_show_lamps();
}

int charger_func() {
    // The pages' state is this thread's from now on; the command entries on other threads hand
    // their changes of it here.
    page_thread_take();
    // The templates must be loaded before the overview is drawn and before the set-up sync further
    // down, as both work from them.
    kind::load();
    // The edit record is looked up at each call, so the link shows the template chosen at that
    // time and not the one chosen at start-up.
    app_page_links.chg_mode_set_display = [] { chg_mode_set_display(&edit()); };
    app_page_links.chg_main_prepare = chg_main_lamps_dark;
    // Without a display the controls are skipped, but the links, the main page set-up and the
    // parameter sync still go ahead.
    if (gDwin != nullptr) {
        gDwin->dwin_ui_button_create(page[60], 0x8CFF, key_chg_mode_callback);
        gDwin->dwin_ui_button_create(page[62], 0x8EFF, key_chg_mode_callback);
        gDwin->dwin_ui_button_create(page[63], 0x8FFF, key_chg_mode_callback);
        test_list_create(chg_list);
        // Position k gets an input at 0x8E00 + k and a number at 0x8E20 + k, so 5 uses 0x8E05 and
        // 0x8E25. The time text keeps the same distance, with its input at 0x8E18 and its display
        // at 0x8E38.
        for (int k = 0; k < 18; ++k) {
            gDwin->dwin_ui_num_input_create(page[62], static_cast<uint16_t>(0x8E00 + k), num_input_chg_mode_callback);
            num_chg_mode_set[k] = gDwin->dwin_ui_num_create(page[62], static_cast<uint16_t>(0x8E20 + k), DWIN_NUM_TYPE_U16);
        }
        gbk_chg_time = gDwin->dwin_ui_gbk_create(page[62], 0x8E38, 8);
        gDwin->dwin_ui_gbk_input_create(page[62], 0x8E18, gbk_input_chg_time_callback);
    }
    chg_template_overview_display(selected());
    test_main_create(chg_main_page);
    // Only device model 2 syncs the chosen template at start-up, and only if the set-up permits
    // it. A failed sync is logged and does not change the return value, which is 0 on every path.
    if (device_model != 2 || !test_setup_may_sync("charger_func")) return 0;
    if (!kind::setup_sync()) LOG_ERROR("PARAMETER ERROR.......\r\n");
    return 0;
}
