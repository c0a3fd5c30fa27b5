// The discharge pages: the template list (page 50), the template edit pages of the three discharge
// modes (53 current, 51 resistance, 52 power), the main page (54) and their module set-up, built on the
// shared test-page parts (app_test_pages.h).
#pragma once
#include <cstdint>

#include "app/discharge/app_dsg_temp.h"
#include "app/test_pages/app_test_pages.h"

// The module's set-up at display start: the eight templates loaded, every widget of pages 50-54 made,
// and on a discharge instrument the selected template's start parameters sent to the work mode.
int discharger_func();

// Page 50's overview of template `index` (from its edit copy).
void dsg_main_display(uint8_t index);
// Fills the edit page of discharge mode `mode` from template `t`.
void dsg_mode_set_display(e_dsg_mode mode, const dsg_set_mode* t);
// The mode name of the stored selected template on the main page.
void dsg_main_display_init();

// The pages' callbacks.
void key_dsg_mode_callback(unsigned int key);
void num_input_dsg_set_callback(unsigned int address, unsigned int value);
void key_dsg_set_callback(unsigned int key);
void num_input_dsg_mode_cur_callback(unsigned int address, unsigned int value);
void gbk_input_dsg_time_callback(unsigned int address, char* text, unsigned char len);
void key_dsg_main_callback(unsigned int key);
void iface_dsg_main_callback(unsigned char* frame, unsigned short len);

// The main page's run-key text / its lamps as the command results and stop notices left them; the
// lamps dark.
void dsg_main_show_state(const char* utf8);
void dsg_main_show_lamps();
void dsg_main_lamps_dark();
// The main page's seven stop-condition lamps, lit by the stop notices.
extern uint8_t icon_dsg_main_ctl[7];

// The page state (for the tests): 1 while an edit page was opened from page 50, 1 after a save there.
extern uint8_t dsg_mode_set_page_flag;
extern uint8_t dsg_set_saved_flag;
// The main page's record handler and its state.
extern test_main_page dsg_main_page;
// The template kind of the discharge edit pages and their field tables by mode (0 current, 1, 2).
extern const test_template_kind dsg_template_kind;
const test_field* dsg_mode_fields(uint16_t mode, size_t* count);
