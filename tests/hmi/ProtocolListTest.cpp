// The module protocol pages 22 and 24: the host's "device" rows eight a page with their heard-lately
// mark, and a row added, chosen, edited and deleted from the display.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "HmiRig.h"
#include "app/settings/app_setting.h"
#include "controller/protocol_param.h"
#include "database/Sqlite_db.h"

namespace {
HmiRig& rig() {
    return HmiRig::start("protocols", [](HmiRig&) {
        // 17 rows: wireless cell monitors (type 3) and relay boards (type 1) in turn.
        for (int i = 0; i < 17; ++i) {
            protocol_param p;
            std::memset(&p, 0, sizeof(p));
            p.port = 1 + i % 4;
            p.type = i % 2 == 0 ? 3 : 1;
            p.addr = static_cast<uint8_t>(i + 1);
            p.param1 = static_cast<uint16_t>(100 + i);
            protocol_add_info(&p);
        }
    });
}

void open_list(HmiRig& r) {
    r.hidden_sequence();
    r.show_page(14);
    r.touch(0x5EF0, 47102);
    r.touch(0x65FF, 2);
    ASSERT_EQ(22, r.page());
}

std::vector<std::vector<std::string>> rows_of(HmiRig& r, const std::string& where) {
    return r.main_rows("SELECT id, port, model, extra_para, data_id, device_name FROM device " + where + " ORDER BY id");
}

void heard_ago(HmiRig& r, uint32_t id, int seconds) {
    r.host().set_cache(std::to_string(id) + ":time", std::to_string(std::time(nullptr) - seconds));
}
}  // namespace

TEST(ProtocolList, EightRowsAPageWithTheHeardLatelyMark) {
    HmiRig& r = rig();
    const auto ids = r.main_rows("SELECT id FROM device ORDER BY id");
    ASSERT_EQ(17u, ids.size());
    const uint32_t first = static_cast<uint32_t>(std::stoul(ids[0][0]));
    heard_ago(r, first, 40);      // a wireless monitor: 60 s allowed
    heard_ago(r, first + 1, 40);  // a relay board: 15 s allowed
    open_list(r);
    EXPECT_EQ((std::vector<uint16_t>{1}), r.words(0x6637, 1));
    EXPECT_EQ((std::vector<uint16_t>{3}), r.words(0x663F, 1));
    EXPECT_EQ((std::vector<uint16_t>{static_cast<uint16_t>(first), 1, 100, 0, 0}), r.words(0x6600, 5));
    EXPECT_EQ("RS485-1", r.text(0x6640, 4));
    EXPECT_EQ("QNR-单体无线", r.text(0x6680, 8));
    EXPECT_EQ("QNR-继电器板", r.text(0x6690, 8));
    EXPECT_EQ((std::vector<uint16_t>{1, 0, 0}), r.words(0x6780, 3));
    r.touch(0x66FF, 4);  // back on page 1: stays
    EXPECT_EQ(1, r.word(0x6637));
    r.touch(0x66FF, 5);
    r.touch(0x66FF, 5);
    r.touch(0x66FF, 5);  // at the last page: stays
    EXPECT_EQ(3, r.word(0x6637));
    EXPECT_EQ(static_cast<uint16_t>(first + 16), r.word(0x6600));
    // The seven rows after the last one: id 0, all values 0, the names of port 0 and type 0.
    EXPECT_EQ(std::vector<uint16_t>(5, 0), r.words(0x6608, 5));
    EXPECT_EQ("----", r.text(0x6648, 4));
    EXPECT_EQ("----", r.text(0x6690, 8));
}

