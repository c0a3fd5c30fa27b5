/*
 * Passes key values uploaded by the display to a callback. dwin_button_init registers the event
 * with the parser registry, dwin_button_create makes a one-word object at addr, and dwin_parse_exe
 * then reaches dwin_button_event through the object's type while it is active.
 */
#include "utilities/dwin/widgets/dwin_button.h"

#include "utilities/dwin/basic/dwin_page.h"
#include "utilities/dwin/basic/dwin_parse.h"
#include "utilities/dwin/widgets/dwin_widget.h"

namespace {
void dwin_button_event(dwin_obj* obj, uint8_t* frame, uint16_t len) {
    dwin_button* b = reinterpret_cast<dwin_button*>(obj);
    // Nine bytes are needed because the key value is the word at bytes 7 and 8, high byte first:
    // 0x01 0x02 gives 0x0102.
    if (len < 9 || b->callback == nullptr) return;
    b->callback(static_cast<unsigned>(frame[7] << 8 | frame[8]));
}
}  // namespace

dwin_button* dwin_button_create(dwin_page* page, uint16_t addr, dwin_button_cb callback) {
    dwin_button* b = dwin_widget_create<dwin_button>(page, addr, 1, DWIN_WIDGET_TYPE_BUTTON,
                                                     "Create button failed memory is not enough.");
    if (b != nullptr) b->callback = callback;
    return b;
}

int dwin_button_delect(dwin_button* button) { return dwin_widget_delect(&button->obj); }

int dwin_button_set_callback(dwin_button* button, dwin_button_cb callback) {
    dwin_assert(button != CC_NULL);
    button->callback = callback;
    return RET_EOK;
}

int dwin_button_set_active(dwin_button* button, uint8_t active) { return dwin_obj_set_active(&button->obj, active); }

void dwin_button_init() { dwin_parse_add(DWIN_WIDGET_TYPE_BUTTON, dwin_button_event); }
