// Parts that the pages of the test kinds (discharge, charge, cycle, online) share, each configured by
// the kind's own tables: the template list page with its eight selection marks and inputs, the table
// of a template's field inputs with their checks, the time input, the save of an edited template and
// its effect on a running test, the main page's live record with its lamps, data state and run-key
// text, and the run key's table by device state. Everything here runs on the display thread unless it
// says otherwise.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/common/app_temp_rules.h"
#include "app/common/app_test_running.h"
#include "utilities/dwin/DwinDisplay.h"

constexpr int TEST_TEMPLATE_COUNT = 8;

// --- the template list page -------------------------------------------------------------------------

// The eight selection marks (icon 1 on the chosen template), the eight selection inputs (1 on the
// chosen template) and the overview numbers of the chosen template.
struct test_list_page {
    const char* name;      // the page's name in the log
    uint16_t page;         // page id
    uint16_t mark_vp;      // first selection mark
    uint16_t input_vp;     // first selection input
    uint16_t overview_vp;  // first overview number
    uint8_t overview_count;
    dwin_num_input_cb on_input;
    // made by test_list_create
    dwin_icon* marks[TEST_TEMPLATE_COUNT];
    dwin_num_input* inputs[TEST_TEMPLATE_COUNT];
    dwin_num* overview[16];
};
void test_list_create(test_list_page& list);
// Sets the selection mark of template `index` to `mark` and the seven others to 0.
void test_list_mark(test_list_page& list, uint8_t index, uint16_t mark);
// Writes 0 to every selection input but that of template `index` and shows the overview values.
void test_list_overview(test_list_page& list, uint8_t index, const uint32_t* values, size_t count);
// Both: marks template `index`, sets its input to 1 and the others to 0, and shows the overview values.
void test_list_show(test_list_page& list, uint8_t index, const uint32_t* values, size_t count);
// The template a selection input at `address` chooses (0-7), from the low byte of its address; -1
// (logged) for an input that is not one of the page's eight.
int test_list_position(const test_list_page& list, uint32_t address);

// --- the field inputs of a template edit page ------------------------------------------------------

// What an input at a position does with the value entered there.
enum test_field_check {
    FIELD_STORED = 0,      // the field takes the value (within its range rule, if it has one)
    FIELD_SHOWN = 1,       // a figure the page shows only; an input there is refused
    FIELD_VOLTAGE = 2,     // a set voltage (0.1 V), not above the group's upper voltage
    FIELD_CURRENT = 3,     // a set current, resistance or power, within the group's current limit
    FIELD_HOUR_RATE = 4,   // an hour rate: the capacity, current and end voltage are derived from it
    FIELD_BAT_TYPE = 5,    // a battery type: the type's preset cell limit comes with it
    FIELD_CELL_COUNT = 6,  // the cells that end the test: 1 to the template's cell count
    FIELD_MODE = 7,        // the discharge mode (0 current, 1 resistance, 2 power): the page follows it
};
// One input position of an edit page and the field (offset and width in the template record) it edits.
struct test_field {
    uint8_t position;
    test_field_check check;
    size_t offset;
    uint8_t width;
    bool clears_hour_rate;  // an entry here (taken or not) drops a derived hour rate
};
#define TEST_FIELD(pos, check, type, member) {pos, check, offsetof(type, member), sizeof(((type*)nullptr)->member), false}
#define TEST_FIELD_NO_RATE(pos, check, type, member) \
    {pos, check, offsetof(type, member), sizeof(((type*)nullptr)->member), true}

// A field whose value above the maximum of its range rule is refused with a log line only, no pop-up
// (`line`: a format of the entered value, at warning level); the page then shows the value entered.
struct test_quiet_refusal {
    size_t offset;  // the field in the template record
    const char* line;
};

