/*
 * Runs the two cycle pages and lets the display follow a cycle. cycle_func creates the widgets and
 * loads the stored settings, so it has to run before the other functions are of use. Keys go
 * through tables of handlers. cycle_data is the shared working copy: page 71 edits it, and it is
 * read again from the database on the way to that page and back. The record callback decodes a
 * frame, counts down the rest and passes the state to follow_phase, which changes page, pop-up and
 * lamps. The state kept here is plain and unlocked, so these functions belong on one thread.
 */
#include "app/cycle/app_cycle_pages.h"

#include <chrono>
#include <cstring>

#include "app/charge/app_chg_temp.h"
#include "app/commands/app_ctrl.h"
#include "app/cycle/app_cycle_ctrl.h"
#include "app/discharge/app_dsg_temp.h"
#include "app/common/app_page_links.h"
#include "app/common/app_page_parts.h"
#include "app/common/app_popup.h"
#include "app/settings/app_setting.h"
#include "app/test_pages/app_test_pages.h"
#include "app/common/app_display.h"
#include "controller/iface_control.h"
#include "controller/iface_page.h"
#include "ground/cc_log.h"
#include "workmode/Discharger.h"

dwin_icon* icon_cycle_main_dsg_set = nullptr;
dwin_icon* icon_cycle_main_chg_set = nullptr;
dwin_icon* icon_cycle_main_cycle_set = nullptr;

namespace {

dwin_button* key_cycle_main = nullptr;
dwin_num_input* num_input_main_work_mode = nullptr;
dwin_icon* icon_main_work_mode = nullptr;
dwin_num* num_main_repeat_set = nullptr;
dwin_num* num_main_repeat_step = nullptr;
dwin_icon* icon_main_flashing = nullptr;
dwin_button* key_cycle_set = nullptr;
dwin_num_input* num_input_cycle_set_val[2] = {};
dwin_num* num_cycle_set_val[2] = {};
dwin_interface* iface_cycle_main = nullptr;

constexpr uint16_t kRecordAddress = VP_CYCLE_MAIN;
constexpr unsigned kRestStepSeconds = 10;
constexpr unsigned kMaxRounds = 99;

// cycle_state is the state last shown by the lamps, and also decides where two keys of page 70
// lead. switched_state is the state whose pop-up was last opened; comparing with it stops each
// repeated record from jumping to the page again.
uint8_t cycle_state = 0;
uint16_t switched_state = 0;
// Seconds already counted off the rest, in steps of kRestStepSeconds; rest_shown is false only
// until the first rest report, when rest_last has no time yet.
uint32_t rest_counted = 0;
bool rest_shown = false;
std::chrono::steady_clock::time_point rest_last;

// The three lamps of page 70 (discharge, charge, cycle) by cycle state 0-5.
const uint8_t kLamps[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 1}};

// The phase a cycle state shows: the main page it switches to, its preparation and its pop-up (with
// the rounds in total and the current round); a state without a page only shows the rest pop-up.
struct cycle_phase {
    uint16_t page;
    uint32_t (*prepare)();
    const char* text;
};
const cycle_phase kDischargePhase = {54, discharger_main_page_init, "循环-放电，总共:%d轮,现在第:%d轮"};
const cycle_phase kChargePhase = {63, charger_main_page_init, "循环-充电，总共:%d轮,现在第:%d轮"};
// States 0 and 5 have no phase, so callers must expect null.
const cycle_phase* phase_of(unsigned state) {
    if (state == 1 || state == 3) return &kDischargePhase;
    if (state == 2 || state == 4) return &kChargePhase;
    return nullptr;
}

// The page number plus 0x50 becomes the high byte: page 70 gives 0x9600 and page 71 gives 0x9700,
// leaving the low byte for the widget.
uint16_t block_of(int page_id) { return static_cast<uint16_t>((page_id + 0x50) << 8); }

