// What every page shares of the display: every page by its id, made at start-up, and the device model
// the pages are configured for.
#pragma once
#include <atomic>

#include "utilities/dwin/DwinDisplay.h"

constexpr int DWIN_PAGE_COUNT = 255;
// Every page by its id, created at start-up (dwin_app_main).
extern dwin_page* page[DWIN_PAGE_COUNT];

// Device model configured for the display pages (the back-end device type).
// Set once by the back-end page set-up on the display thread, read by the frame thread's page refresh.
extern std::atomic<int> device_model;

// The online (UPS) models, 4, 5 and 11; the pages also name the module that opened them by its model.
bool model_is_online(int model);
