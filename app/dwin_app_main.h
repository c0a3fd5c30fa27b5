// The HMI core: builds the operator interface on the display thread before the frame loop starts,
// and hands the records of interface 0xF200 to the page modules.
#pragma once
#include <atomic>
#include <cstdint>

#include "utilities/dwin/DwinDisplay.h"

constexpr int DWIN_PAGE_COUNT = 255;
// Every page by its id, created at start-up.
extern dwin_page* page[DWIN_PAGE_COUNT];

// The start-up: the page table, the shared widgets, the closed message window, the main page, and the
// stored beep state with the start beep. The result of showing the main page (0 shown).
int dwin_app_main();
// Hands a record of interface 0xF200 (from its first word) to the page module of its command family:
// command results of the discharge and charge families, automatic-stop notices by their dialog kind.
void iface_process_dispatch(const uint8_t* data, uint16_t length);

// Device model configured for the display pages (the back-end device type).
extern int device_model;
// Set while a network request of the settings pages is queued or running.
extern std::atomic<bool> g_process_thread_busy_flag;