// Fills in the order, rest and rounds itself, since cycle_data_sync leaves them alone.
void sync_at_start() {
    cycle_start_data.operateOrder = cycle_model;
    cycle_start_data.transfer_interval = cycle_data.work_transition_time;
    cycle_start_data.repeat_set = cycle_data.loop_count;
    // The second call is skipped when the first fails, so the work mode is not handed a record
    // that was not filled.
    if (cycle_data_sync(dsg_mode_cnt, chg_mode_cnt, &cycle_start_data) != 0 ||
        cycle_control(STATUS_CYCLE_PARAM, &cycle_start_data) != 0)
        LOG_ERROR("PARAMETER ERROR.......\r\n");
    // The bound is tested first because dsg_mode_cnt is used as an index into dsg_mode.
    if (dsg_mode_cnt < DSG_TEMPLATE_COUNT) test_push_cell_layout(static_cast<uint16_t>(dsg_mode[dsg_mode_cnt].bat_num));
}

// --- page 70 keys ---

void cycle_exit(unsigned) { test_cycle_ctl(4); }
// During a cycle this key and the next open the running test's main pages (54 and 63); when idle
// they open 50 and 60.
void cycle_to_discharge(unsigned) { page_jump(cycle_state != 0 ? 54 : 50); }
void cycle_to_charge(unsigned) { page_jump(cycle_state != 0 ? 63 : 60); }
// Reads the stored row before showing it, so the page opens with saved values and not with entries
// abandoned earlier.
void cycle_to_settings(unsigned) {
    iface_db_read_cycle(&cycle_data);
    page_set_num(num_cycle_set_val[0], cycle_data.work_transition_time);
    page_set_num(num_cycle_set_val[1], cycle_data.loop_count);
    LOG_INFO("dsg_mode_cnt:%d chg_mode_cnt:%d", dsg_mode_cnt, chg_mode_cnt);
    page_jump(71);
}
void cycle_start(unsigned) {
    LOG_INFO("现在启动循环，CYCLE_KEY_MAIN_START 工作模式:%d", cycle_model);
    // A device state other than 0 counts as already running and no command is sent. Without a
    // discharger object the check is passed over.
    if (gControlDischarger != nullptr && gControlDischarger->GetDeviceState() != 0) {
        windows_popup_info_print("当前循环已经启动...");
        return;
    }
    test_cycle_ctl(1);
}
void cycle_home(unsigned) { page_jump(1); }
// The numbers are the key values the display sends, and page_key_run finds the handler by them; a
// new key needs a row here.
const page_key kMainKeys[] = {{0, cycle_exit},     {1, cycle_to_discharge}, {2, cycle_to_charge},
                              {3, cycle_to_settings}, {4, cycle_start},     {5, cycle_home}};

// --- page 71 ---

void settings_back(unsigned) {
    cycle_main_display();
    page_jump(70);
}
// The update has to come before settings_back, whose fresh read would otherwise replace the
// entered values with the old ones.
void settings_save(unsigned) {
    iface_db_update_cycle(&cycle_data);
    LOG_INFO("iface_db_update_cycle success");
    settings_back(1);
}
const page_key kSetKeys[] = {{0, settings_back}, {1, settings_save}};

// --- the cycle record ---

void count_rest(unsigned state) {
    // Leaving the rest clears the count, so the next rest starts again from its full length.
    if (state != 5) {
        rest_counted = 0;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Records arriving within 10 seconds of the last report are passed over. The countdown
    // therefore moves by reports, 10 seconds each, and not by measured time.
    if (rest_shown && now - rest_last < std::chrono::seconds(kRestStepSeconds)) return;
    rest_shown = true;
    rest_last = now;
    LOG_INFO("iface_cycle_main_callback work_state:%d time_all:%d", state, static_cast<int>(rest_counted));
    const unsigned minutes = cycle_data.work_transition_time;
    // With a rest of 2 minutes the reports show 120, 110, 100 and so on. Once more than the rest
    // has been counted the 16-bit result wraps, 120 - 130 giving 65526, which is what the test
    // against 50000 logs.
    const uint16_t remaining = static_cast<uint16_t>(minutes * 60u - rest_counted);
    rest_counted += kRestStepSeconds;
    if (remaining > 50000)
        LOG_WARN("iface_cycle_main_callback work_state:%d time_all:%d wait_time:%d error", state,
                 static_cast<int>(rest_counted), remaining);
    windows_popup_info_print("循环- 等待%d分钟,剩%d秒", minutes, remaining);
}

// Needs a state of 0-5, because it indexes kLamps; the caller checks this.
void follow_phase(unsigned state, unsigned total, unsigned round) {
    // A total of 0 rounds means no page change and no pop-up, but the lamps below still follow the
    // state.
    if (total != 0 && state != switched_state) {
        if (const cycle_phase* phase = phase_of(state)) {
            // The main page is prepared before the jump, and the old pop-up closed after it, so
            // that the phase's own text is the one left showing.
            phase->prepare();
            page_jump(phase->page);
            windows_popup_info_close();
            // The record counts rounds from 0 during a phase, so round 0 of 5 reads as round 1 of
            // 5. The rest text below prints the number unchanged.
            windows_popup_info_print(phase->text, total, round + 1);
        } else {
            windows_popup_info_print("循环等待%d分钟共:%d轮,第:%d轮", cycle_data.work_transition_time, total, round);
        }
        switched_state = static_cast<uint16_t>(state);
    }
    page_set_icon(icon_cycle_main_dsg_set, kLamps[state][0]);
    page_set_icon(icon_cycle_main_chg_set, kLamps[state][1]);
    page_set_icon(icon_cycle_main_cycle_set, kLamps[state][2]);
    cycle_state = static_cast<uint8_t>(state);
}

// Data words start at byte 9, low byte first: word 0 is bytes 9 and 10, word 3 bytes 15 and 16.
uint16_t word_at(const unsigned char* frame, int k) { return static_cast<uint16_t>(frame[9 + 2 * k] | frame[10 + 2 * k] << 8); }

}  // namespace

