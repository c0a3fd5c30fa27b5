// The tick thread (status record of interface 0xF100, module communication check) and the process
// thread (network requests of the settings pages, answered on interface 0xF200).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "plugin/Corvane.h"
#include "controller/UtilMsg.h"
#include "ground/cc_log.h"
#include "controller/iface_tick.h"
#include "controller/util.h"
#include "workmode/Discharger.h"
#include "ground/ThreadName.h"

// Fills one status record per pass and sends it about once a second; the loop has no exit, so the
// thread never returns. The record is zeroed once, before the loop, so a field that a pass leaves
// alone keeps its last value.
void Corvane::Thread_Tick_Func() {
    name_this_thread("krv-tick");
    LOG_INFO("Thread_Tick_Func start ...");
    iface_tick tick;
    std::memset(&tick, 0, sizeof(tick));
    tick.eth_carrier = 1;
    tick.wifi_level = 0;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (;;) {
        tick.usb_mounted = util_get_usb_mount_status("/mnt/usbdisk", "sd") ? 1 : 0;
        get_wifi_info(&tick);
        get_lte_info(&tick);
        get_eth_info(&tick);
        char now[32] = {0};
        util_get_system_time(now);
        // The terminator goes on the last byte that is copied, so a longer time text is cut and
        // still ends inside time_text. This needs time_text to be no longer than the 32 bytes of
        // now.
        now[sizeof(tick.time_text) - 1] = '\0';
        std::memcpy(tick.time_text, now, sizeof(tick.time_text));
        if (gControlDischarger != nullptr) gControlDischarger->DeviceCommCheck();
        dwin_display.dwin_interface_send(IFACE_ADDR_TICK, 0, &tick, sizeof(tick));
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
}

void Corvane::Thread_Process_Func() {
    name_this_thread("krv-process");
    LOG_INFO("Thread_Process_Func start ...");
    // Static, so it is one buffer for the whole program: only one thread may run this function.
    static uint8_t buffer[1024];
    msg_process_data request;
    iface_process reply;
    for (;;) {
        uint32_t length = 0;
        if (gUtilMsg->receive_message(buffer, sizeof(buffer), &length, -1) == 0) continue;
        LOG_DEBUG("Received message size %d\n", static_cast<int>(length));
        std::memset(&request, 0, sizeof(request));
        // A short message leaves the rest of the request zero; a long one is cut at the size of
        // the request.
        std::memcpy(&request, buffer, std::min<size_t>(length, sizeof(request)));
        std::memset(buffer, 0, std::min<size_t>(length, sizeof(buffer)));
        std::memset(&reply, 0, sizeof(reply));
        LOG_INFO("KEY_REG:0x%02x KEY_VAL:%d", request.key_reg, static_cast<int>(request.code));
        if (request.key_reg == KEY_REG_NETWORK) {
            iface_process_set_net(&request, &reply);
        } else {
            // An unknown key is answered too: the reply goes out below, still all zero.
            LOG_ERROR("Unknown key: 0x%02x", request.key_reg);
        }
        std::memset(&request, 0, sizeof(request));
        dwin_display.dwin_interface_send(IFACE_ADDR_PROCESS, 1, &reply, sizeof(reply));
    }
}
