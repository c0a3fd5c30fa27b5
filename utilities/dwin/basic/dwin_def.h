// Types of the display library: result codes, the intrusive circular lists that hold pages, objects
// and parsers, the object header every widget begins with, the page record and the one global record.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "utilities/dwin/basic/dwin_rtc.h"

#define CC_NULL nullptr

// Results of the library's operations.
enum {
    RET_EOK = 0,
    RET_ERROR = 1,
    RET_FAIL = 2,
    RET_INITED = 7,
};

// Messages of the library go to standard output behind a green "dwin" tag.
#define DWIN_TAG "[\33[32mdwin\33[0m] "
#define DWIN_FAILED "\33[32mfailed\33[0m"
#define dwin_print(...) (std::fputs(DWIN_TAG, stdout), std::printf(__VA_ARGS__), std::fflush(stdout))

// A failed precondition prints its text and the place and carries on.
#define dwin_assert(cond)                                                                                       \
    do {                                                                                                        \
        if (!(cond)) std::printf("Assertion failed: %s, file: %s, line: %d\n", #cond, __FILE__, __LINE__);     \
    } while (0)

// A link of a circular doubly linked list; it is the first field of every listed record, and the
// owner's list head is a link of its own.
struct dwin_list {
    dwin_list* next;
    dwin_list* prev;
};

inline void dwin_list_init(dwin_list* l) { l->next = l->prev = l; }
inline bool dwin_list_empty(const dwin_list* head) { return head->next == head; }
// Appends before the head, so that a list runs in order of insertion.
inline void dwin_list_append(dwin_list* head, dwin_list* l) {
    l->prev = head->prev;
    l->next = head;
    head->prev->next = l;
    head->prev = l;
}
inline void dwin_list_remove(dwin_list* l) {
    l->prev->next = l->next;
    l->next->prev = l->prev;
    dwin_list_init(l);
}

// Widget kinds.
enum dwin_widget_type {
    DWIN_WIDGET_TYPE_BUTTON = 0,
    DWIN_WIDGET_TYPE_NUMBER = 1,
    DWIN_WIDGET_TYPE_NUM_INPUT = 2,
    DWIN_WIDGET_TYPE_GBK = 3,
    DWIN_WIDGET_TYPE_GBK_INPUT = 4,
    DWIN_WIDGET_TYPE_SCALE = 5,
    DWIN_WIDGET_TYPE_ICON = 6,
    DWIN_WIDGET_TYPE_QRCODE = 7,
    DWIN_WIDGET_TYPE_INTERFACE = 8,
    DWIN_WIDGET_TYPE_CURVE = 9,
    DWIN_WIDGET_TYPE_MAX = 10,
};
extern const char* const widgets_info[DWIN_WIDGET_TYPE_MAX];

// Size of a widget whose variable has no fixed length.
constexpr uint8_t DWIN_OBJ_SIZE_VARIABLE = 255;

// The header of every widget.
struct dwin_obj {
    dwin_list list;
    int type;
    uint16_t value_addr;
    uint8_t size;
    uint8_t active;  // only an object whose flag is exactly 1 receives events
};

struct dwin_page {
    dwin_list list;
    dwin_list obj_list;
    uint16_t id;
};

// The page handle of objects that belong to every page.
#define DWIN_ALL_PAGE (reinterpret_cast<dwin_page*>(~static_cast<uintptr_t>(0)))

// The event of a widget kind: the object, the received frame and its length.
typedef void (*dwin_parse_event)(dwin_obj* obj, uint8_t* frame, uint16_t len);

struct dwin_parser {
    dwin_list list;
    int type;
    dwin_parse_event event;
};

// The library's one global record.
struct dwin_record {
    // Set once the lists below are set up; read by every thread that looks a page up.
    std::atomic<uint8_t> initialised;
    dwin_list pages;
    std::atomic<dwin_page*> current_page;
    dwin_list global_objs;
    dwin_list parsers;
    uint32_t parser_count;
};
extern dwin_record dwin;


// The record that begins at a list link (the link is the record's first field).
template <typename T>
T* dwin_list_entry(dwin_list* l) {
    return reinterpret_cast<T*>(l);
}
