/*
 * Keeps a registry of parsers, which tie a widget kind to an event function, and hands a received
 * frame to the objects whose value_addr matches its address. dwin_parse_add fills dwin.parsers at
 * initialisation; dwin_parse_exe then refreshes the current page, takes the address from the frame
 * and lets run_events walk the global objects and afterwards those of the page. The lists hang in
 * the shared dwin record, and parse_page_id carries the last known page from one frame to the
 * next.
 */
#include "utilities/dwin/basic/dwin_parse.h"

#include "utilities/dwin/basic/dwin_adapt.h"
#include "utilities/dwin/basic/dwin_frame.h"
#include "utilities/dwin/basic/dwin_page.h"
#include "utilities/dwin/basic/dwin_system.h"

namespace {
// The page id last read from the display.
uint16_t parse_page_id = 0;

// The first registered parser of a widget kind with an event, or none.
dwin_parser* parser_of(int type) {
    // The list is circular with dwin.parsers as its head, so arriving back at the head ends the
    // walk. The first match wins: a later parser of the same kind is not reached.
    for (dwin_list* l = dwin.parsers.next; l != &dwin.parsers; l = l->next) {
        dwin_parser* p = dwin_list_entry<dwin_parser>(l);
        if (p->type == type && p->event != nullptr) return p;
    }
    return nullptr;
}

dwin_parse_event event_of(int type) {
    const dwin_parser* p = parser_of(type);
    return p != nullptr ? p->event : nullptr;
}

// Runs the events of the active objects of `objs` that own addr; whether any matched.
bool run_events(dwin_list* objs, uint16_t addr, uint8_t* frame, uint16_t len) {
    bool matched = false;
    for (dwin_list* l = objs->next; l != objs;) {
        dwin_list* next = l->next;  // an event may move its own object
        dwin_obj* obj = dwin_list_entry<dwin_obj>(l);
        if (obj->value_addr == addr && obj->active == 1) {
            // Set before the event is looked up, so an object whose kind has no event still counts
            // as found and the frame is not reported.
            matched = true;
            if (dwin_parse_event ev = event_of(obj->type)) ev(obj, frame, len);
        }
        l = next;
    }
    return matched;
}
}  // namespace

dwin_parser* dwin_parse_create(int type, dwin_parse_event event) {
    dwin_assert(type < DWIN_WIDGET_TYPE_MAX);
    dwin_parser* p = static_cast<dwin_parser*>(dwin_malloc(sizeof(dwin_parser)));
    if (p == nullptr) {
        dwin_print("Create parse failed memory is not enough.\n");
        return nullptr;
    }
    dwin_list_init(&p->list);
    p->type = type;
    p->event = event;
    return p;
}

int dwin_parse_delect(dwin_parser* parser) {
    dwin_assert(parser != CC_NULL);
    // Frees the record without unlinking it, so a registered parser has to go through
    // dwin_parse_unregister first.
    dwin_free(parser);
    return RET_EOK;
}

int dwin_parse_register(dwin_parser* parser) {
    dwin_assert(parser != CC_NULL);
    if (parser == nullptr) return RET_ERROR;
    dwin_list_append(&dwin.parsers, &parser->list);
    ++dwin.parser_count;
    return RET_EOK;
}

int dwin_parse_unregister(dwin_parser* parser) {
    dwin_assert(parser != CC_NULL);
    if (dwin_list_empty(&dwin.parsers)) return RET_ERROR;
    dwin_list_remove(&parser->list);
    --dwin.parser_count;
    return RET_EOK;
}

int dwin_parse_add(int type, dwin_parse_event event) {
    // Each widget kind registers one parser: a second one would run its events twice.
    const dwin_parser* parse = parser_of(type);
    dwin_assert(parse == CC_NULL);
    dwin_parser* p = dwin_parse_create(type, event);
    return p != nullptr ? dwin_parse_register(p) : RET_ERROR;
}

void dwin_parse_register_info() {
    for (dwin_list* l = dwin.parsers.next; l != &dwin.parsers; l = l->next) {
        dwin_parser* p = dwin_list_entry<dwin_parser>(l);
        dwin_print("Parse: type %s, event 0x%.8x.\n", p->type >= 0 && p->type < DWIN_WIDGET_TYPE_MAX ? widgets_info[p->type] : "?",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(p->event)));
    }
}

void dwin_parse_exe(uint8_t* frame, uint16_t len) {
    if (!dwin.initialised || frame == nullptr || len < 6) return;
    uint16_t id = 0;
    // A failed read leaves parse_page_id alone, so the frame is dispatched to the page last seen.
    if (dwin_system_page(&id) == RET_EOK) parse_page_id = id;
    dwin.current_page.store(dwin_page_get_from_id(parse_page_id));
    const uint16_t addr = dwin_frame_addr(frame);
    bool matched = run_events(&dwin.global_objs, addr, frame, len);
    // run_events must stay to the left of ||: the other way round, a match among the global
    // objects would skip the page's objects.
    if (dwin_page* page = dwin.current_page.load()) matched = run_events(&page->obj_list, addr, frame, len) || matched;
    if (!matched && addr < 0xF000) dwin_print("The data frame no find widget parse 0x%X.\n", addr);
}

int dwin_parse_send() { return RET_EOK; }
int dwin_parse_init() { return RET_EOK; }
int dwin_watch_init() { return RET_EOK; }
void dwin_parse_run() {}
