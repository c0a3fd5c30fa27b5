// What the shared and settings pages call of the page modules of the tests and the records (the
// template and main pages of each test kind, the curve pages). Each of those modules sets its entries
// in its set-up function; an entry that no module has set does nothing, so the shared pages work
// whichever modules are built.
#pragma once
#include <cstdint>

struct page_links {
    // Prepares the discharge main page (page 54) / the cycle main page (page 70) before it is shown.
    void (*dsg_main_display_init)();
    void (*cycle_main_display)();
    // Clears the curves of the real-time curve page (page 6).
    void (*manage_curve_clear)();
    // Fills the discharge template edit page of a mode (0 current, 1 resistance, 2 power) from the
    // edit copy of the chosen template / the charge template edit page (page 62).
    void (*dsg_mode_set_display)(uint8_t mode);
    void (*chg_mode_set_display)();
    // Online templates: stores the battery type (0-5) into the edit copy of the chosen template, fills
    // the online edit pages and returns its discharge mode (0-2; another value keeps page 77).
    int (*ups_battery_type_chosen)(uint16_t type);
    // Cells per battery group of the chosen stored online template.
    uint16_t (*ups_cells_per_group)();
};
extern page_links app_page_links;

// The calls of the shared pages (the modules own the functions of the names without "page_link_");
// each does nothing while its entry is not set.
void page_link_dsg_main_display_init();
void page_link_cycle_main_display();
void page_link_manage_curve_clear();