// A template kind as its edit pages see it.
struct test_template_kind {
    const char* name;    // in the log
    size_t size;         // bytes of a template record
    // The range rules of the entries: an entered value is held to the rule of its own field only (a
    // field without a rule takes what its width holds). The whole template is judged where it is
    // saved, applied or started, so that a stored value out of range blocks no entry that mends it.
    const temp_field_rule* rules;
    size_t rule_count;
    size_t hour_rate_offset;       // where a derived hour rate is kept (SIZE_MAX: the kind has none)
    uint8_t hour_rate_width;
    // The checks of FIELD_VOLTAGE .. FIELD_CELL_COUNT and FIELD_MODE on a copy of the edit record into
    // which the value is already written: true when the copy may be kept; false with the operator's text
    // in `why` ("" for a refusal that is only logged). A check may change other fields of the copy
    // (derived values, presets).
    bool (*check)(const struct test_field& field, void* record, uint32_t value, std::string* why);
    const test_quiet_refusal* quiet;  // the fields refused with a log line only (may be null)
    size_t quiet_count;
};

// Checks the kinds' hooks share. A set voltage (0.1 V) not above the group's upper voltage (V), else
// the refusal `format` of the voltage (V, a double) and the upper voltage (an int); the cells that end
// a test, 1 to the template's cell count, else "<prefix>电芯到节数设置不能为0" /
// "<prefix>电芯到节数设置不能大于电芯数". false with the text in `why`.
bool test_voltage_within(const char* format, uint32_t value, uint16_t vol_max, std::string* why);
bool test_cell_count_within(const char* prefix, uint32_t value, uint32_t cells, std::string* why);

enum test_field_result { FIELD_TAKEN = 0, FIELD_NO_POSITION = 1, FIELD_REFUSED = 2, FIELD_REFUSED_QUIET = 3 };
// Hands the value entered at `position` to its row of `fields`: the value is held to the range rule of
// its field, written into a copy of `record`, checked by the kind's check and only then stored into
// `record`. A refusal shows its text as a pop-up and leaves `record` as it was (but for a dropped hour
// rate), except a value above the range of one of the kind's quiet fields, which is only logged
// (FIELD_REFUSED_QUIET; below its range the kind's check says why); a position that no row holds is
// refused with a log line.
test_field_result test_field_input(const test_template_kind& kind, const test_field* fields, size_t count,
                                   uint8_t position, uint32_t value, void* record);
template <size_t N>
test_field_result test_field_input(const test_template_kind& kind, const test_field (&fields)[N], uint8_t position,
                                   uint32_t value, void* record) {
    return test_field_input(kind, fields, N, position, value, record);
}
// A field's value in a record (2 or 4 bytes, little-endian) / the value written.
uint32_t test_field_get(const void* record, size_t offset, uint8_t width);
void test_field_set(void* record, size_t offset, uint8_t width, uint32_t value);
// The row of `position`; null when there is none.
const test_field* test_field_at(const test_field* fields, size_t count, uint8_t position);

// --- the time input ---------------------------------------------------------------------------------

// A test time entered as "hours;minutes": true with the minutes in `minutes` (hours 0-23, minutes
// 0-59); false after the pop-up that says why.
bool test_time_input(const char* text, uint32_t* minutes);
// "%02dH %02dM" of a time in minutes (cut to `width` - 1 characters).
std::string test_time_text(uint32_t minutes, size_t width);

// --- the texts that name a kind ---------------------------------------------------------------------

// The texts of a kind's template pages that name the kind (the online pages share the discharge ones).
struct test_kind_texts {
    const char* busy;     // the confirm while a test is underway, before the main page opens
    const char* syncing;  // the confirm's sync of template N on its way
    const char* synced;   // ... taken by the work mode
    const char* refused;  // warning: the stored row of template N that the template check refused
};
const test_kind_texts& test_texts_of(test_kind kind);

// --- saving an edited template ------------------------------------------------------------------------

