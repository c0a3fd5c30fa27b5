// The pages every device model shares: the battery-type choice (page 55) of the template pages, the
// work overview (page 2), the cell list (page 3, 16 cells a page) and the cell bar chart (page 5, 24 a
// page) with their paging, the navigation keys of pages 2-6 and the alert log (page 17, 9 entries a
// page); and the message window's widgets. Everything runs on the display thread.
#pragma once
#include <cstdint>

#include "utilities/dwin/DwinDisplay.h"

// Creates the shared widgets once, on the display thread at start-up, and counts the battery types on
// offer from the back-end channel limits (after set_backend_func loaded them).
void app_public_init();

// Page 55: the battery type of the template being edited (value 1 .. the types on offer).
void key_bat_type_callback(unsigned int value);
// The work-state text of page 2 from the work overview record (0xF001).
void interface_work_state_callback(unsigned char* frame, unsigned short len);
void interface_unit_data_callback(unsigned char* frame, unsigned short len);
// The highest- and lowest-cell marker rows of page 5 from the bar record (0xF003).
void interface_unit_column_chart_callback(unsigned char* frame, unsigned short len);

// Cells of the battery the pages show: battery groups x cells per group of the chosen template of the
// module that opened the template pages.
uint16_t public_getTotalBatteryNumber();
// Cells per battery group of the chosen stored template of the kind an opening module names (0
// discharge, 2 charge, 4/5/11 online, 1 the charge template at the discharge choice); 0 without one.
uint16_t public_template_cells(uint8_t from_flag);
// Keys of pages 2-6: 0 home, 1 the model's main work page, 2-5 the overview pages, 6/7 previous/next
// page of the cell list or bar chart.
void key_public_button_callback(unsigned int key);
// Page 1 of the cell list (page 3) / the bar chart (page 5) with the page word of the controller.
void public_unit_data_page_index();
void public_columu_chart_page_index();
// Page index and page count of the cell pages (the same for pages 3 and 5).
uint8_t public_unit_page_index();

// The alert log: opened at the page last shown, redrawn from the database, paged and cleared.
void public_open_system_log();
// The page number is 32 bits wide, so that a log of more than 255 pages pages on.
void display_log_list(uint32_t page_now, uint32_t page_all);
void key_alert_show_callback(unsigned int key);
// The page of the alert log shown and the number of pages.
uint32_t public_alert_page_now();
uint32_t public_alert_page_all();

// The board's buzzer LED on or off (nothing calls it; the buzzer the system drives is BeeBuzzer).
void public_beep_ctrl(bool on);

// Number of battery types on offer (0-6), counted once by app_public_init.
extern uint8_t dev_bat_type_num;
