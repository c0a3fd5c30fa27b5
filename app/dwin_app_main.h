// The HMI core: builds the operator interface on the display thread before the frame loop starts.
#pragma once
#include <atomic>
#include <cstdint>

#include "app/common/app_display.h"
#include "utilities/dwin/DwinDisplay.h"

// The main page's key.
extern dwin_button* key_main;

// The start-up, once per process on the display thread: the page table, the main page's key, the page
// modules' set-ups in their order, the closed message window, the storage warning, the main page, and
// the stored beep state with the start beep. The result of showing the main page (0 shown).
int dwin_app_main();
// The main page's key: 1 the device model's own pages, 2 data management, 3 the settings, 4 the cells.
void key_main_callback(unsigned int key);
// Measures the use of "/opt" and warns above 90 %.
void get_rom_usage();
// The warning for a measured use in percent; true when it popped up.
bool rom_usage_warn(double used);