int cycle_func() {
    // The null test on the first button keeps a second call from creating the widgets twice; the
    // settings below are read again on each call.
    if (gDwin != nullptr && key_cycle_main == nullptr) {
        DwinDisplay& d = *gDwin;
        const uint16_t b70 = block_of(70), b71 = block_of(71);
        key_cycle_main = d.dwin_ui_button_create(page[70], static_cast<uint16_t>(b70 + 0xFF), key_cycle_main_callback);
        num_input_main_work_mode = d.dwin_ui_num_input_create(page[70], b70, num_input_main_work_mode_callback);
        icon_cycle_main_dsg_set = d.dwin_ui_icon_create(page[70], static_cast<uint16_t>(b70 + 0x10), 0);
        icon_cycle_main_chg_set = d.dwin_ui_icon_create(page[70], static_cast<uint16_t>(b70 + 0x11), 0);
        icon_cycle_main_cycle_set = d.dwin_ui_icon_create(page[70], static_cast<uint16_t>(b70 + 0x12), 0);
        icon_main_work_mode = d.dwin_ui_icon_create(page[70], static_cast<uint16_t>(b70 + 0x20), 0);
        num_main_repeat_set = d.dwin_ui_num_create(page[70], static_cast<uint16_t>(b70 + 0x30), DWIN_NUM_TYPE_U16);
        num_main_repeat_step = d.dwin_ui_num_create(page[70], static_cast<uint16_t>(b70 + 0x31), DWIN_NUM_TYPE_U16);
        icon_main_flashing = d.dwin_ui_icon_create(page[70], static_cast<uint16_t>(b70 + 0x32), 1);
        key_cycle_set = d.dwin_ui_button_create(page[71], static_cast<uint16_t>(b71 + 0xFF), key_cycle_set_callback);
        // Inputs sit at offsets 0 and 1 and their displays at 0x10 and 0x11. Index 0 is the rest
        // and 1 the rounds, the same positions the input callback uses.
        for (int k = 0; k < 2; ++k) {
            num_input_cycle_set_val[k] =
                d.dwin_ui_num_input_create(page[71], static_cast<uint16_t>(b71 + k), num_input_cycle_set_val_callback);
            num_cycle_set_val[k] = d.dwin_ui_num_create(page[71], static_cast<uint16_t>(b71 + 0x10 + k), DWIN_NUM_TYPE_U16);
        }
        iface_cycle_main = d.dwin_ui_interface_create(DWIN_ALL_PAGE, IFACE_ADDR_CYCLE_MAIN, iface_cycle_main_callback);
    }
    iface_db_read_cycle(&cycle_data);
    // The order page 70 shows is the one its start key starts.
    if (cycle_data.work_mode >= 1 && cycle_data.work_mode <= 3) cycle_model = static_cast<uint8_t>(cycle_data.work_mode);
    // Published as a pointer, so that other pages can refresh page 70 without including this
    // module.
    app_page_links.cycle_main_display = cycle_main_display;
    if (device_model == 1 && test_setup_may_sync("cycle_func")) sync_at_start();
    return 0;
}

