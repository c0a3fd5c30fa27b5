/*
 * Keeps a slider's value in step between the program and the display. A value set by the program
 * is recorded and written out; one uploaded by the display reaches the event registered in
 * dwin_scale_init, which records it and calls the callback. The getter answers from that record.
 */
#include "utilities/dwin/widgets/dwin_scale.h"

#include "utilities/dwin/basic/dwin_page.h"
#include "utilities/dwin/basic/dwin_parse.h"
#include "utilities/dwin/basic/dwin_trans.h"
#include "utilities/dwin/widgets/dwin_widget.h"

namespace {
void dwin_scale_event(dwin_obj* obj, uint8_t* frame, uint16_t len) {
    dwin_scale* s = reinterpret_cast<dwin_scale*>(obj);
    // Bytes 7 and 8 hold the value, so nine bytes are the least that can be used.
    if (len < 9) return;
    // High byte first: 0x01 and 0x2C give 300. Stored before the callback, so dwin_scale_get_value
    // already returns the new value inside it.
    s->value = static_cast<uint16_t>(frame[7] << 8 | frame[8]);
    if (s->callback != nullptr) s->callback(s->value);
}
}  // namespace

dwin_scale* dwin_scale_create(dwin_page* page, uint16_t addr, dwin_scale_cb callback, uint16_t value) {
    dwin_scale* s = dwin_widget_create<dwin_scale>(page, addr, 1, DWIN_WIDGET_TYPE_SCALE,
                                                   "Create scale failed memory is not enough.");
    if (s == nullptr) return nullptr;
    s->callback = callback;
    // A failed first write does not fail the creation; the scale still holds the value.
    dwin_scale_set_value(s, value);
    return s;
}

int dwin_scale_delect(dwin_scale* scale) { return dwin_widget_delect(reinterpret_cast<dwin_obj*>(scale)); }

int dwin_scale_set_callback(dwin_scale* scale, dwin_scale_cb callback) {
    dwin_assert(scale != CC_NULL);
    scale->callback = callback;
    return RET_EOK;
}

int dwin_scale_set_active(dwin_scale* scale, uint8_t active) { return dwin_obj_set_active(&scale->obj, active); }

int dwin_scale_set_value(dwin_scale* scale, uint16_t value) {
    dwin_assert(scale != CC_NULL);
    // Recorded first, so after a failed write the getter returns the new value although the
    // display may not show it.
    scale->value = value;
    return dwin_var_write_word(scale->obj.value_addr, value) == RET_EOK ? RET_EOK : RET_ERROR;
}

int dwin_scale_get_value(dwin_scale* scale, uint16_t* value) {
    dwin_assert(scale != CC_NULL);
    if (value != nullptr) *value = scale->value;
    return RET_EOK;
}

void dwin_scale_init() { dwin_parse_add(DWIN_WIDGET_TYPE_SCALE, dwin_scale_event); }
