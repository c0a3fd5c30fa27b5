// Pages 14 and 16: the service codes (settings of the instrument; never logged), the hidden key
// sequence before the back-end menu, restart and reboot through the board root at the first press,
// clearing the stored data step by step, and what the two pages show.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "HmiRig.h"
#include "app/settings/app_setting.h"
#include "database/Sqlite_db.h"

namespace {
// Seeds the board files the page tests read back. An uptime of 90180.5 s is one day (86400 s) plus
// 3780 s, so 1 h 3 min, shown later as 01天01时03分. The blanks around the host name must be gone on
// page 16, and the route with destination 00000000 is what makes eth0 the network shown.
HmiRig& rig() {
    return HmiRig::start("about", [](HmiRig& r) {
        r.write_board_file("/etc/hostname", "  test-board \n");
        r.write_board_file("/proc/uptime", "90180.5 1000.0\n");
        r.write_board_file("/proc/net/route",
                   "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                   "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    });
}

// Page 14 is shown before the code is entered, so a later check for page 14 means the code was
// refused, not that an earlier page was left standing.
void code(HmiRig& r, long long value) {
    r.show_page(14);
    r.touch(0x5EF0, value);
}

// Searches the whole log by substring rather than from a mark, so a code printed inside a longer
// text or by an earlier step counts as well.
bool never_logged(HmiRig& r, const std::string& text) {
    for (const std::string& line : r.log().lines())
        if (line.find(text) != std::string::npos) return false;
    return true;
}

// Keeps the program name of each call and drops its arguments; an empty call becomes "", so the
// list stays as long as the calls.
std::vector<std::string> call_names(HmiRig& r) {
    std::vector<std::string> names;
    for (const auto& c : r.board_calls()) names.push_back(c.empty() ? "" : c[0]);
    return names;
}
}  // namespace

TEST(AboutPages, ServiceCodesRightAndWrongAndNeverLogged) {
    HmiRig& r = rig();
    size_t m = r.mark();
    code(r, 12345);
    EXPECT_TRUE(r.logged("num input backend password error", m));
    EXPECT_EQ(14, r.page());
    // The back-end code needs the hidden sequence, whole and just before it.
    m = r.mark();
    code(r, 47102);
    // The four numbers count the presses of keys 30, 31, 32 and 33 so far.
    EXPECT_TRUE(r.logged("num input backend key error :0 0 0 0", m));
    EXPECT_EQ(14, r.page());
    r.show_page(10);
    r.touch(0x5AFF, 30);
    r.touch(0x5AFF, 31);
    // One press each of 30 and 31, three of 32 and two of 33 give the counts 1 1 3 2, which is not
    // yet the whole sequence.
    for (int i = 0; i < 3; ++i) r.touch(0x5AFF, 32);
    for (int i = 0; i < 2; ++i) r.touch(0x5AFF, 33);
    m = r.mark();
    code(r, 47102);
    EXPECT_TRUE(r.logged("num input backend key error :1 1 3 2", m));
    r.hidden_sequence();
    r.touch(0x5AFF, 1);  // keys 0-5 spend the sequence
    m = r.mark();
    code(r, 47102);
    EXPECT_TRUE(r.logged("num input backend key error :0 0 0 0", m));
    r.hidden_sequence();
    code(r, 12345);  // a wrong code spends it too
    code(r, 47102);
    EXPECT_EQ(14, r.page());
    // Entered afresh because the wrong code used up the previous one; with nothing pressed in
    // between, the same code now opens page 21.
    r.hidden_sequence();
    code(r, 47102);
    EXPECT_EQ(21, r.page());
    EXPECT_TRUE(r.logged("... Into BS Menu ..."));

    // These two codes open their pages without the hidden sequence.
    code(r, 2716);
    EXPECT_EQ(12, r.page());
    code(r, 6391);
    EXPECT_EQ(17, r.page());
    // The codes are settings: a changed one replaces its default.
    ASSERT_TRUE(SqliteDbHolder::Instance().DsgConfigSetKey("service_code_network", "4321"));
    // The former default must now be refused, and the new value must work without a restart.
    code(r, 2716);
    EXPECT_EQ(14, r.page());
    code(r, 4321);
    EXPECT_EQ(12, r.page());
    for (const char* entered : {"12345", "47102", "2716", "4321", "6391"})
        EXPECT_TRUE(never_logged(r, entered)) << entered << " was logged";
}

TEST(AboutPages, RestartAndRebootRunTheBoardsProgramsAtTheFirstPress) {
    HmiRig& r = rig();
    code(r, 86);
    EXPECT_EQ("系统正在软重启...", r.window());
    code(r, 93);
    // The calls pile up over the whole test, so each later list repeats the earlier entries.
    EXPECT_EQ((std::vector<std::string>{"kill-krv.sh", "reboot"}), call_names(r));
    r.show_page(16);
    r.touch(0x60FF, 3);
    EXPECT_EQ("系统正在硬重启...", r.window());
    r.touch(0x60FF, 2);
    EXPECT_EQ("系统正在软重启...", r.window());
    EXPECT_EQ((std::vector<std::string>{"kill-krv.sh", "reboot", "reboot", "kill-krv.sh"}), call_names(r));
    // This file makes the simulated reboot fail from here on.
    r.write_board_file("/run/sim/fail-reboot", "");
    code(r, 93);
    EXPECT_EQ("系统硬重启失败...", r.window()) << "a failed reboot is reported as failed";
    // Key 37 of the settings pages restarts at once too, with its own text.
    r.show_page(10);
    r.touch(0x5AFF, 37);
    EXPECT_EQ("...重启设备中...", r.window());
    // Four calls before, the failed reboot and the restart by key 37: a failed attempt counts too.
    EXPECT_EQ(6u, r.board_calls().size());
    const size_t m = r.mark();
    r.show_page(16);
    r.touch(0x60FF, 9);
    EXPECT_TRUE(r.logged("key_set_sys_info_callback: unknown key:9", m));
}

TEST(AboutPages, ClearingTheDataReportsAFailedStepAsFailed) {
    HmiRig& r = rig();
    ASSERT_TRUE(r.main_exec(
        "INSERT INTO alert (data_id, level, signal_name, signal_id, subject, signal_index, status, end_status, "
        "added_datetime, restore_datetime, upload_added_datetime, upload_restore_datetime) VALUES (1, 2, 'a', 's', "
        "'b', 1, 0, 0, NULL, NULL, NULL, NULL)"));
    r.write_board_file("/opt/KRVDevice/logs/krv.log", "old log\n");
    r.write_board_file("/opt/KRVDevice/logs/.keep", "");
    // A plain file where a folder is expected makes this one step fail, while the alerts and log
    // files must still be cleared.
    r.write_board_file("/opt/data", "not a folder");  // the export folder cannot be cleared
    r.show_page(16);
    r.touch(0x60FF, 1);
    EXPECT_EQ("清除存储失败...", r.window());
    EXPECT_EQ("0", r.main_rows("SELECT count(*) FROM alert")[0][0]);
    struct stat st;
    // A non-zero stat means the log file is gone; the dot file beside it must survive.
    EXPECT_NE(0, ::stat((r.root() + "/opt/KRVDevice/logs/krv.log").c_str(), &st));
    EXPECT_EQ(0, ::stat((r.root() + "/opt/KRVDevice/logs/.keep").c_str(), &st));
    EXPECT_TRUE(r.logged("popup:    导出数据清除失败..."));
    EXPECT_TRUE(r.logged("popup:    日志文件清除成功..."));
    EXPECT_FALSE(r.logged("清除存储成功"));
    EXPECT_FALSE(r.history_rows("SELECT count(*) FROM qnr_setting WHERE id = 1").empty()) << "settings stay";
    EXPECT_EQ("1", r.history_rows("SELECT count(*) FROM qnr_setting WHERE id = 1")[0][0]);
}

TEST(AboutPages, WhatTheTwoPagesShow) {
    HmiRig& r = rig();
    // Changes the limits in memory. The zeros of groups 2 and 3 are skipped, so the lowest voltage
    // is 40, the highest 60, and the largest discharge current 50 from group 2.
    set_backend.ch1_vol_max = 60, set_backend.ch1_vol_min = 40, set_backend.ch1_max_chg = 20, set_backend.ch1_max_dis = 30;
    set_backend.ch2_vol_max = 48, set_backend.ch2_vol_min = 0, set_backend.ch2_max_dis = 50;
    set_backend.ch3_vol_max = 0;
    r.show_page(10);
    r.touch(0x5AFF, 5);
    ASSERT_EQ(14, r.page());
    EXPECT_EQ("Min:40 Max:60", r.text(0x5E00, 8)) << "a zero limit is left out";
    EXPECT_EQ("Max:50 A", r.text(0x5E10, 8));
    EXPECT_EQ("有线通讯", r.text(0x5E20, 8));
    EXPECT_EQ("内部存储", r.text(0x5E50, 8));
    // A zero maximum voltage in group 1 is enough to show zeros in both texts, although group 2
    // still holds 48 V and 50 A.
    set_backend.ch1_vol_max = 0;
    r.touch(0x5EFF, 5);
    EXPECT_EQ("Min:0 Max:0", r.text(0x5E00, 8));
    EXPECT_EQ("Max:0 A", r.text(0x5E10, 8));

    iface_tick t;
    // A zeroed tick carries an empty MAC text, which the page shows as N/A.
    std::memset(&t, 0, sizeof(t));
    r.post_tick(t);
    EXPECT_EQ("N/A", r.text(0x5EA0, 16));
    EXPECT_EQ("N/A", r.text(0x5E60, 16));
    std::strcpy(t.wifi_mac, "0200004e5701");
    r.post_tick(t);
    EXPECT_EQ("02:00:00:4E:57:01", r.text(0x5EA0, 16));

    r.touch(0x5EFF, 36);
    ASSERT_EQ(16, r.page());
    EXPECT_EQ("test-board", r.text(0x6000, 8));
    EXPECT_EQ("01天01时03分", r.text(0x6040, 8));
    EXPECT_EQ("eth0", r.text(0x6050, 8));
    EXPECT_EQ("1.0.0", r.text(0x6080, 16));
    // 7500 s is 2 h 5 min; below one day the day part is left out. The tick alone must bring the
    // changed files onto the open page.
    r.write_board_file("/proc/uptime", "7500.0 100.0\n");
    r.write_board_file("/etc/hostname", "K7M-Hub\n");
    r.write_board_file("/proc/net/route", "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
    r.post_tick(t);
    EXPECT_EQ("02时05分", r.text(0x6040, 8));
    EXPECT_EQ("N/A", r.text(0x6050, 8)) << "no default route";
    // A find result of 0 means the text begins with "M:"; what follows is not checked.
    EXPECT_EQ(0u, r.text(0x6030, 8).find("M:")) << r.text(0x6030, 8);
}

TEST(AboutPages, TextAndAddressHelpers) {
    char out[8];
    str_copy_pad_zero(out, "ab", 4);
    // The size counts the terminator: "ab" is filled up with a space to three characters, and the
    // longer text below is cut to three.
    EXPECT_EQ(0, std::memcmp(out, "ab \0", 4));
    str_copy_pad_zero(out, "abcdef", 4);
    EXPECT_STREQ("abc", out);
    // Room for 17 characters and the terminator. Eleven digits, thirteen digits and non-hex digits
    // are each refused with the buffer left as it was.
    char mac[18] = "unchanged";
    EXPECT_EQ(-1, format_mac_with_sscanf("0200004e570", mac));
    EXPECT_EQ(-1, format_mac_with_sscanf("0200004e57011", mac));
    EXPECT_EQ(-1, format_mac_with_sscanf("0200004e57zz", mac));
    EXPECT_STREQ("unchanged", mac);
    EXPECT_EQ(0, format_mac_with_sscanf("0200004e5701", mac));
    EXPECT_STREQ("02:00:00:4E:57:01", mac);
    const uint16_t values[] = {0, 7, 3, 0, 9};
    EXPECT_EQ(3, find_min_excluding_zero(values, 5));
    EXPECT_EQ(9, find_max_excluding_zero(values, 5));
    const uint16_t zeros[] = {0, 0};
    // With nothing but zeros there is no candidate, and both helpers return 0.
    EXPECT_EQ(0, find_min_excluding_zero(zeros, 2));
    EXPECT_EQ(0, find_max_excluding_zero(zeros, 2));
}
