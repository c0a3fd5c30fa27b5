// The record list and the record page on the simulated display: paging with its edge cases, the row
// and record texts, the checks of a tick and a list that follows the stored records.
#include <ctime>

#include "RecordPagesFixture.h"
#include "app/records/app_manage_list.h"
#include "app/dwin_app_main.h"

namespace {
int64_t local_time(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}
}  // namespace

TEST_F(RecordPages, SeventeenRecordsMakeThreePagesAndOnlyRealRowsTick) {
    for (uint32_t w = 1; w <= 17; ++w) add(w);
    open_list(1, 1);
    EXPECT_EQ(32, sim().page());
    EXPECT_EQ(1, word(0x70E1));
    EXPECT_EQ(3, word(0x70E2));
    EXPECT_EQ((std::vector<uint16_t>{1, 0}), sim().read(0x7018, 2)) << "the discharge mark";
    key(32, 6);  // previous on page 1: the last page
    EXPECT_EQ(3, word(0x70E1));
    EXPECT_NE("", text(0x7020)) << "one row on page 3";
    for (int r = 1; r < 8; ++r) EXPECT_EQ("", text(static_cast<uint16_t>(0x7020 + 24 * r))) << r;
    for (int r = 1; r < 8; ++r) tick(r);
    EXPECT_EQ(0, chose_data_pack) << "rows without a record do not tick";
    tick(0);
    EXPECT_EQ(1, chose_data_pack);
    EXPECT_EQ(1, word(0x7010));
    key(32, 7);  // next on the last page: page 1, ticks cleared
    EXPECT_EQ(1, word(0x70E1));
    EXPECT_EQ(0, chose_data_pack);
    EXPECT_EQ(0, word(0x7010));
}

TEST_F(RecordPages, AnEmptyListAndAShorterOneKeepThePageInRange) {
    open_list(2, 2);
    EXPECT_EQ(0, word(0x70E1));
    EXPECT_EQ(0, word(0x70E2));
    for (int r = 0; r < 8; ++r) EXPECT_EQ("", text(static_cast<uint16_t>(0x7020 + 24 * r)));
    key(32, 7);
    EXPECT_EQ(1, word(0x70E1));
    key(32, 6);
    EXPECT_EQ(0, word(0x70E1));

    // Page 5 of a long list, then a template with two records: page 1.
    for (uint32_t w = 1; w <= 40; ++w) add(w);
    add(41, 0);
    open_list(1, 1);
    for (int k = 0; k < 4; ++k) key(32, 7);
    EXPECT_EQ(5, word(0x70E1));
    folder.exec("UPDATE qnr_data_management SET temp_id = 1 WHERE work_id <= 2");
    open_list(2, 1);
    EXPECT_EQ(1, word(0x70E1));
    EXPECT_EQ(1, word(0x70E2));
    EXPECT_EQ(2, len_max);
}

TEST_F(RecordPages, RowAndRecordTexts) {
    const int64_t begin = local_time(2024, 3, 5, 8, 7, 9);
    add(1, 0, 1, 0, 0, 0, begin);
    add(2, 0, 21, 0, 2 * 3600 + 5 * 60 + 7, 0, begin);
    open_list(1, 1);
    EXPECT_EQ("F2024.03.05 08:07:09FDY", text(0x7020));
    EXPECT_EQ("", text(0x6F70)) << "no group name on a discharge instrument";

    tick(0);
    key(32, 3);
    EXPECT_EQ(33, sim().page());
    EXPECT_EQ("放电数据", text(0x7100));
    EXPECT_EQ("2024.03.05 08:07:09", text(0x7120));
    EXPECT_EQ("00:01:00", text(0x7140)) << "a record of no time shows one minute";
    EXPECT_EQ("手动停止", text(0x7160));
    EXPECT_EQ(100, word(0x7180)) << "10 A in tenths";
    EXPECT_EQ((std::vector<uint16_t>{0, 125}), sim().read(0x7181, 2)) << "1.25 Ah in hundredths";

    key(33, 0);
    EXPECT_EQ(32, sim().page());
    tick(0);
    tick(1);
    key(32, 3);
    EXPECT_EQ("请勾选一条数据，当前勾选了:2条", window_text());
    EXPECT_EQ(32, sim().page());

    // An online instrument names the start time and the duration, and the battery group.
    device_model = 5;
    folder.exec("UPDATE qnr_ups_event SET bat_group_name = 'PackA-Line7-East' WHERE id = 1");
    add(3, 0, 21, 0, 2 * 3600 + 5 * 60, 0, begin);
    open_list(1, 1);
    EXPECT_EQ("F20240305080709T02:05", text(0x7020 + 48));
    EXPECT_EQ("PackA-Line7-Eas", text(0x6F70 + 32)) << "cut to 15 characters";
}

TEST_F(RecordPages, AListFollowsTheStoredRecords) {
    for (uint32_t w = 1; w <= 9; ++w) add(w);
    open_list(1, 1);
    key(32, 7);
    tick(0);
    EXPECT_EQ(1, chose_data_pack);
    // A test adds a record: the next touch finds the list read again, its ticks cleared.
    add(10);
    tick(1);
    EXPECT_EQ(10, len_max);
    EXPECT_EQ(0, chose_data_pack);
    EXPECT_EQ(2, word(0x70E1));
    EXPECT_NE("", text(0x7020 + 24)) << "the new record is on the page";
    tick(1);
    key(32, 3);
    EXPECT_EQ(33, sim().page());
}
