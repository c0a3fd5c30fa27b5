// A station run by krv-host with the simulated instrument and display, driven from the display as an
// operator would: keys and inputs through "krv-host display", the pages, texts, numbers and the
// message window read back, the work-data block and the controller's output beside them.
#pragma once
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/Station.h"

struct PagesSim {
    int device_model = 0;  // the back-end device type
    double capacity_ah = 1.0;
    double initial_soc = 1.0;
    std::string station = "station";  // the example station under platform/ whose modules and battery it runs
};

class PagesStation : public Station {
public:
    explicit PagesStation(const PagesSim& sim = PagesSim());

    // SQL on the history database before the host starts (templates, settings).
    void history_sql(const std::string& sql);
    // Starts krv-host and waits for the main page and for every module to have reported.
    void start();

    int page() const { return display_page(); }
    // A key or number touched at vp; `key_to` waits for the page it leads to.
    void key(unsigned vp, long long value) const;
    void key_to(unsigned vp, long long value, int page_after) const;
    // A text entered at vp.
    void input(unsigned vp, const std::string& utf8) const;
    std::vector<unsigned> read(unsigned vp, int n) const { return display_words(std::to_string(vp), n); }
    unsigned word(unsigned vp) const;
    std::string text(unsigned vp) const { return display_text(std::to_string(vp), 8); }
    // Waits until the window / a text shows `expected`; false (with what it showed) after 8 s.
    ::testing::AssertionResult window_shows(const std::string& expected) const;
    ::testing::AssertionResult text_shows(unsigned vp, const std::string& expected) const;
    ::testing::AssertionResult state_becomes(unsigned state, int timeout_ms = 15000) const;

    uint32_t device_state() const { return block_u32(5376); }
    // The controller's output so far.
    std::string log() const;
    // The actions the work mode ran for a data id, in order ("控制命令正在运行" lines).
    std::vector<int> actions_run(int data_id) const;
    // The set current (A) the simulated power module `data_id` holds now; -1 when it cannot be asked.
    double module_set_current(unsigned data_id) const;
    // The cell layouts (command 68) sent to the cell monitor so far.
    size_t monitor_layouts() const;
    // A value of the history database ("<none>" without a row).
    std::string history_value(const std::string& sql) const;

private:
    std::vector<std::string> modules_;
};