TEST(ProtocolList, ARowIsAddedChosenEditedAndDeletedByItsPlace) {
    HmiRig& r = rig();
    open_list(r);
    // Add: nothing chosen, page 24 starts from an empty row.
    r.touch(0x66FF, 6);
    ASSERT_EQ(24, r.page());
    EXPECT_EQ(std::vector<uint16_t>(4, 0), r.words(0x6832, 4));
    r.touch(0x6800, 5);  // input 5 is port 6
    EXPECT_EQ("CAN", r.text(0x6810, 8));
    size_t m = r.mark();
    r.touch(0x6800, 9);
    EXPECT_TRUE(r.logged("port:9 input error .", m));
    EXPECT_EQ("CAN", r.text(0x6810, 8));
    r.touch(0x6801, 7);
    EXPECT_EQ("QNR-放电板模块", r.text(0x6820, 8));
    EXPECT_EQ("电流 上限 :", r.text(0x6840, 8));
    EXPECT_EQ("放电0充电1:", r.text(0x6850, 8));
    EXPECT_EQ("电压组设置:", r.text(0x6860, 8));
    m = r.mark();
    r.touch(0x6801, 15);
    EXPECT_TRUE(r.logged("port:15 input error .", m));
    r.touch(0x6802, 300);
    EXPECT_EQ(300, r.word(0x6832)) << "shown as entered";
    r.touch(0x6803, 50);
    r.touch(0x6805, 2);
    r.touch(0x68FF, 8);  // save
    EXPECT_EQ(22, r.page());
    auto added = rows_of(r, "WHERE model = 'qnrchargerdsg'");
    ASSERT_EQ(1u, added.size());
    const std::string id = added[0][0];
    EXPECT_EQ("6", added[0][1]);
    EXPECT_NE(std::string::npos, added[0][3].find("\"addr\":44")) << added[0][3];
    EXPECT_NE(std::string::npos, added[0][3].find("\"param1\":50"));
    EXPECT_EQ(id, added[0][4]) << "its own id as data id";
    EXPECT_EQ("6#44@qnrchargerdsg", added[0][5]);

    // Choose: one place at most.
    r.touch(0x66FF, 5);
    r.touch(0x66FF, 5);  // page 3: rows 17 and the new one
    r.touch(0x6606 + 8 * 1, 1);
    r.touch(0x6606 + 8 * 0, 1);
    EXPECT_EQ((std::vector<uint16_t>{1, 0}), (std::vector<uint16_t>{r.word(0x6605), r.word(0x660D)}));
    EXPECT_EQ(1, protocol_chose_flag());
    r.touch(0x6606, 0);
    EXPECT_EQ(0, protocol_chose_flag());
    EXPECT_EQ(0, r.word(0x6605));
    r.touch(0x6606 + 8 * 1, 1);
    EXPECT_EQ(2, protocol_chose_flag());

    // Edit the row in the chosen place.
    r.touch(0x66FF, 6);
    EXPECT_EQ((std::vector<uint16_t>{44, 50, 0, 2}), r.words(0x6832, 4));
    r.touch(0x6804, 1);
    r.touch(0x68FF, 8);
    EXPECT_NE(std::string::npos, rows_of(r, "WHERE id = " + id)[0][3].find("\"param2\":1"));
    EXPECT_EQ(0, protocol_chose_flag());

    // Delete acts on the row in the chosen place as the list stands: after rows before it went, another
    // row has moved into the place; the choice and its mark stay, on the row that moved up next.
    r.show_page(22);
    r.touch(0x66FF, 4);  // page 2: the rows 9-16
    r.touch(0x6606 + 8 * 2, 1);
    const auto ids = r.main_rows("SELECT id FROM device ORDER BY id");
    ASSERT_EQ(18u, ids.size());
    ASSERT_TRUE(r.main_exec("DELETE FROM device WHERE id = " + ids[0][0]));
    iface_tick tick;
    std::memset(&tick, 0, sizeof(tick));
    r.post_tick(tick);  // the list redrawn: row 12 now stands in place 3 of page 2
    r.touch(0x66FF, 7);
    EXPECT_TRUE(rows_of(r, "WHERE id = " + ids[11][0]).empty()) << "the row in the place when delete was pressed";
    EXPECT_FALSE(rows_of(r, "WHERE id = " + ids[10][0]).empty()) << "the row chosen before the list moved";
    EXPECT_EQ(3, protocol_chose_flag());
    EXPECT_EQ(1, r.word(0x6605 + 8 * 2));
    r.touch(0x66FF, 7);  // again: the row that moved up into place 3
    EXPECT_TRUE(rows_of(r, "WHERE id = " + ids[12][0]).empty());
    EXPECT_EQ("15", r.main_rows("SELECT count(*) FROM device")[0][0]);
    r.touch(0x6606 + 8 * 2, 0);
    r.touch(0x66FF, 7);  // nothing chosen: nothing deleted
    EXPECT_EQ("15", r.main_rows("SELECT count(*) FROM device")[0][0]);
}
