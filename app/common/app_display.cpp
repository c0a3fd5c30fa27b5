#include "app/common/app_display.h"

std::atomic<int> device_model{0};
dwin_page* page[DWIN_PAGE_COUNT] = {};
