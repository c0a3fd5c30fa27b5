/*
 * Receives frames posted to a pseudo-address, forwards their words to the display and passes the
 * frame on. dwin_interface_init registers the event for this widget type, and the callback given
 * at creation or set later is what the event calls last.
 */
#include "utilities/dwin/widgets/dwin_interface.h"

#include <algorithm>
#include <cstring>

#include "utilities/dwin/basic/dwin_page.h"
#include "utilities/dwin/basic/dwin_parse.h"
#include "utilities/dwin/basic/dwin_trans.h"
#include "utilities/dwin/widgets/dwin_widget.h"

namespace {
// The words carried are those the frame holds, whatever its count byte says.
void dwin_interface_event(dwin_obj* obj, uint8_t* frame, uint16_t len) {
    // The cast relies on obj being the first member of dwin_interface.
    dwin_interface* in = reinterpret_cast<dwin_interface*>(obj);
    // Byte 8 ends the VP address, so a shorter frame has no complete address to use.
    if (len < 9) return;
    // With a count byte of 4 but a length of 13, (13 - 9) / 2 gives 2, so two words are taken; an
    // odd last byte is dropped.
    const size_t n = std::min<size_t>(frame[6], (len - 9u) / 2);
    const uint16_t vp = static_cast<uint16_t>(frame[7] << 8 | frame[8]);
    if (n != 0 && vp > 8) {
        uint16_t words[128];
        // Copied without swapping bytes, since the record is already in host order.
        std::memcpy(words, frame + 9, 2 * n);
        dwin_var_write(vp, words, static_cast<uint8_t>(n));
    }
    // Runs even when nothing was written, so a low VP address or an empty record still reaches the
    // callback.
    if (in->callback != nullptr) in->callback(frame, len);
}
}  // namespace

dwin_interface* dwin_interface_create(dwin_page* page, uint16_t addr, dwin_interface_cb callback) {
    dwin_interface* in = dwin_widget_create<dwin_interface>(page, addr, DWIN_OBJ_SIZE_VARIABLE, DWIN_WIDGET_TYPE_INTERFACE,
                                                            "Create gbk input failed memory is not enough.");
    if (in != nullptr) in->callback = callback;
    return in;
}

int dwin_interface_delect(dwin_interface* iface) { return dwin_widget_delect(reinterpret_cast<dwin_obj*>(iface)); }

int dwin_interface_set_callback(dwin_interface* iface, dwin_interface_cb callback) {
    dwin_assert(iface != CC_NULL);
    iface->callback = callback;
    return RET_EOK;
}

int dwin_interface_set_active(dwin_interface* iface, uint8_t active) {
    return dwin_obj_set_active(&iface->obj, active);
}

int dwin_interface_read(dwin_interface*, char*, unsigned char) { return RET_EOK; }
int dwin_interface_write(dwin_interface*, char*, unsigned char) { return RET_EOK; }

void dwin_interface_init() { dwin_parse_add(DWIN_WIDGET_TYPE_INTERFACE, dwin_interface_event); }
