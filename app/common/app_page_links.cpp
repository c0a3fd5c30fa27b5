/*
 * Forwards calls from shared code through a table of function pointers that starts out null, so a
 * call made before a module registers simply returns.
 */
#include "app/common/app_page_links.h"

page_links app_page_links = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

void page_link_dsg_main_display_init() {
    if (app_page_links.dsg_main_display_init != nullptr) app_page_links.dsg_main_display_init();
}

void page_link_cycle_main_display() {
    if (app_page_links.cycle_main_display != nullptr) app_page_links.cycle_main_display();
}

void page_link_manage_curve_clear() {
    if (app_page_links.manage_curve_clear != nullptr) app_page_links.manage_curve_clear();
}
