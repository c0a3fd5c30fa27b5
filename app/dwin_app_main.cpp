#include "app/dwin_app_main.h"

#include "controller/iface_process.h"
#include "utilities/dwin/DwinDisplay.h"

int device_model = 0;
std::atomic<bool> g_process_thread_busy_flag{false};

void dwin_app_main() {
    // Every reply on the process interface ends a network request of the settings pages.
    if (gDwin)
        gDwin->register_interface(IFACE_ADDR_PROCESS, [](uint16_t, const uint8_t*, uint16_t) {
            g_process_thread_busy_flag.store(false);
        });
}
