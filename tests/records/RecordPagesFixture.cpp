/*
 * Drives the record pages from the test's own thread and prepares the records they show. A touch
 * is put in on the simulated display, awaited in the link's queue and handled by one pump, and the
 * readers settle the link before they look at words or texts. Records go in through the database
 * layer, while the counts query the history file directly with SQL, so a check does not rely on
 * the pages' own view.
 */
#include "RecordPagesFixture.h"

#include <cstring>

#include "app/records/app_manage_continue.h"
#include "app/records/app_manage_curve.h"
#include "app/records/app_manage_list.h"
#include "app/records/app_manage_records.h"
#include "app/common/app_popup.h"
#include "app/dwin_app_main.h"
#include "controller/manage_data.h"
#include "support/Process.h"
#include "support/SqliteFile.h"

// The page state lives in globals that outlast a test, so each one is put back here; otherwise
// ticks, list length or a continued id would carry over.
void RecordPages::SetUp() {
    gExportData = &exporter;
    dwin_app_main();
    chose_battery_pack = chose_dsg_or_chg = chose_data_pack = 0;
    len_max = 0;
    page_now = page_max = 1;
    m_data.clear();
    device_model = 0;
    manage_set_continue_test_id(0);
    const uint16_t all[9] = {0, 1, 2, 3, 4, 5, 0, 0, 0};
    const uint16_t batv[6] = {1, 1, 2, 3, 4, 5};
    std::memcpy(all_dsp, all, sizeof(all));
    std::memcpy(batv_dsp, batv, sizeof(batv));
    windows_popup_info_close();
}

void RecordPages::TearDown() {
    // The exporter belongs to the fixture, so the global pointer must not outlive it.
    gExportData = nullptr;
    manage_set_continue_test_id(0);
    device_model = 0;
}

SimDisplay& RecordPages::sim() {
    link.settle();
    return link.sim();
}

// The page is switched first when another one shows. A failed ASSERT leaves only this helper, and
// the calling test runs on.
void RecordPages::touch(uint16_t page_id, uint16_t vp, unsigned value) {
    if (sim().page() != page_id) gDwin->dwin_ui_run(page_id);
    ASSERT_TRUE(link.sim().key(vp, value));
    ASSERT_TRUE(wait_until(15000, [&] { return link.display().queue_length() > 0; }));
    link.pump();
}

// Both arguments count from 1: template 2 with kind 1 touches 0x6E01 and 0x6E08.
void RecordPages::open_list(int template_no, int kind) {
    touch(30, static_cast<uint16_t>(0x6E00 + template_no - 1), 1);
    touch(30, static_cast<uint16_t>(0x6E08 + kind - 1), 1);
    key(30, 3);
}

std::string RecordPages::text(uint16_t vp, unsigned words) {
    std::string t = sim().text(vp, words);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

std::string RecordPages::window_text() {
    std::string t = text(0x7DA0, 32);
    const size_t a = t.find_first_not_of(' ');
    return a == std::string::npos ? "" : t.substr(a);
}

uint16_t RecordPages::word(uint16_t vp) { return sim().read(vp, 1).at(0); }

void RecordPages::add(uint32_t work_id, uint8_t data_type, uint8_t stop_reason, int n, uint64_t test_time,
                      uint8_t dev_type, int64_t begin) {
    // Zero means a default start, one hour later for each higher work_id.
    if (begin == 0) begin = 1709622429 + static_cast<int64_t>(work_id) * 3600;
    manage_data m;
    std::memset(&m, 0, sizeof(m));
    m.data_id = 2000;
    m.work_id = work_id;
    m.dev_type = dev_type;
    m.data_type = data_type;
    m.current = 10;
    m.capacity = 1.25f;
    m.bat_num = 24;
    m.begin_time = begin;
    m.over_time = begin + static_cast<int64_t>(test_time);
    m.test_time = test_time;
    m.stop_reason = stop_reason;
    ASSERT_EQ(0, manage_db_add_data(&m));
    for (int k = 0; k < n; ++k) {
        // Row k rises with k: n = 5 gives 50 to 54 V, 0.0 to 0.4 Ah and cells of 2.00 to 2.04 V.
        std::vector<float> cells(24, 2.0f + static_cast<float>(k) / 100.0f);
        folder.add_row(work_id, history_row(50.0f + static_cast<float>(k), 10.0f, static_cast<float>(k) / 10.0f, cells),
                       stamp_after(k));
    }
}

std::vector<std::vector<std::string>> RecordPages::rows(const std::string& sql) const {
    return sqlite_rows(folder.dir().file("KRVDevice_history.db"), sql);
}

size_t RecordPages::count(const std::string& table, uint32_t work_id) const {
    return std::stoul(rows("SELECT COUNT(*) FROM " + table + " WHERE work_id = " + std::to_string(work_id)).at(0).at(0));
}

size_t RecordPages::total(const std::string& table) const {
    return std::stoul(rows("SELECT COUNT(*) FROM " + table).at(0).at(0));
}
