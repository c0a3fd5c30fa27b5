// The HMI core: creates the display pages and initialises the page modules on the display thread.
#pragma once
#include <atomic>
#include <cstdint>

void dwin_app_main();
// Hands a record of interface 0xF200 (from its first word) to the page module of its command family:
// command results of the discharge and charge families, automatic-stop notices by their dialog kind.
void iface_process_dispatch(const uint8_t* data, uint16_t length);

// Device model configured for the display pages (the back-end device type).
extern int device_model;
// Set while a network request of the settings pages is queued or running.
extern std::atomic<bool> g_process_thread_busy_flag;
