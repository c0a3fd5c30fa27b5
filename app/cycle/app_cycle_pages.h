// The cycle pages of the cycle instrument (device model 1): the cycle main page (70) with the cycle
// order, the phase lamps, the round counters and the communication lamp, whose keys start and exit a
// cycle and lead to the discharge and charge pages; the cycle settings page (71) with the rest between
// the phases and the number of rounds; and the cycle record (0xF400), which follows a running cycle
// from the discharge main page to the charge main page and back as its phases change. Everything here
// runs on the display thread.
#pragma once
#include <cstdint>

#include "utilities/dwin/DwinDisplay.h"

// The phase lamps of page 70 (the charge lamp also goes dark when a charge is exited).
extern dwin_icon* icon_cycle_main_dsg_set;
extern dwin_icon* icon_cycle_main_chg_set;
extern dwin_icon* icon_cycle_main_cycle_set;

// The module's set-up, once at display start: the widgets of pages 70 and 71, the stored cycle
// settings, the cycle record's handler on every page and, for device model 1, the parameter sync of
// the chosen templates with the work mode and the cell monitor's set-up. 0.
int cycle_func();
// Reads the stored cycle settings and shows the stored order on page 70 (before page 70 is shown).
void cycle_main_display();

// Page 70: 0 exit the cycle, 1 discharge pages, 2 charge pages, 3 cycle settings, 4 start, 5 home.
void key_cycle_main_callback(unsigned int key);
// Page 70: the cycle order (0-2 for orders 1-3), stored at once.
void num_input_main_work_mode_callback(unsigned int addr, unsigned int value);
// Page 71: position 0 the rest in minutes, 1 the rounds (kept until the save key).
void num_input_cycle_set_val_callback(unsigned int addr, unsigned int value);
// Page 71: 0 back, 1 save.
void key_cycle_set_callback(unsigned int key);
// The cycle record: cycle state, rounds in total, current round, communication toggle.
void iface_cycle_main_callback(unsigned char* frame, unsigned short len);

// The last cycle state the record showed (0 idle, 1 and 3 discharging, 2 and 4 charging, 5 resting).
uint8_t cycle_page_state();
