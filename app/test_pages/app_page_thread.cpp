#include "app/test_pages/app_page_thread.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "ground/cc_log.h"
#include "utilities/dwin/DwinDisplay.h"
#include "utilities/dwin/basic/dwin_adapt.h"
#include "utilities/dwin/basic/dwin_page.h"

namespace {
std::atomic<std::thread::id> owner{std::thread::id()};

// A change as it travels through the display queue. The display drops uploads addressed to the
// interface pseudo-addresses, so only the controller's own records reach this handler.
struct handed_change {
    page_change change;
    uint32_t arg;
    uint32_t pad;
};

void on_handed_change(unsigned char* frame, unsigned short len) {
    if (frame == nullptr || len < 9 + sizeof(handed_change)) return;
    handed_change c;
    std::memcpy(&c, frame + 9, sizeof(c));
    if (c.change != nullptr) c.change(c.arg);
}
}  // namespace

void page_thread_take() {
    owner = std::this_thread::get_id();
    static bool made = false;
    if (made || gDwin == nullptr) return;
    made = true;
    gDwin->dwin_ui_interface_create(DWIN_ALL_PAGE, IFACE_ADDR_PAGE_THREAD, on_handed_change);
}

bool page_thread_here() {
    const std::thread::id o = owner.load();
    return o == std::thread::id() || o == std::this_thread::get_id();
}

void page_thread_run(page_change change, uint32_t arg) {
    if (change == nullptr) return;
    if (page_thread_here() || gDwin == nullptr) {
        change(arg);
        return;
    }
    handed_change c;
    std::memset(&c, 0, sizeof(c));
    c.change = change;
    c.arg = arg;
    // Display address 0: the record is only handed to the handler, never written to the display.
    if (gDwin->dwin_interface_send(IFACE_ADDR_PAGE_THREAD, 0, &c, sizeof(c)) != 0)
        LOG_ERROR("page_thread_run: the change could not be handed to the display thread");
}
