/*
 * Creates icon widgets and shows an icon by writing its index to the display as one word, through
 * the shared widget helpers.
 */
#include "utilities/dwin/widgets/dwin_icon.h"

#include "utilities/dwin/basic/dwin_trans.h"
#include "utilities/dwin/widgets/dwin_widget.h"

dwin_icon* dwin_icon_create(dwin_page* page, uint16_t addr, uint16_t index) {
    dwin_icon* icon = dwin_widget_create<dwin_icon>(page, addr, 1, DWIN_WIDGET_TYPE_ICON,
                                                    "Create icon failed memory is not enough.");
    // The result of this first write is dropped, so the icon is returned even when the write
    // fails.
    if (icon != nullptr) dwin_icon_set_index(icon, index);
    return icon;
}

int dwin_icon_delect(dwin_icon* icon) { return dwin_widget_delect(reinterpret_cast<dwin_obj*>(icon)); }

int dwin_icon_set_index(dwin_icon* icon, uint16_t index) {
    dwin_assert(icon != CC_NULL);
    if (icon == nullptr) return RET_ERROR;
    // Recorded before the write, so a failed write still leaves the new index here.
    icon->index = index;
    return dwin_var_write_word(icon->obj.value_addr, index) == RET_EOK ? RET_EOK : RET_ERROR;
}

void dwin_icon_init() {}
