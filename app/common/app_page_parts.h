// Parts that the display pages share, each configured by the pages' own tables: a list shown a page
// of rows at a time, the table of a page's keys, the table of a page's number inputs with their
// ranges, text tables indexed by stored or received values, the refusal of actions that would disturb
// a running test, and GBK rows of a fixed width.
// Everything here runs on the display thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "utilities/dwin/DwinDisplay.h"

// --- widget writes -----------------------------------------------------------------------------------

// Each does nothing for a widget that was not made. Numbers take the low 16 bits.
void page_set_num(dwin_num* num, uint32_t value);
void page_set_icon(dwin_icon* icon, uint16_t index);
void page_set_input(dwin_num_input* input, unsigned value);
void page_show_gbk(dwin_gbk* text, const std::string& gbk);
void page_show_utf8(dwin_gbk* text, const char* utf8);

// --- a paged list ---------------------------------------------------------------------------------

// Pages needed for `total` rows shown `per_page` at a time (0 for an empty list).
uint32_t page_list_count(uint32_t total, uint32_t per_page);

// The page shown (1-based) and the number of pages.
struct page_list {
    uint32_t now = 1;
    uint32_t all = 1;
};
// One page back or forward. With `wrap` the list turns round at its ends (0 becomes the last page,
// one past the last becomes 1); without it the page stays at the first or the last.
void page_list_prev(page_list& list, bool wrap);
void page_list_next(page_list& list, bool wrap);
// Offset of the first row of the page shown (0 for page 0).
uint32_t page_list_offset(const page_list& list, uint32_t per_page);

// --- the keys of a page -----------------------------------------------------------------------------

// A key code and what it does (the action gets the code).
struct page_key {
    unsigned code;
    void (*action)(unsigned code);
};
// Runs the action of `code`; false when the table has none.
bool page_key_run(const page_key* keys, size_t count, unsigned code);
template <size_t N>
bool page_key_run(const page_key (&keys)[N], unsigned code) {
    return page_key_run(keys, N, code);
}

// --- the number inputs of a page --------------------------------------------------------------------

// Inputs at the positions first..last (the low byte of their display addresses) take values up to
// `max`; `take` gets the position and the value. A value above max is refused: logged at warning level
// with `refused` (a format of the value and the position), or ignored without a line when it is null.
struct page_input {
    uint8_t first;
    uint8_t last;
    uint32_t max;
    void (*take)(uint8_t position, uint32_t value);
    const char* refused;
};
enum page_input_result { PAGE_INPUT_TAKEN = 0, PAGE_INPUT_NO_POSITION = 1, PAGE_INPUT_OUT_OF_RANGE = 2 };
// Hands an input to its row. A position that no row holds is refused with a warning naming `page`.
page_input_result page_input_run(const page_input* rows, size_t count, const char* page, uint8_t position,
                                 uint32_t value);
template <size_t N>
page_input_result page_input_run(const page_input (&rows)[N], const char* page, uint8_t position, uint32_t value) {
    return page_input_run(rows, N, page, position, value);
}

// --- the field rules of the stored records ---

struct temp_field_rule;
// Whether a value entered for a field keeps to the field's rule (its range, or the hour rates); a value
// that does not is refused with a pop-up naming the range.
bool page_rule_takes(const temp_field_rule& rule, uint32_t value);
// The rule of field `name` in a table of rules; null when the table has none (any value is taken).
const temp_field_rule* page_rule_named(const temp_field_rule* rules, size_t count, const char* name);

// --- text tables -------------------------------------------------------------------------------------

// The text shown for an index that no table row has.
extern const char* const kPageNoText;  // "----"
// Row `index` of a table of `count` texts; kPageNoText for an index outside it.
const char* page_text_row(const char* const* rows, size_t count, long long index);
template <size_t N>
const char* page_text_row(const char* const (&rows)[N], long long index) {
    return page_text_row(rows, N, index);
}
// A UTF-8 text as GBK, cut on a character boundary to `width` bytes and padded with blanks to it.
std::string page_gbk_row(const char* utf8, size_t width);

// --- actions that disturb a test ------------------------------------------------------------------

// True while a test runs (also paused or between the phases of a cycle): the action is refused with
// the pop-up "测试运行中，不能<what>".
bool page_refused_while_testing(const char* what);
// Whether a test runs now.
bool page_test_running();

// How lately a module was heard, as the host records it: 0 within limit_s, 1 longer ago, 5 never.
int page_module_comm_status(uint32_t data_id, uint32_t limit_s);

// --- page switches -----------------------------------------------------------------------------------

// Switches the display to a page.
void page_jump(uint16_t id);
// Goes to the main work page of the configured device model (0: page 54 after its preparation, 2: 63,
// 1: 70 after its preparation, 5: 77, 4 and 11: 80); false (after the error line "Unknwon Device:%d")
// for a model without one. `from` names the caller in the log.
bool page_jump_model_main(const char* from);
