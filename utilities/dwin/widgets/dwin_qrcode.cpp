/*
 * Puts the text of a QR code into a display variable and clears it again. The length limit given
 * at creation is kept in the widget and bounds both operations; showing a URL is the same as
 * showing any other text.
 */
#include "utilities/dwin/widgets/dwin_qrcode.h"

#include "utilities/dwin/basic/dwin_trans.h"
#include "utilities/dwin/widgets/dwin_gbk.h"
#include "utilities/dwin/widgets/dwin_widget.h"

dwin_qrcode* dwin_qrcode_create(dwin_page* page, uint16_t addr, uint16_t max_len) {
    dwin_assert(max_len != 0);
    dwin_qrcode* qr = dwin_widget_create<dwin_qrcode>(page, addr, DWIN_OBJ_SIZE_VARIABLE, DWIN_WIDGET_TYPE_QRCODE,
                                                      "Create qrcode failed memory is not enough.");
    // The header is created with a variable size, so the limit has to be remembered here.
    if (qr != nullptr) qr->max_len = max_len;
    return qr;
}

int dwin_qrcode_delect(dwin_qrcode* qr) { return dwin_widget_delect(reinterpret_cast<dwin_obj*>(qr)); }

int dwin_qrcode_show_string(dwin_qrcode* qr, const char* text) {
    dwin_assert(qr != CC_NULL);
    return qr != nullptr ? dwin_text_show(qr->obj.value_addr, qr->max_len, text, false) : RET_EOK;
}

int dwin_qrcode_show_url(dwin_qrcode* qr, const char* url) { return dwin_qrcode_show_string(qr, url); }

int dwin_qrcode_clear(dwin_qrcode* qr) {
    dwin_assert(qr != CC_NULL);
    // Clears by the full limit, not by the length of the text last shown.
    if (qr != nullptr) dwin_var_clear(qr->obj.value_addr, qr->max_len);
    return RET_EOK;
}

void dwin_qrcode_init() {}
