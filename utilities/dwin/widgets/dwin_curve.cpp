/*
 * Draws points on one trend channel and empties it again. value_addr carries the channel number
 * instead of a variable address, and showing and clearing use its low byte. The widget registers
 * no parser here, so its data flows only towards the display.
 */
#include "utilities/dwin/widgets/dwin_curve.h"

#include "utilities/dwin/basic/dwin_frame.h"
#include "utilities/dwin/basic/dwin_trans.h"
#include "utilities/dwin/widgets/dwin_widget.h"

dwin_curve* dwin_curve_create(dwin_page* page, uint16_t channel) {
    dwin_curve* c = dwin_widget_create<dwin_curve>(page, channel, DWIN_OBJ_SIZE_VARIABLE, DWIN_WIDGET_TYPE_CURVE,
                                                   "Create curve failed memory is not enough.");
    if (c != nullptr) c->max_len = 1;
    return c;
}

int dwin_curve_delect(dwin_curve* curve) { return dwin_widget_delect(reinterpret_cast<dwin_obj*>(curve)); }

int dwin_curve_show(dwin_curve* curve, const uint16_t* points, uint8_t n) {
    dwin_assert(curve != CC_NULL);
    dwin_assert(points != CC_NULL);
    if (curve == nullptr) return RET_FAIL;
    uint8_t frame[DWIN_FRAME_MAX];
    const size_t len = dwin_frame_curve(frame, sizeof(frame), static_cast<uint8_t>(curve->obj.value_addr & 0xFF), points, n);
    return len > 0 ? dwin_send_frame(frame, len) : RET_FAIL;
}

int dwin_curve_clear(dwin_curve* curve) {
    dwin_assert(curve != CC_NULL);
    // Channel 3 gives 0x0301 + 6 = 0x0307, and a max_len of 1 clears that single word. The result
    // of the write is dropped.
    if (curve != nullptr)
        dwin_var_clear(static_cast<uint16_t>(0x0301 + 2 * (curve->obj.value_addr & 0xFF)), curve->max_len);
    return RET_EOK;
}

void dwin_curve_init() {}
