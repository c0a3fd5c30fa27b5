/*
 * Keeps the list of pages with their objects and carries out page switches. A switch by id looks
 * the page up, asks the display to jump and makes the page current only if that succeeds; dwin_run
 * adds the bookkeeping and the report to the controller. Pages and objects are linked into lists
 * through their own first field, so a record can be on one list at a time. The page list is
 * guarded by a mutex, while the current page and the ids are atomics.
 */
#include "utilities/dwin/basic/dwin_page.h"

#include <mutex>

#include "utilities/dwin/basic/dwin_adapt.h"
#include "utilities/dwin/basic/dwin_init.h"
#include "utilities/dwin/basic/dwin_system.h"

std::atomic<uint16_t> dwin_page_id{0};
std::atomic<uint8_t> g_public_page_from_flag{0};
std::atomic<uint8_t> g_public_last_page{0xFF};

namespace {
// The page id that dwin_run last switched to.
std::atomic<uint16_t> run_last_id{0xFFFF};

// The page list grows on the display thread at start while the command entries of the host's and the
// Modbus threads switch pages (and so look pages up): its links are changed and walked under this lock.
std::mutex& page_list_mutex() {
    // Being local, the mutex is constructed on first use, whichever thread comes first.
    static std::mutex m;
    return m;
}

void obj_lines(dwin_list* objs, bool global) {
    for (dwin_list* l = objs->next; l != objs; l = l->next) {
        const dwin_obj* o = dwin_list_entry<dwin_obj>(l);
        // The type is checked before it indexes the name table; an unknown one prints as "?".
        const char* name = o->type >= 0 && o->type < DWIN_WIDGET_TYPE_MAX ? widgets_info[o->type] : "?";
        if (o->size == DWIN_OBJ_SIZE_VARIABLE)
            std::printf("    %s addr 0x%.4x size var %s%s\n", name, o->value_addr, o->active == 1 ? "active" : "inactive",
                        global ? " global" : "");
        else
            std::printf("    %s addr 0x%.4x size %d %s%s\n", name, o->value_addr, o->size,
                        o->active == 1 ? "active" : "inactive", global ? " global" : "");
    }
}
}  // namespace

dwin_page* dwin_page_create(uint16_t id) {
    // The page list exists whether or not the display thread has set the library up yet.
    if (!dwin.initialised) dwin_init();
    dwin_page* page = static_cast<dwin_page*>(dwin_malloc(sizeof(dwin_page)));
    if (page == nullptr) {
        dwin_print("Create Page failed memory is not enough.\n");
        return nullptr;
    }
    dwin_list_init(&page->list);
    // An empty list is a head linked to itself; the zeroed memory alone could not be walked or
    // appended to.
    dwin_list_init(&page->obj_list);
    page->id = id;
    std::lock_guard<std::mutex> lock(page_list_mutex());
    dwin_list_append(&dwin.pages, &page->list);
    return page;
}

int dwin_page_delect(dwin_page* page) {
    dwin_assert(page != CC_NULL);
    // The current page is refused because current_page would be left pointing to freed memory.
    // Objects still on a page keep links into its obj_list head, so take them off before deleting
    // it.
    if (page == dwin.current_page.load()) {
        dwin_print("The Page delect failed, this page is current page.\n");
        return RET_ERROR;
    }
    {
        std::lock_guard<std::mutex> lock(page_list_mutex());
        dwin_list_remove(&page->list);
    }
    dwin_free(page);
    return RET_EOK;
}

int dwin_page_add_obj(dwin_page* page, dwin_obj* obj) {
    dwin_assert(page != CC_NULL);
    dwin_assert(obj != CC_NULL);
    if (!dwin.initialised) dwin_init();
    // DWIN_ALL_PAGE is a marker and no real address, so it is compared and never dereferenced.
    // Appending overwrites the object's links, so the object must not be on a list already.
    dwin_list_append(page == DWIN_ALL_PAGE ? &dwin.global_objs : &page->obj_list, &obj->list);
    return RET_EOK;
}

