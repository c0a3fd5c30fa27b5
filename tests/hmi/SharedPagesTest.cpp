// The pages every model shares: the battery types on offer and their choice, the cell list and bar
// chart paging with the controller's page word, the work-state text and the bar chart's markers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "HmiRig.h"
#include "app/charge/app_chg_temp.h"
#include "app/discharge/app_dsg_temp.h"
#include "app/settings/app_setting.h"
#include "app/online/app_ups_temp.h"
#include "controller/iface_db.h"
#include "plugin/Corvane.h"

namespace {
void seed_cells(uint16_t per_group) {
    dsg_set_mode t;
    std::memset(&t, 0, sizeof(t));
    ASSERT_EQ(0, iface_db_read_dsg_temp(1, &t));
    t.bat_num = per_group;
    ASSERT_EQ(0, iface_db_update_dsg_temp(1, &t));
}

HmiRig& rig() {
    return HmiRig::start("shared-pages", [](HmiRig&) {
        HmiRig::store_backend([](set_backend_param& b) {
            b.dev_type = 0;
            b.ch1_vol_max = 60, b.ch1_vol_min = 40;
            b.ch2_vol_max = 48, b.ch2_vol_min = 36;
            b.ch3_vol_max = 0, b.ch3_vol_min = 20;
            b.ch4_vol_max = 300;  // after the first empty group: not offered
        });
        HmiRig::store_system([](set_system_param& s) { s.bat_num = 1; });
        seed_cells(37);
    });
}

uint32_t page_word() { return HmiRig::get().corvane().page_word.load(); }

// The display addresses where a run of written words began since the last look.
std::vector<std::string> written_runs(HmiRig& r) {
    r.word(0);  // after every frame written so far
    const Json::Value shown = r.sim().show();
    std::vector<std::string> vps;
    for (const auto& w : shown["written"]) vps.push_back(w["vp"].asString());
    return vps;
}
bool has(const std::vector<std::string>& vps, const char* vp) {
    return std::find(vps.begin(), vps.end(), vp) != vps.end();
}
uint32_t word_of(uint32_t page, uint32_t pages, uint32_t index, uint32_t total) {
    return page | pages << 8 | index << 16 | (total & 0xFF) << 24;
}
}  // namespace

TEST(SharedPages, TheBatteryTypesOnOfferAreChosenForTheTemplateBeingEdited) {
    HmiRig& r = rig();
    EXPECT_EQ((std::vector<uint16_t>{1, 1, 0, 0, 0, 0}), r.words(0x8700, 6));
    EXPECT_EQ((std::vector<uint16_t>{40, 60, 36, 48, 0, 0}), r.words(0x8710, 6));
    r.show_page(53);  // a discharge template page opened the choice
    r.show_page(55);
    dsg_mode_cnt = 0;
    mtmp[0].dis_mode = 1;
    r.touch(0x87FF, 2);
    EXPECT_EQ(1, mtmp[0].bat_group_type);
    EXPECT_EQ(51, r.page()) << "the resistance template page";
    for (unsigned refused : {3u, 0u, 7u}) {
        r.show_page(55);
        const size_t m = r.mark();
        r.touch(0x87FF, refused);
        EXPECT_TRUE(r.logged("touch size out", m)) << refused;
        EXPECT_EQ(55, r.page());
    }
    EXPECT_EQ(1, mtmp[0].bat_group_type);
    r.show_page(62);  // the charge template page
    r.show_page(55);
    chg_mode_cnt = 3;
    r.touch(0x87FF, 1);
    EXPECT_EQ(0u, ctmp[3].bat_group_type);
    EXPECT_EQ(62, r.page());
    r.show_page(73);  // an online template page
    r.show_page(55);
    ups_mode_cnt = 1;
    utmp[1].dis_mode = 2;
    r.touch(0x87FF, 2);
    EXPECT_EQ(1u, utmp[1].bat_group_type);
    EXPECT_EQ(75, r.page()) << "the online power template page";
}

