// Number widget: a value of 1, 2 or 4 words by its number type, written and read by the system only.
#pragma once
#include "utilities/dwin/basic/dwin_def.h"

// A fixed underlying type: a caller may hand any number in, and a type outside 0-4 is refused at
// creation (without it, such a value is no valid value of the enumeration at all).
enum dwin_num_type : int {
    DWIN_NUM_TYPE_S16 = 0,
    DWIN_NUM_TYPE_U16 = 1,
    DWIN_NUM_TYPE_S32 = 2,
    DWIN_NUM_TYPE_U32 = 3,
    DWIN_NUM_TYPE_U64 = 4,
};

struct dwin_num {
    dwin_obj obj;
    dwin_num_type type;
};

dwin_num* dwin_num_create(dwin_page* page, uint16_t addr, dwin_num_type type);
// The second family: the same widget, created inactive.
dwin_num* dwin_number_create(dwin_page* page, uint16_t addr, dwin_num_type type);
int dwin_num_delect(dwin_num* num);
int dwin_number_delect(dwin_num* num);

// Getters and setters: each checks the number type it handles and returns 0; a failed read yields 0.
int dwin_num_set_value_s16(dwin_num* num, int16_t value);
int dwin_num_set_value_u16(dwin_num* num, uint16_t value);
int dwin_num_set_value_s32(dwin_num* num, int32_t value);
int dwin_num_set_value_u32(dwin_num* num, uint32_t value);
int dwin_num_set_value_u64(dwin_num* num, unsigned long long value);
int dwin_num_get_value_s16(dwin_num* num, int16_t* value);
int dwin_num_get_value_u16(dwin_num* num, uint16_t* value);
int dwin_num_get_value_s32(dwin_num* num, int32_t* value);
int dwin_num_get_value_u32(dwin_num* num, uint32_t* value);
int dwin_num_get_value_u64(dwin_num* num, unsigned long long* value);
void dwin_num_init();
