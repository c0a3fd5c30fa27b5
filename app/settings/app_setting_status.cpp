// The status line of every page and the records of the controller's threads: the one-second status
// tick (interface 0xF100) with the refresh of the open page, and the replies (interface 0xF200) of the
// network requests, the command results and the automatic-stop notices.
#include <algorithm>
#include <cstring>

#include "app/common/app_page_parts.h"
#include "app/settings/app_setting.h"
#include "app/commands/app_cmd_results.h"
#include "controller/iface_tick.h"
#include "ground/cc_log.h"
#include "utilities/dwin/basic/dwin_page.h"

namespace {

dwin_icon* icon_global_wifi = nullptr;
dwin_icon* icon_global_4g = nullptr;
dwin_icon* icon_global_net = nullptr;
dwin_icon* icon_global_usb = nullptr;
dwin_gbk* gbk_global_datatime = nullptr;

// The record an interface frame carries (from byte 9), copied into a zeroed record of its own size.
template <typename T>
T record_of(const unsigned char* frame, unsigned short len) {
    T rec;
    std::memset(&rec, 0, sizeof(rec));
    if (frame != nullptr && len > 9) std::memcpy(&rec, frame + 9, std::min<size_t>(len - 9u, sizeof(rec)));
    return rec;
}

void refresh_time(const iface_tick& tick) {
    char text[sizeof(tick.time_text) + 1];
    std::memcpy(text, tick.time_text, sizeof(tick.time_text));
    text[sizeof(tick.time_text)] = '\0';
    display_page_set_time(text);
}
void refresh_network(const iface_tick& tick) { display_page_set_network(true, &tick); }
void refresh_about(const iface_tick& tick) { display_page_set_about(true, &tick); }
void refresh_info(const iface_tick&) { display_about_info(); }
void refresh_protocol(const iface_tick&) { protocol_display(); }
void refresh_relays(const iface_tick&) { module_ctrl_display(); }
void refresh_channels(const iface_tick&) { data_channel_display(); }

// The pages that the tick redraws while they are shown.
struct tick_refresher {
    uint16_t page;
    void (*refresh)(const iface_tick& tick);
};
const tick_refresher kTickRefreshers[] = {
    {12, refresh_network}, {10, refresh_time},   {14, refresh_about},    {16, refresh_info},
    {22, refresh_protocol}, {25, refresh_relays}, {26, refresh_channels},
};


}  // namespace

void setting_status_widgets_create() {
    icon_global_wifi = gDwin->dwin_ui_icon_create(DWIN_ALL_PAGE, 0x5000, 0);
    icon_global_4g = gDwin->dwin_ui_icon_create(DWIN_ALL_PAGE, 0x5001, 0);
    icon_global_net = gDwin->dwin_ui_icon_create(DWIN_ALL_PAGE, 0x5002, 0);
    icon_global_usb = gDwin->dwin_ui_icon_create(DWIN_ALL_PAGE, 0x5003, 0);
    gbk_global_datatime = gDwin->dwin_ui_gbk_create(DWIN_ALL_PAGE, 0x5010, 21);
}

void setting_status_interfaces_create() {
    gDwin->dwin_ui_interface_create(DWIN_ALL_PAGE, IFACE_ADDR_TICK, iface_tick_callback);
    gDwin->dwin_ui_interface_create(DWIN_ALL_PAGE, IFACE_ADDR_PROCESS, interface_process_callback);
}

void iface_tick_callback(unsigned char* frame, unsigned short len) {
    const iface_tick tick = record_of<iface_tick>(frame, len);
    page_set_icon(icon_global_net, tick.eth_carrier ? 1 : 0);
    page_set_icon(icon_global_wifi, tick.wifi_level);
    page_set_icon(icon_global_4g, tick.lte_level);
    page_set_icon(icon_global_usb, tick.usb_mounted ? 1 : 0);
    char clock[sizeof(tick.time_text) + 1];
    std::memcpy(clock, tick.time_text, sizeof(tick.time_text));
    clock[sizeof(tick.time_text)] = '\0';
    if (gbk_global_datatime != nullptr) gDwin->dwin_ui_gbk_show_string(gbk_global_datatime, clock);
    const uint16_t shown = dwin_page_id.load();
    for (const tick_refresher& r : kTickRefreshers)
        if (r.page == shown) r.refresh(tick);
}

void interface_process_callback(unsigned char* frame, unsigned short len) {
    const iface_process rec = record_of<iface_process>(frame, len);
    LOG_INFO("interface_process_callback key_reg:0x%02x,key_val:0x%02x,key_state:%d", rec.key_reg, rec.key_val,
             rec.key_state);
    if (rec.key_reg == KEY_REG_NETWORK)
        process_network_set(rec);
    else if (rec.key_reg == KEY_REG_CMD_RESULT)
        iface_process_dispatch(frame + 9, static_cast<uint16_t>(len - 9));
    else
        LOG_ERROR("process_network_set key_reg:%d key_val:%d", rec.key_reg, rec.key_val);
    // Any record handled here ends a pending network request's wait.
    ui_task_record_handled();
}