void cycle_main_display() {
    iface_db_read_cycle(&cycle_data);
    // Icon pictures count from 0 and orders from 1, so order 3 shows picture 2.
    page_set_icon(icon_main_work_mode, static_cast<uint16_t>(cycle_data.work_mode - 1));
}

void key_cycle_main_callback(unsigned int key) {
    LOG_INFO("key_cycle_main_callback val:%d \r\n", key);
    if (!page_key_run(kMainKeys, key)) LOG_WARN("key_cycle_main_callback val:%d error MAX:%d", key, 6);
}

void num_input_main_work_mode_callback(unsigned int addr, unsigned int value) {
    const unsigned order = value & 0xFF;
    // The display sends 0-2 in the low byte; a larger value or a foreign address is logged and
    // changes nothing.
    if (addr != block_of(70) || order > 2) {
        LOG_WARN("num_input_main_work_mode_callback addr:%d val:%d error", addr, value);
        return;
    }
    page_set_icon(icon_main_work_mode, static_cast<uint16_t>(order));
    // The stored row is read first so that the update changes the order alone and does not store
    // unsaved entries of page 71.
    iface_db_read_cycle(&cycle_data);
    cycle_data.work_mode = static_cast<uint16_t>(order + 1);
    cycle_model = static_cast<uint8_t>(order + 1);
    iface_db_update_cycle(&cycle_data);
    LOG_INFO("VAL_TMP:%d ..................................", order);
}

void num_input_cycle_set_val_callback(unsigned int addr, unsigned int value) {
    // Position 0 the rest, 1 the rounds: the page's copy takes the value as entered (16 bits) and shows
    // it; nothing is stored before the save key.
    const unsigned position = addr & 0xFF;
    if (position > 1) {
        LOG_WARN("num_input_cycle_set_val_callback val:%d error MAX:%d", position, 2);
        return;
    }
    // A reference into the working copy, so the assignment changes cycle_data itself. No range is
    // applied here: the value is only cut to 16 bits.
    uint16_t& field = position == 0 ? cycle_data.work_transition_time : cycle_data.loop_count;
    field = static_cast<uint16_t>(value);
    page_set_num(num_cycle_set_val[position], field);
}

void key_cycle_set_callback(unsigned int key) {
    LOG_INFO("key_cycle_set_callback val:%d \r\n", key);
    if (!page_key_run(kSetKeys, key)) LOG_WARN("key_cycle_set_callback val:%d error MAX:%d", key, 2);
}

void iface_cycle_main_callback(unsigned char* frame, unsigned short len) {
    // Comes before the frame checks, so the offline pop-up is kept up to date even by a call whose
    // frame is then rejected.
    if (gControlDischarger != nullptr)
        public_device_offline_popup(gControlDischarger->GetDeviceOfflineMask(),
                                    gControlDischarger->IsDeviceCommunicationReady());
    // 17 bytes are just enough for the address in bytes 7-8 and the four words up to byte 16.
    if (frame == nullptr || len < 17) return;
    // The address has its high byte first, unlike the data words.
    const unsigned addr = static_cast<unsigned>(frame[7] << 8 | frame[8]);
    if (addr != kRecordAddress) {
        LOG_ERROR("iface_cycle_main_callback addr:%d error", addr);
        return;
    }
    const unsigned state = word_at(frame, 0), total = word_at(frame, 1), round = word_at(frame, 2),
                   toggle = word_at(frame, 3);
    // Also called for an unknown state, which clears the rest count like any state other than 5.
    count_rest(state);
    if (state > 5)
        LOG_ERROR("iface_cycle_main_callback work_state:%d error", state);
    else
        follow_phase(state, total, round);
    // Counters above 99 are logged and the page keeps the last good pair; both are dropped even if
    // only one is too large.
    if (total > kMaxRounds || round > kMaxRounds) {
        LOG_WARN("iface_cycle_main_callback repeat_set:%d repeat_step:%d error", total, round);
    } else {
        page_set_num(num_main_repeat_set, total);
        page_set_num(num_main_repeat_step, round);
    }
    if (toggle > 1)
        LOG_WARN("iface_cycle_main_callback comm_status:%d error", toggle);
    else
        page_set_icon(icon_main_flashing, static_cast<uint16_t>(toggle));
}

uint8_t cycle_page_state() { return cycle_state; }
