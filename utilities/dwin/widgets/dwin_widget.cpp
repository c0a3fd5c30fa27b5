/*
 * Allocates widget records and links them to a page, and undoes both on deletion.
 */
#include "utilities/dwin/widgets/dwin_widget.h"

#include "utilities/dwin/basic/dwin_adapt.h"
#include "utilities/dwin/basic/dwin_page.h"

dwin_obj* dwin_widget_new(size_t bytes, dwin_page* page, uint16_t addr, uint8_t size, int type, const char* no_memory) {
    dwin_assert(page != CC_NULL);
    dwin_obj* obj = static_cast<dwin_obj*>(dwin_malloc(bytes));
    if (obj == nullptr) {
        dwin_print("%s\n", no_memory);
        return nullptr;
    }
    // The header is filled in before the page gets the object.
    dwin_obj_init(obj, addr, size, type);
    if (page != nullptr) dwin_page_add_obj(page, obj);
    return obj;
}

int dwin_widget_delect(dwin_obj* obj) {
    dwin_assert(obj != CC_NULL);
    if (obj == nullptr) return RET_ERROR;
    // Unlinked before the memory is released, so the list never holds a freed record.
    dwin_page_remove_obj(obj);
    dwin_free(obj);
    return RET_EOK;
}
