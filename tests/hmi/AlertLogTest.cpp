// The alert log of page 17: nine alerts a page, newest first, paged without turning round, cleared
// at the first press of its key, opened at the page last shown.
#include <gtest/gtest.h>

#include <string>

#include "HmiRig.h"

namespace {
// Twenty alerts with the ids 1-20, the newest named "电压低", the oldest without its time and the second
// dated 2031; stored before the station is built and again by each test (a test may clear them).
void store_alerts(HmiRig& r) {
    ASSERT_TRUE(r.main_exec("DELETE FROM alert"));
    for (int i = 1; i <= 20; ++i) {
        const std::string name = i == 20 ? "电压低" : "name" + std::to_string(i);
        const std::string time = i == 1 ? "NULL" : i == 2 ? "'2031-03-05 14:07:09'" : "'2024-03-05 14:07:09'";
        ASSERT_TRUE(r.main_exec(
            "INSERT INTO alert (id, data_id, level, signal_name, signal_id, subject, signal_index, status, "
            "end_status, added_datetime, restore_datetime, upload_added_datetime, upload_restore_datetime) VALUES (" +
            std::to_string(i) + ", 1, 2, '" + name + "', 's', '组电压低于下限" + std::to_string(i) + "', 1, 0, 0, " +
            time + ", NULL, NULL, NULL)"));
    }
}

HmiRig& rig() {
    HmiRig& r = HmiRig::start("alerts", store_alerts);
    store_alerts(r);
    return r;
}

// Opens the log at the page last shown.
void open_log(HmiRig& r) {
    r.show_page(14);
    r.touch(0x5EF0, 6391);
}

// Opens the log and turns back to its first page (the log opens at the page an earlier test left).
void open_log_at_first_page(HmiRig& r) {
    open_log(r);
    for (int k = 0; k < 3 && r.word(0x6109) != 1; ++k) r.touch(0x610F, 1);
}
}  // namespace

TEST(AlertLog, PagesNewestFirstAndStopsAtTheEnds) {
    HmiRig& r = rig();
    open_log_at_first_page(r);
    EXPECT_EQ(17, r.page());
    EXPECT_EQ((std::vector<uint16_t>{20, 19, 18, 17, 16, 15, 14, 13, 12, 1, 3}), r.words(0x6100, 11));
    EXPECT_EQ("电压低", r.text(0x6110, 16));
    EXPECT_EQ("组电压低于下限20", r.text(0x6230, 24));
    EXPECT_EQ("24.03.05-14:07:09", r.text(0x6400, 10));
    r.touch(0x610F, 2);
    r.touch(0x610F, 2);
    // Page 3: the two oldest, then seven empty rows.
    EXPECT_EQ((std::vector<uint16_t>{2, 1, 0, 0, 0, 0, 0, 0, 0, 3, 3}), r.words(0x6100, 11));
    EXPECT_EQ("31.03.05-14:07:09", r.text(0x6400, 10)) << "the year modulo 2000";
    EXPECT_EQ("NULL", r.text(0x6400 + 0x14, 10)) << "an alert without its time";
    EXPECT_EQ("", r.text(0x6110 + 0x20 * 2, 16));
    r.touch(0x610F, 2);  // at the last page: nothing changes
    EXPECT_EQ(3, r.word(0x6109));
    r.touch(0x610F, 1);
    EXPECT_EQ(2, r.word(0x6109));
    r.touch(0x610F, 9);  // no such key
    EXPECT_EQ(17, r.page());
    r.touch(0x610F, 0);
    EXPECT_EQ(2, r.page());
}

TEST(AlertLog, ClearingAtOnceKeepsThePageNumbers) {
    HmiRig& r = rig();
    open_log_at_first_page(r);
    r.touch(0x610F, 2);  // page 2 of 3
    const size_t m = r.mark();
    r.touch(0x610F, 3);
    EXPECT_EQ("日志清除成功", r.window());
    EXPECT_TRUE(r.logged("popup: 开始清除日志中...", m));
    EXPECT_TRUE(r.logged("log clean.", m));
    EXPECT_EQ("0", r.main_rows("SELECT count(*) FROM alert")[0][0]);
    EXPECT_EQ((std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3}), r.words(0x6100, 11));
    // Opened again: page 2 of 0 until key 1 is pressed.
    open_log(r);
    EXPECT_EQ((std::vector<uint16_t>{2, 0}), r.words(0x6109, 2));
    r.touch(0x610F, 1);
    EXPECT_EQ((std::vector<uint16_t>{1, 0}), r.words(0x6109, 2));
}
