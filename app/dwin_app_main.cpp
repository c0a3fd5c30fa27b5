#include "app/dwin_app_main.h"

#include <mutex>
#include <string>

#include "app/commands/app_ctrl.h"
#include "app/charge/app_chg_pages.h"
#include "app/discharge/app_dsg_pages.h"
#include "app/cycle/app_cycle_pages.h"
#include "app/records/app_manage.h"
#include "app/common/app_popup.h"
#include "app/discharge/app_dsg_temp.h"
#include "app/common/app_page_links.h"
#include "app/common/app_page_parts.h"
#include "app/public/app_public.h"
#include "app/settings/app_setting.h"
#include "app/online/app_ups_pages.h"
#include "database/Sqlite_db.h"
#include "controller/util.h"
#include "ground/cc_log.h"
#include "services/BeeBuzzer.h"

dwin_button* key_main = nullptr;

namespace {

// The page modules' set-ups in their order, each after its log line. The modules of the test and record
// pages put their set-up function here; a step without one only logs.
struct setup_step {
    const char* log;
    void (*run)();
};
void run_set_system_func() { set_system_func(); }
void run_manage_func() { manage_func(); }
void run_discharger_func() { discharger_func(); }
void run_charger_func() { charger_func(); }
void run_cycle_func() { cycle_func(); }
void run_zephon_func() { zephon_func(); }
const setup_step kSetupSteps[] = {
    {"set_system_func init...", run_set_system_func},
    {"set_backend_func init...", set_backend_func},
    {"discharger_func init...", run_discharger_func},
    {"charger_func init...", run_charger_func},
    {"manage_func init...", run_manage_func},
    {"app_public_init init...", app_public_init},
    {"cycle_func init...", run_cycle_func},
    {"zephon_func init...", run_zephon_func},
};

// The pages, the main page's key and the page modules are made once per process. The command entries
// of the host's and the Modbus threads switch pages and use the templates, selections and start blocks
// that the set-ups load, so all of it is built under the entries' lock: a command that comes while the
// display is being built waits for it.
void build_once() {
    if (page[0] != nullptr || gDwin == nullptr) return;
    std::lock_guard<std::mutex> lock(app_start_parm_mutex());
    for (int id = 0; id < DWIN_PAGE_COUNT; ++id) page[id] = gDwin->dwin_ui_page_create(static_cast<uint16_t>(id));
    key_main = gDwin->dwin_ui_button_create(page[1], 0x51FF, key_main_callback);
    for (const setup_step& step : kSetupSteps) {
        LOG_INFO("%s", step.log);
        if (step.run != nullptr) step.run();
    }
}

void restore_beep_state() {
    std::string state = SqliteDbHolder::Instance().DsgConfigGetKey(BEEP_STATE_KEY);
    if (state.empty()) {
        LOG_ERROR("beep_state is empty");
        state = "0";
        SqliteDbHolder::Instance().DsgConfigSetKey(BEEP_STATE_KEY, state);
    }
    LOG_INFO("beep_state:%s", state.c_str());
    beep_state_icon(state == "1" ? 1 : 0);
    if (gBuzzer != nullptr) gBuzzer->start(1000, 0, 2000);
}

// The first page of each device model's own pages.
void open_model_pages() {
    switch (device_model) {
    case 0: page_jump(50); break;
    case 2: page_jump(60); break;
    case 1:
        LOG_DEBUG("key_main_callback PAGE_70_DSG_CHG_MAIN");
        page_link_cycle_main_display();
        page_jump(70);
        break;
    case 4:
    case 5:
    case 11: page_jump(73); break;
    default: break;
    }
}
}  // namespace

int dwin_app_main() {
    LOG_INFO("dwin_app_main init...\r\n");
    build_once();
    LOG_INFO("public_info_windows disable...");
    public_info_windows(0, 0, nullptr);
    get_rom_usage();
    const int shown = gDwin != nullptr ? gDwin->dwin_ui_run(1) : 1;
    LOG_INFO("........................................ dwin_app_main init over ........................................\r\n");
    restore_beep_state();
    return shown;
}

void key_main_callback(unsigned int key) {
    switch (key) {
    case 1: open_model_pages(); break;
    case 2: page_jump(30); break;
    case 3: page_jump(10); break;
    case 4:
        windows_popup_info_print("当前处于模板:%d 的单体配置", dsg_mode_cnt + 1);
        page_jump(3);
        public_unit_data_page_index();
        break;
    default: LOG_WARN("Input key error...\r\n"); break;
    }
}

bool rom_usage_warn(double used) {
    const std::string text = storage_usage_text(used).substr(0, 15);
    LOG_DEBUG("VAL:%f rom_usage:%s", used, text.c_str());
    if (!(used > 90.0)) return false;
    windows_popup_info_print("硬盘已用:%s,请点击-系统设置-关于产品-系统信息-恢复出厂", text.c_str());
    return true;
}

void get_rom_usage() { rom_usage_warn(util_get_rom_usage_shell("/opt")); }
