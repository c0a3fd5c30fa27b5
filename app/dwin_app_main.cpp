#include "app/dwin_app_main.h"

#include <cstring>
#include <string>

#include "app/app_chg_ctrl.h"
#include "app/app_dsg_ctrl.h"
#include "app/app_manage.h"
#include "app/app_popup.h"
#include "app/app_public.h"
#include "controller/iface_process.h"
#include "database/Sqlite_db.h"
#include "ground/cc_log.h"
#include "services/BeeBuzzer.h"

int device_model = 0;
std::atomic<bool> g_process_thread_busy_flag{false};
dwin_page* page[DWIN_PAGE_COUNT] = {};

namespace {
dwin_interface* iface_process_widget = nullptr;

// Every record on the process interface ends a network request of the settings pages; command
// results and automatic-stop notices go on to their page modules.
void iface_process_callback(unsigned char* frame, unsigned short len) {
    g_process_thread_busy_flag.store(false);
    if (len > 9) iface_process_dispatch(frame + 9, static_cast<uint16_t>(len - 9));
}

// Pages and the shared widgets are made once per process.
void build_once() {
    if (page[0] != nullptr || gDwin == nullptr) return;
    for (int id = 0; id < DWIN_PAGE_COUNT; ++id) page[id] = gDwin->dwin_ui_page_create(static_cast<uint16_t>(id));
    LOG_INFO("app_public_init init...");
    app_public_init();
    LOG_INFO("manage_func init...");
    manage_func();
    iface_process_widget = gDwin->dwin_ui_interface_create(DWIN_ALL_PAGE, IFACE_ADDR_PROCESS, iface_process_callback);
}

void restore_beep_state() {
    std::string state = SqliteDbHolder::Instance().DsgConfigGetKey(BEEP_STATE_KEY);
    if (state.empty()) {
        LOG_ERROR("beep_state is empty");
        state = "0";
        SqliteDbHolder::Instance().DsgConfigSetKey(BEEP_STATE_KEY, state);
    }
    LOG_INFO("beep_state:%s", state.c_str());
    if (gBuzzer == nullptr) return;
    gBuzzer->setBeepState(state == "1" ? 1 : 0);
    gBuzzer->start(1000, 0, 2000);
}
}  // namespace

void iface_process_dispatch(const uint8_t* data, uint16_t length) {
    if (data == nullptr || length < 10) return;
    iface_process rec;
    std::memset(&rec, 0, sizeof(rec));
    std::memcpy(&rec, data, length < sizeof(rec) ? length : sizeof(rec));
    if (rec.key_reg != KEY_REG_CMD_RESULT) return;
    switch (rec.data_id) {
        case DATA_ID_DISCHARGE:
            handle_dsg_cmd_result(rec.key_state, rec.key_val);
            break;
        case DATA_ID_CHARGE:
            handle_chg_cmd_result(rec.key_state, rec.key_val);
            break;
        case DATA_ID_AUTO_STOP:
            LOG_INFO("运行中终止，原因-result:%d", rec.key_val);
            if (rec.key_state == 0)
                dsg_show_terminate_confirm_dialog(rec.key_val);
            else if (rec.key_state == 1)
                chg_show_terminate_confirm_dialog(rec.key_val);
            else
                LOG_WARN("action error :%d", rec.key_state);
            break;
        default:
            break;
    }
}

int dwin_app_main() {
    LOG_INFO("dwin_app_main init...\r\n");
    build_once();
    LOG_INFO("public_info_windows disable...");
    public_info_windows(0, 0, nullptr);
    const int shown = gDwin != nullptr ? gDwin->dwin_ui_run(1) : 1;
    LOG_INFO("........................................ dwin_app_main init over ........................................\r\n");
    restore_beep_state();
    return shown;
}