int dwin_page_remove_obj(dwin_obj* obj) {
    dwin_assert(obj != CC_NULL);
    // Works for page and global lists alike, since only the neighbours are touched. The object
    // ends up linked to itself, so removing it again does no harm, and its memory stays with the
    // caller.
    dwin_list_remove(&obj->list);
    return RET_EOK;
}

dwin_page* dwin_page_current() { return dwin.current_page.load(); }

dwin_page* dwin_page_get_from_id(uint16_t id) {
    // Before initialisation the list head holds null links and cannot be walked.
    if (!dwin.initialised) return nullptr;
    std::lock_guard<std::mutex> lock(page_list_mutex());
    for (dwin_list* l = dwin.pages.next; l != &dwin.pages; l = l->next) {
        dwin_page* p = dwin_list_entry<dwin_page>(l);
        // With duplicate ids the page created first wins, as the list runs in order of insertion.
        if (p->id == id) return p;
    }
    return nullptr;
}

int dwin_page_jump(dwin_page* page) {
    dwin_assert(page != CC_NULL);
    dwin_assert(page != DWIN_ALL_PAGE);
    if (page == nullptr || page == DWIN_ALL_PAGE) return RET_ERROR;
    if (dwin_system_jump(page->id) != RET_EOK) {
        dwin_print("Jump %d page failed.\n", page->id);
        return RET_ERROR;
    }
    // Set only after the jump succeeded, so a failed one leaves the former page current.
    dwin.current_page.store(page);
    return RET_EOK;
}

int dwin_page_jump_id(uint16_t id) {
    dwin_page* page = dwin_page_get_from_id(id);
    if (page == nullptr) {
        dwin_print("Get %d page struct pointer failed.\n", id);
        return RET_ERROR;
    }
    return dwin_page_jump(page);
}

void dwin_page_obj_info(dwin_page* page) {
    // Takes no lock itself: dwin_page_info calls it while holding the page list mutex, which is
    // not recursive. The global objects are therefore printed again under each page.
    obj_lines(&dwin.global_objs, true);
    if (page != nullptr && page != DWIN_ALL_PAGE) obj_lines(&page->obj_list, false);
}

void dwin_page_info() {
    std::lock_guard<std::mutex> lock(page_list_mutex());
    for (dwin_list* l = dwin.pages.next; l != &dwin.pages; l = l->next) {
        dwin_page* p = dwin_list_entry<dwin_page>(l);
        dwin_print("Page: id %.4d.\n", p->id);
        dwin_page_obj_info(p);
    }
}

void dwin_obj_init(dwin_obj* obj, uint16_t addr, uint8_t size, int type) {
    dwin_assert(obj != CC_NULL);
    // Call this before adding the object to a page; on a listed object it would cut its links
    // while its neighbours still point to it.
    dwin_list_init(&obj->list);
    obj->type = type;
    obj->value_addr = addr;
    obj->size = size;
    obj->active = 1;
}

int dwin_obj_set_active(dwin_obj* obj, uint8_t active) {
    dwin_assert(obj != CC_NULL);
    obj->active = active;
    return RET_EOK;
}

int dwin_run(uint16_t id) {
    // Ids outside these ranges, such as 61 or 79, leave the flag as the last module set it.
    if (id >= 50 && id <= 54)
        g_public_page_from_flag.store(0);
    else if (id == 60 || id == 62 || id == 63)
        g_public_page_from_flag.store(2);
    else if ((id >= 73 && id <= 78) || id == 80 || id == 81)
        g_public_page_from_flag.store(5);
    const int result = dwin_page_jump_id(id);
    // The id is recorded and reported whatever the jump returned; only the result tells of a
    // failure.
    dwin_page_id.store(id);
    dwin_report_page(id);
    // The exchange stores the new id and yields the one before it in a single step. On the first
    // run that is 0xFFFF, whose low byte gives the 0xFF meaning no earlier page.
    g_public_last_page.store(static_cast<uint8_t>(run_last_id.exchange(id) & 0xFF));
    return result;
}