// The steps of a template save that differ by kind; the save's frame is test_template_save.
struct test_save_kind {
    const char* name;
    test_kind kind;
    // true when the edit copy may be saved (the check has shown its pop-up otherwise)
    bool (*check)(uint8_t index);
    // stores the edit copy as template index + 1: 0 stored
    int (*store)(uint8_t index);
    // the edit copy becomes the stored and the display copies
    void (*commit)(uint8_t index);
    // the cell count of the edit copy (pushed to the cell monitor)
    uint16_t (*cells)(uint8_t index);
    // whether a test of the kind runs now (the save then applies to it)
    bool (*running)();
    // applies the saved template to the running test; 0 queued
    int (*apply_running)(uint8_t index);
    // what happens on a refused check (the edit copy reset and its page refilled), may be null
    void (*refused)(uint8_t index);
    // Texts of a kind that tells the operator how the saved values reach the work mode (null: none):
    // shown without the OK key once the save is stored, and with it when the save is over.
    const char* syncing;
    const char* synced;
};
// The log lines of a kind's save (formats; null texts: lines built from the kind's name).
struct test_save_texts {
    const char* refused;      // warning: the check refused template N (its result follows)
    const char* not_stored;   // error: the store's result
    const char* applying;     // info: the save applies to the running test
    const char* not_running;  // info: no test of the kind runs
};
// The save key: the progress text, the check, the store, the copies, the cell layout and, while a test
// of the kind runs on this very template, the saved values applied to it. `from_main` names a save
// whose window closes 800 ms after "保存成功" (then `back`, if any, is called). Returns true when stored.
bool test_template_save(const test_save_kind& kind, uint8_t index, bool from_main, void (*back)(),
                        const test_save_texts* texts = nullptr);
// The outcome of saved values applied to a running test (`ret` 0: taken): "设置成功", or the reason of
// the refusal in the texts of the pages the operator came from. Returns `ret`.
int test_apply_shown(int ret);

// What is applied or started is the stored row: false (after the pop-up that asks for a save first)
// while the edit copy of template `index` differs from it. Both records begin with the row's id and
// data_id words, which are not compared.
bool test_edit_is_stored(const void* edit, const void* stored, size_t size, uint8_t index);

// Where a kind keeps its templates: the edit copies, the stored rows and the whole-template check.
struct test_template_store {
    const char* what;  // the kind in the texts ("放电", "充电")
    size_t size;       // bytes of a record
    void* (*edit)(uint8_t index);
    bool (*read)(uint8_t index, void* out);  // the stored row of template index + 1
    bool (*check)(const void* record);       // the whole-template check (its pop-up says why)
    const char* refused_line = nullptr;      // warning of a refused row (template N); null: built from `what`
};
// Whether the stored row of template `index` may be applied or started: stored, the same as its edit
// copy and passing the check; false after the pop-up that says why.
bool test_stored_row_usable(const test_template_store& store, uint8_t index);

// The confirmation of a template as the current one: `pending` when its parameter sync was queued;
// its result (the work mode's answer to the sync) then shows "设置当前<what>模版:N 已同步" or the
// failure. Results of syncs nobody waits for (the set-up's) are only logged when they failed.
void test_sync_pending(test_kind kind, int index);
void test_sync_result(test_kind kind, const char* what, int result);
// The pending step of a confirm, `queued` the command queue's answer (0 queued): the template is marked
// as awaiting its answer only once its sync was queued, so a confirm refused while an earlier one waits
// for its answer leaves that one's mark (the answer reaches the display thread after the callback that
// queued, so it finds the mark). True when queued.
bool test_sync_queued(test_kind kind, int index, int queued);

// Pushes the cell layout to the cell monitor for a template of `cells` cells (nothing without one).
void test_push_cell_layout(uint16_t cells);

// Whether a page module's set-up may give the work mode its stored template (the parameter sync and
// the cell layout): only while the work mode stands by. A test a host started while the display was
// being built runs on the settings it was started with; `what` names the set-up in the log line.
bool test_setup_may_sync(const char* what);

// --- the main page --------------------------------------------------------------------------------

