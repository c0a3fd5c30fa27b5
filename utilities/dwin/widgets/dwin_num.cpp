/*
 * Shows and reads back integers held as one, two or four display words. The number type given at
 * creation fixes the size of the variable; every typed setter and getter then goes through
 * set_words or get_words, which split a 64-bit value into words and join them again. The getters
 * ask the display each time, as the widget keeps its type but no copy of the value.
 */
#include "utilities/dwin/widgets/dwin_num.h"

#include "utilities/dwin/basic/dwin_page.h"
#include "utilities/dwin/basic/dwin_trans.h"
#include "utilities/dwin/widgets/dwin_widget.h"

namespace {
// Returns 0 for a value outside the enumeration, which create takes as a refusal.
uint8_t words_of(dwin_num_type type) {
    switch (type) {
    case DWIN_NUM_TYPE_S16:
    case DWIN_NUM_TYPE_U16: return 1;
    case DWIN_NUM_TYPE_S32:
    case DWIN_NUM_TYPE_U32: return 2;
    case DWIN_NUM_TYPE_U64: return 4;
    }
    return 0;
}

dwin_num* create(dwin_page* page, uint16_t addr, dwin_num_type type) {
    const uint8_t size = words_of(type);
    // Refused before anything is allocated, so there is nothing to release on this path.
    if (size == 0) {
        dwin_print("Create number failed type parameter error.\n");
        return nullptr;
    }
    dwin_num* n = dwin_widget_create<dwin_num>(page, addr, size, DWIN_WIDGET_TYPE_NUMBER,
                                               "Create number failed memory is not enough.");
    // Kept for the asserts in set_words and get_words, which compare it with the type of the
    // accessor called.
    if (n != nullptr) n->type = type;
    return n;
}

// The value as `words` words, the highest first.
int set_words(dwin_num* num, dwin_num_type a, unsigned long long value) {
    dwin_assert(num != CC_NULL);
    if (num == nullptr) return RET_EOK;
    // The accessor must match the type chosen at creation: the word count below comes from a, not
    // from num->type.
    dwin_assert(num->type == a);
    const uint8_t n = words_of(a);
    uint16_t w[4];
    // For 0x12345678 as U32, n is 2: the shift by 16 gives 0x1234 for w[0], and the shift by 0
    // gives 0x5678 for w[1].
    for (uint8_t i = 0; i < n; ++i) w[i] = static_cast<uint16_t>(value >> (16 * (n - 1 - i)));
    dwin_var_write(num->obj.value_addr, w, n);
    return RET_EOK;
}

unsigned long long get_words(dwin_num* num, dwin_num_type a) {
    dwin_assert(num != CC_NULL);
    if (num == nullptr) return 0;
    dwin_assert(num->type == a);
    const uint8_t n = words_of(a);
    uint16_t w[4] = {0, 0, 0, 0};
    // A failed read looks the same to the caller as a stored 0.
    if (dwin_var_read_words(num->obj.value_addr, w, n) != RET_EOK) return 0;
    unsigned long long v = 0;
    // The reverse of set_words: 0x1234 then 0x5678 becomes 0x12345678.
    for (uint8_t i = 0; i < n; ++i) v = v << 16 | w[i];
    return v;
}
}  // namespace

dwin_num* dwin_num_create(dwin_page* page, uint16_t addr, dwin_num_type type) { return create(page, addr, type); }

dwin_num* dwin_number_create(dwin_page* page, uint16_t addr, dwin_num_type type) {
    dwin_num* n = create(page, addr, type);
    // The creation helper leaves the widget active, so this family has to switch it off
    // afterwards.
    if (n != nullptr) dwin_obj_set_active(&n->obj, 0);
    return n;
}

int dwin_num_delect(dwin_num* num) { return dwin_widget_delect(reinterpret_cast<dwin_obj*>(num)); }
int dwin_number_delect(dwin_num* num) { return dwin_num_delect(num); }

int dwin_num_set_value_s16(dwin_num* num, int16_t value) {
    // The cast to unsigned keeps the 16-bit pattern without sign extension: -2 is passed on as
    // 0xFFFE.
    return set_words(num, DWIN_NUM_TYPE_S16, static_cast<uint16_t>(value));
}
int dwin_num_set_value_u16(dwin_num* num, uint16_t value) {
    return set_words(num, DWIN_NUM_TYPE_U16, value);
}
int dwin_num_set_value_s32(dwin_num* num, int32_t value) {
    // As for 16 bits, -1 travels as 0xFFFFFFFF and is split into two words of 0xFFFF.
    return set_words(num, DWIN_NUM_TYPE_S32, static_cast<uint32_t>(value));
}
int dwin_num_set_value_u32(dwin_num* num, uint32_t value) {
    return set_words(num, DWIN_NUM_TYPE_U32, value);
}
int dwin_num_set_value_u64(dwin_num* num, unsigned long long value) {
    return set_words(num, DWIN_NUM_TYPE_U64, value);
}

int dwin_num_get_value_s16(dwin_num* num, int16_t* value) {
    const uint16_t v = static_cast<uint16_t>(get_words(num, DWIN_NUM_TYPE_S16));
    // Reading 0xFFFE gives -2 here. With a null value the display is still read and the result
    // dropped.
    if (value != nullptr) *value = static_cast<int16_t>(v);
    return RET_EOK;
}
int dwin_num_get_value_u16(dwin_num* num, uint16_t* value) {
    const uint16_t v = static_cast<uint16_t>(get_words(num, DWIN_NUM_TYPE_U16));
    if (value != nullptr) *value = v;
    return RET_EOK;
}
int dwin_num_get_value_s32(dwin_num* num, int32_t* value) {
    const uint32_t v = static_cast<uint32_t>(get_words(num, DWIN_NUM_TYPE_S32));
    if (value != nullptr) *value = static_cast<int32_t>(v);
    return RET_EOK;
}
int dwin_num_get_value_u32(dwin_num* num, uint32_t* value) {
    const uint32_t v = static_cast<uint32_t>(get_words(num, DWIN_NUM_TYPE_U32));
    if (value != nullptr) *value = v;
    return RET_EOK;
}
int dwin_num_get_value_u64(dwin_num* num, unsigned long long* value) {
    const unsigned long long v = get_words(num, DWIN_NUM_TYPE_U64);
    if (value != nullptr) *value = v;
    return RET_EOK;
}

void dwin_num_init() {}
