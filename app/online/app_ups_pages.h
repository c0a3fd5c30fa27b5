// The online pages of the online instruments (device models 5 Zephon, 4 KWI, 11 KWO): the template
// list (73) and the edit pages of the three discharge modes (74 resistance, 75 power, 76 current), the
// Zephon main pages (77 discharge, 78 charge) and the KWI/KWO main pages (80 discharge, 81 charge), with
// the one key dispatcher of all of them and the handlers of the main pages' records (0xF500-0xF800).
// Everything here runs on the display thread.
#pragma once
#include <cstdint>

#include "utilities/dwin/DwinDisplay.h"

// The module's set-up, once at display start: the eight stored templates, the widgets of pages 73-81,
// the record handlers and, for an online device model, the parameter sync of the chosen template. 0.
int zephon_func();

// The widgets of the main pages (77, 78, 80, 81), their keys calling `on_key`, once.
void ups_main_widgets_create(dwin_button_cb on_key);
// The main pages' marks of the device type (4 KWI, 11 KWO).
void ups_main_show_model(int type);
// Shows the discharge mode of the chosen stored template on page 77.
void ups_main_display_init();
// Fills page 73 from the edit copy of template `index` (0-7).
void ups_template_overview_display(uint8_t index);
// Fills the edit page of the template's discharge mode (74-76) from the chosen edit copy.
void ups_mode_set_display();

// The save key of the edit pages: checks the chosen edit copy and stores it as its row. A refused copy
// is replaced by the stored copy (its edit page shown again); a stored copy reaches a running discharge
// at once when that test runs this template. true when stored.
bool ups_template_save();

// The keys of pages 73-78, 80 and 81 (Zephon pages 64-91, KWI/KWO pages 96-123).
void key_ups_mode_callback(unsigned int key);
// Page 73: the template choice (position 0x20-0x27).
void num_input_ups_set_callback(unsigned int addr, unsigned int value);
// Pages 74-76: one field of the chosen edit copy (position 0x20 + the field's index on the page).
void num_input_ups_mode_callback(unsigned int addr, unsigned int value);
// Pages 74-76: the duration as "hours;minutes", and the template name.
void gbk_input_ups_time_callback(unsigned int addr, char* text, unsigned char len);
void gbk_input_ups_name_callback(unsigned int addr, char* text, unsigned char len);

// The record handlers of pages 77, 78, 80 and 81.
void iface_ups_dsg_main_callback(unsigned char* frame, unsigned short len);
void iface_ups_chg_main_callback(unsigned char* frame, unsigned short len);
void iface_kwi_dsg_main_callback(unsigned char* frame, unsigned short len);
void iface_kwi_chg_main_callback(unsigned char* frame, unsigned short len);

// Shows the state label (what the run key does next) on pages 77 and 80.
void ups_main_state_show(const char* utf8);
// Sets the reason lamps of page 77 / 78 from their table of values.
void ups_main_lamps_show(const uint8_t* dsg_lamps, const uint8_t* chg_lamps);
// The reason lamps 0-6 of page 77 dark.
void ups_main_lamps_dark();
// The reason lamps of the online discharge (page 77) and charge (page 78) main pages, lit by the stop
// notices.
extern uint8_t ups_dsg_lamps[8];
extern uint8_t ups_chg_lamps[9];
