// The charge pages: the template list (page 60), the template edit page (62), the main page (63) and
// their module set-up, built on the shared test-page parts (app_test_pages.h). One key handler serves
// the keys of the three pages.
#pragma once
#include <cstdint>

#include "app/charge/app_chg_temp.h"
#include "app/test_pages/app_test_pages.h"

// The module's set-up at display start: the eight templates loaded, every widget of pages 60-63 made,
// and on a charge instrument the selected template's start parameters sent to the work mode.
int charger_func();

// Page 60's overview of template `index` (from its edit copy).
void chg_template_overview_display(uint8_t index);
// Fills page 62 from template `t`.
void chg_mode_set_display(const chg_set_mode* t);

void key_chg_mode_callback(unsigned int key);
void num_input_chg_set_callback(unsigned int address, unsigned int value);
void num_input_chg_mode_callback(unsigned int address, unsigned int value);
void gbk_input_chg_time_callback(unsigned int address, char* text, unsigned char len);
void iface_chg_main_callback(unsigned char* frame, unsigned short len);

// The main page's run-key text / its lamps as the command results and stop notices left them; the
// lamps dark.
void chg_main_show_state(const char* utf8);
void chg_main_show_lamps();
void chg_main_lamps_dark();
// The main page's seven stop-condition lamps, lit by the stop notices.
extern uint8_t icon_chg_main_ctl[7];

// 1 from a save on page 62 until the operator leaves it.
extern uint8_t chg_set_saved_flag;
extern test_main_page chg_main_page;
extern const test_template_kind chg_template_kind;
extern const test_field chg_fields[];
extern const size_t chg_field_count;
