/*
 * Defines the shared page table, null at first, and the model.
 */
#include "app/common/app_display.h"

std::atomic<int> device_model{0};
dwin_page* page[DWIN_PAGE_COUNT] = {};

bool model_is_online(int model) { return model == 4 || model == 5 || model == 11; }
