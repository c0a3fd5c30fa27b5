// The HMI core: creates the display pages and initialises the page modules on the display thread.
#pragma once
#include <atomic>

void dwin_app_main();

// Device model configured for the display pages (the back-end device type).
extern int device_model;
// Set while a network request of the settings pages is queued or running.
extern std::atomic<bool> g_process_thread_busy_flag;
