// The HMI core: builds the operator interface on the display thread before the frame loop starts,
// and hands the records of interface 0xF200 to the page modules.
#pragma once
#include <atomic>
#include <cstdint>

#include "utilities/dwin/DwinDisplay.h"

constexpr int DWIN_PAGE_COUNT = 255;
// Every page by its id, created at start-up, and the main page's key.
extern dwin_page* page[DWIN_PAGE_COUNT];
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
// Hands a record of interface 0xF200 (from its first word) to the page module of its command family:
// command results of the discharge and charge families, automatic-stop notices by their dialog kind.
void iface_process_dispatch(const uint8_t* data, uint16_t length);

// Device model configured for the display pages (the back-end device type).
// Set once by the back-end page set-up on the display thread, read by the frame thread's page refresh.
extern std::atomic<int> device_model;
// Set while a network request of the settings pages is queued or running (until its reply, or a
// time-out).
extern std::atomic<bool> g_process_thread_busy_flag;
