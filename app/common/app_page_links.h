// What the shared and settings pages and the command entry points call of the page modules of the
// tests and the records (the template and main pages of each test kind, the curve pages). Each of
// those modules sets its entries in its set-up function; an entry that no module has set does nothing,
// so the shared pages and the entry points work whichever modules are built.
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
    // Fills the online template edit pages (74-76) from the edit copy of the chosen template.
    void (*ups_mode_set_display)();
    // Prepares the discharge (54), charge (63) and online (77) main page for a start: the mode name of
    // the chosen template where the page shows one, and the stop-condition lamps dark.
    void (*dsg_main_prepare)();
    void (*chg_main_prepare)();
    void (*ups_main_prepare)();
};
extern page_links app_page_links;

// The calls of the shared pages (the modules own the functions of the names without "page_link_");
// each does nothing while its entry is not set.
void page_link_dsg_main_display_init();
void page_link_cycle_main_display();
void page_link_manage_curve_clear();