// The run-key text of a device state (what the key does next).
struct test_run_text {
    int state;
    const char* utf8;
};
// The live-record handler of a main page: the module-loss pop-up and the data-state text, the cell
// difference lamp while the kind's test runs without its cell check, the record's address check, the
// phase text and the run-key text (each rewritten only when it changed).
struct test_main_page {
    const char* name;     // the handler's name in the log
    uint16_t page;
    uint16_t iface;       // the record's interface
    uint16_t record_vp;   // the record's display address
    uint8_t numbers;      // live numbers at record_vp..
    uint16_t lamp_vp;
    uint8_t lamp_count;
    uint8_t* lamps;       // the lamp states (lit by the stop notices; shown by test_main_show_lamps)
    uint8_t diff_lamp;    // the lamp of the cell difference
    uint16_t run_text_vp;
    uint16_t data_text_vp;
    uint16_t phase_text_vp;      // 0: the page shows no phase
    const char* const* phases;   // phase texts by the record's last word
    size_t phase_count;
    const test_run_text* run_texts;
    size_t run_text_count;
    const char* run_text_other;  // the text of any other state
    int running_state;           // the state in which the difference lamp follows the record
    // false when the running test checks its cells itself (the lamp then keeps its state); else the
    // difference limit in whole mV; called under the start-parameter lock (app_start_parm_mutex), which
    // guards the start parameters it reads
    bool (*diff_limit)(long* millivolts);  // see test_diff_limit_from
    dwin_interface_cb on_record;
    // made by test_main_create; the page's state
    dwin_num* number[16];
    dwin_icon* lamp[16];
    dwin_gbk* run_text;
    dwin_gbk* data_text;
    dwin_gbk* phase_text;
    int last_state;
    int last_phase;
    uint16_t data_state;
    // The record word that holds the cell voltage difference (mV).
    uint8_t diff_word = 10;
    // The log lines of a record for another display address (error) and of a phase of no text
    // (warning), formats of the address / the phase; null: lines built from the handler's name.
    const char* address_error = nullptr;
    const char* phase_error = nullptr;
};
// A diff_limit from the running test's start values: false while its cell check is switched on. The
// limit in V (a float) is taken back to the whole millivolts it was made from, so that a difference at
// exactly the limit reaches it.
bool test_diff_limit_from(long check_switch, float diff_v, long* millivolts);
void test_main_create(test_main_page& main);
// The handler of the page's live record.
void test_main_record(test_main_page& main, const uint8_t* frame, uint16_t len);
// Shows the lamp states / a run-key text (the state shown next is compared with the cache as before).
void test_main_show_lamps(test_main_page& main);
void test_main_show_run_text(test_main_page& main, const char* utf8);
// The run-key text of a state from the page's table.
const char* test_main_run_text(const test_main_page& main, int state);

// The main pages' keys to the shared pages (page_key actions): the work overview (2), the cell list
// (3) and bar chart (5) from their first page, the real-time curve (6) cleared first.
void test_open_overview(unsigned key);
void test_open_cells(unsigned key);
void test_open_bars(unsigned key);
void test_open_curve(unsigned key);

// --- the run key -------------------------------------------------------------------------------------

// What the run key does in a device state, outside and inside a cycle: an operation of the kind's
// command entry (0 none: `refusal` is shown when set, else the state is logged as unexpected), with the
// lines it logs (null: lines built from the key's name).
struct test_run_row {
    int state;
    int op;
    int cycle_op;
    const char* refusal;
    const char* done = nullptr;          // the kind's operation queued
    const char* cycle_before = nullptr;  // before the cycle's operation (a format of cycle_mode_flag)
    const char* cycle_done = nullptr;    // the cycle's operation queued
    const char* cycle_none = nullptr;    // error: no cycle operation in this state
    bool unexpected = false;             // a state the key logs as unexpected
};
struct test_run_key {
    const char* name;  // in the log
    const test_run_row* rows;
    size_t count;
    int (*ctl)(int op);        // the kind's command entry with the chosen template
    int (*cycle_ctl)(int op);  // the cycle's command entry
    const char* unexpected = nullptr;     // warning: an unexpected state (a format of the state)
    bool other_states_unexpected = true;  // whether a state no row names is unexpected too
};
// Runs the row of `state`; the command entry's result (1 when nothing was queued).
int test_run_key_press(const test_run_key& key, int state, uint8_t cycle_flag);

// The cycle command entry with the selections of the pages: the chosen discharge and charge templates,
// the cycle order, rest and rounds.
int test_cycle_ctl(int op);

// Whether a test of a discharge and a charge (a cycle, an online test) is underway in device state
// `state`: a phase runs or is paused, or the test waits between them.
bool test_two_phase_underway(int state);
// A template saved while a cycle is underway in device state `state`, applied to it: a continue with
// the pages' selections while a phase runs (the new values apply to it at once, the other template's
// to its next phase) or the cycle rests (they wait for the next phase); a paused cycle takes them at
// its continue. The outcome is shown (test_apply_shown). 0 done or nothing to do.
int test_cycle_apply(int state);

// The work mode's device state (0 standby without a work mode).
int test_device_state();