TEST(SharedPages, CellPagesTurnRoundAndKeepThePageWord) {
    HmiRig& r = rig();
    dsg_mode_cnt = 0;
    r.show_page(54);  // the discharge module opened the pages
    r.show_page(2);
    r.touch(0x52FF, 3);  // to the cell list: 37 cells, 3 pages of 16
    EXPECT_EQ(3, r.page());
    EXPECT_EQ((std::vector<uint16_t>{1, 3}), r.words(0x5330, 2));
    EXPECT_EQ(word_of(3, 3, 1, 37), page_word());
    const uint16_t expected[] = {2, 3, 1};
    for (uint16_t index : expected) {
        r.touch(0x53FF, 7);
        EXPECT_EQ(index, r.words(0x5330, 1)[0]);
        EXPECT_EQ(word_of(3, 3, index, 37), page_word());
    }
    r.touch(0x53FF, 6);  // before page 1: the last page
    EXPECT_EQ(3, r.words(0x5330, 1)[0]);
    r.touch(0x53FF, 4);  // the bar chart: 24 a page, 2 pages
    EXPECT_EQ(5, r.page());
    EXPECT_EQ((std::vector<uint16_t>{1, 2}), r.words(0x5539, 2));
    EXPECT_EQ(word_of(5, 2, 1, 37), page_word());
    r.touch(0x55FF, 7);
    EXPECT_EQ(word_of(5, 2, 2, 37), page_word());

    // Opened again from the main page after paging: page 1, and key 7 then page 2.
    r.show_page(1);
    r.touch(0x51FF, 4);
    EXPECT_EQ((std::vector<uint16_t>{1, 3}), r.words(0x5330, 2));
    r.touch(0x53FF, 7);
    EXPECT_EQ(2, r.words(0x5330, 1)[0]);

    // 300 cells: 44 (300 modulo 256) in the word's top byte.
    seed_cells(150);
    set_system.bat_num = 2;
    r.touch(0x53FF, 3);
    EXPECT_EQ(word_of(3, 19, 1, 300), page_word());
    set_system.bat_num = 1;
    seed_cells(37);
}

TEST(SharedPages, WorkStateTextAndTheBarChartMarkers) {
    HmiRig& r = rig();
    uint16_t overview[31];
    std::memset(overview, 0, sizeof(overview));
    overview[1] = 3;
    r.show_page(2);
    r.post(0xF001, 0x5200, overview, sizeof(overview));
    EXPECT_EQ("充电中", r.text(0x5220, 8));
    // Every record writes its text again (a display that lost it, or missed a write, shows it at once).
    written_runs(r);
    r.post(0xF001, 0x5200, overview, sizeof(overview));
    EXPECT_TRUE(has(written_runs(r), "0x5220"));
    overview[1] = 7;  // no such state: the text stays
    r.post(0xF001, 0x5200, overview, sizeof(overview));
    EXPECT_FALSE(has(written_runs(r), "0x5220"));
    EXPECT_EQ("充电中", r.text(0x5220, 8));

    r.show_page(5);
    uint16_t bars[63];
    std::memset(bars, 0, sizeof(bars));
    bars[59] = 5, bars[60] = 2100, bars[61] = 7, bars[62] = 1900;
    r.post(0xF003, 0x5500, bars, sizeof(bars));
    std::vector<uint16_t> max_row(24, 0), min_row(24, 0);
    max_row[5] = 2100;
    min_row[7] = 1900;
    EXPECT_EQ(max_row, r.words(0x5560, 24));
    EXPECT_EQ(min_row, r.words(0x5540, 24));
    // The same record writes both rows again, with its log line.
    written_runs(r);
    size_t m = r.mark();
    r.post(0xF003, 0x5500, bars, sizeof(bars));
    std::vector<std::string> runs = written_runs(r);
    EXPECT_TRUE(has(runs, "0x5540") && has(runs, "0x5560"));
    EXPECT_TRUE(r.logged("max_batv_id:5 max_batv_vol:2100 min_batv_id:7 min_batv_vol:1900", m));
    bars[61] = 30;  // the lowest cell on another page: both rows empty, nothing logged
    m = r.mark();
    r.post(0xF003, 0x5500, bars, sizeof(bars));
    EXPECT_EQ(std::vector<uint16_t>(24, 0), r.words(0x5560, 24));
    EXPECT_EQ(std::vector<uint16_t>(24, 0), r.words(0x5540, 24));
    EXPECT_FALSE(r.logged("max_batv_id", m));
    written_runs(r);
    r.post(0xF003, 0x5500, bars, sizeof(bars));
    runs = written_runs(r);
    EXPECT_TRUE(has(runs, "0x5540") && has(runs, "0x5560")) << "the empty rows are written on every record too";
}
