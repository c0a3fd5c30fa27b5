// The application interface layer over the database: settings adapters, test-record management
// and module protocol records.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "DbFixture.h"
#include "controller/iface_db.h"
#include "controller/manage_data.h"
#include "controller/protocol_param.h"

namespace {

// Clears the object's whole memory, padding included, because several tests compare entire records
// with memcmp and stray padding bytes would make equal records differ. T has to be a plain record
// that may be overwritten bytewise.
template <class T>
T zeroed() {
    T t;
    std::memset(&t, 0, sizeof(t));
    return t;
}

// Gives each byte the same marker so that a field a call left alone can be recognised afterwards:
// 0x77 shows up as 0x7777 in a 16-bit field and as 0x77777777 in a 32-bit one.
template <class T>
T filled(unsigned char byte) {
    T t;
    std::memset(&t, byte, sizeof(t));
    return t;
}

}  // namespace

// --- Settings adapters ------------------------------------------------------------------------

TEST_F(StationTest, SystemRecordReadsNumbersFromTheRowAndTextsFromTheKeys) {
    {
        // The row and the keys get different values on purpose, so each assertion below shows
        // which of the two sources a field was read from. The block ends the raw handles before
        // the adapter reads.
        RawDb h(history_path());
        h.exec("UPDATE qnr_setting SET vol_protect = 57.9, env_temp_protect = -5, eth_ip = 'column' WHERE id = 1");
        RawDb m(main_path());
        m.exec("UPDATE config SET value = '" + std::string(40, 'w') + "' WHERE key = 'wifi_ssid'");
    }
    set_system_param s = filled<set_system_param>(0xEE);
    ASSERT_EQ(0, iface_db_read_system(&s));
    EXPECT_EQ(1u, s.id);
    // The fraction is cut, not rounded: 57.9 becomes 57.
    EXPECT_EQ(57u, s.vol_protect);
    EXPECT_EQ(-5, s.env_temp_protect);
    EXPECT_EQ(24u, s.bat_unit_num);
    // The key holds 40 characters; 31 are kept so that the terminator still fits in the field.
    EXPECT_EQ(std::string(31, 'w'), std::string(s.wifi_ssid));
    EXPECT_STREQ("192.168.1.100", s.eth_ip);  // the key, not the row's column
    EXPECT_STREQ("192.168.2.100", s.bak_ip);
    EXPECT_STREQ("502", s.eth_port);
    // The record started as 0xEE bytes, so zeros from the terminator to the end of the field show
    // that the read clears the whole buffer and does not just copy the text.
    for (size_t i = std::strlen(s.eth_mask); i < sizeof(s.eth_mask); ++i) ASSERT_EQ(0, s.eth_mask[i]);
}

TEST_F(StationTest, SystemUpdateStoresRowAndKeysButThePassPhraseOnlyAsItsKey) {
    set_system_param s = zeroed<set_system_param>();
    // The update stores the whole record, so it starts from the stored values; otherwise the
    // fields not set below would be written as zero.
    ASSERT_EQ(0, iface_db_read_system(&s));
    s.vol_protect = 58;
    s.module_addr = 0x10005;  // wider than its column
    std::strcpy(s.wifi_ssid, "station-net");
    std::strcpy(s.wifi_pwd, "secret phrase");
    std::strcpy(s.bak_ip, "10.0.0.9");
    ASSERT_EQ(0, iface_db_update_system(&s));

    RawDb h(history_path());
    EXPECT_EQ("58.0", h.text("SELECT vol_protect FROM qnr_setting WHERE id = 1"));
    // Only the low 16 bits survive: 0x10005 becomes 5.
    EXPECT_EQ(5, h.integer("SELECT module_addr FROM qnr_setting WHERE id = 1"));
    EXPECT_EQ("station-net", h.text("SELECT wifi_ssid FROM qnr_setting WHERE id = 1"));
    // The settings row must not carry the pass phrase; its column stays empty while the
    // configuration key two lines down holds the text.
    EXPECT_EQ("", h.text("SELECT wifi_pwd FROM qnr_setting WHERE id = 1"));
    EXPECT_EQ("10.0.0.9", h.text("SELECT bak_ip FROM qnr_setting WHERE id = 1"));
    EXPECT_EQ("secret phrase", db().ConfigGetKey("wifi_pwd"));

    set_system_param back = zeroed<set_system_param>();
    ASSERT_EQ(0, iface_db_read_system(&back));
    EXPECT_STREQ("secret phrase", back.wifi_pwd);
    EXPECT_STREQ("192.168.2.100", back.bak_ip);  // "eth00_ip" is read, never written
    // The snapshot is the record of the last successful read, compared byte for byte. This read
    // came after the update, so the snapshot shows the stored values.
    set_system_param snap = zeroed<set_system_param>();
    ASSERT_EQ(1, iface_get_system_snapshot(&snap));
    EXPECT_EQ(0, std::memcmp(&snap, &back, sizeof(snap)));
}

TEST_F(StationTest, MissingSettingsRowLeavesRecordAndSnapshot) {
    // This successful read also sets the snapshot, with bat_num 1, which the last assertion of the
    // test depends on.
    set_system_param before = zeroed<set_system_param>();
    ASSERT_EQ(0, iface_db_read_system(&before));
    RawDb(history_path()).exec("DELETE FROM qnr_setting");
    set_system_param s = filled<set_system_param>(0x33);
    EXPECT_EQ(1, iface_db_read_system(&s));
    EXPECT_EQ(0x33u, reinterpret_cast<unsigned char*>(&s)[0]);
    // A value that differs from the stored one, so that a failed update leaking into the snapshot
    // would show as 9 instead of 1.
    before.bat_num = 9;
    OutputCapture out;
    EXPECT_NE(0, iface_db_update_system(&before));  // row 1 is gone: nothing is stored
    // One failed update prints the exception message four times; the other tests that count
    // messages rely on the same figure per failed write.
    EXPECT_EQ(4, OutputCapture::count(out.finish(), "SaveDataEvent odb::exception:"));
    set_system_param snap = zeroed<set_system_param>();
    ASSERT_EQ(1, iface_get_system_snapshot(&snap));
    EXPECT_EQ(1u, snap.bat_num);
}

// The snapshot is shared by the whole process and earlier tests have already filled it, so its
// empty state can only be seen in a new process.
TEST_F(StationTest, SnapshotIsEmptyUntilTheFirstRead) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";  // a fresh process: no read made yet
    // Expectations failing in the child would not reach the parent, so the results are gathered in
    // flags and turned into the exit code. Byte 5 still being 0x44 shows that an empty snapshot
    // leaves the caller's record alone. std::_Exit leaves at once, without running exit handlers
    // or static destructors.
    EXPECT_EXIT(
        {
            set_system_param s = filled<set_system_param>(0x44);
            const bool empty = iface_get_system_snapshot(&s) == 0 && reinterpret_cast<unsigned char*>(&s)[5] == 0x44;
            const bool null_refused = iface_get_system_snapshot(nullptr) == 0;
            set_system_param r = zeroed<set_system_param>();
            const bool read = iface_db_read_system(&r) == 0 && iface_get_system_snapshot(&s) == 1 &&
                              std::memcmp(&r, &s, sizeof(s)) == 0;
            std::_Exit(empty && null_refused && read ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Covers the three template kinds in turn: what a read leaves alone, how values too wide for the
// flat record are cut, which row an update goes to, and how an unterminated name is stored.
TEST_F(StationTest, TemplatesThroughTheirFlatRecords) {
    dsg_set_mode d = filled<dsg_set_mode>(0x11);
    ASSERT_EQ(0, iface_db_read_dsg_temp(3, &d));
    EXPECT_EQ(3u, d.id);
    EXPECT_EQ(0x11111111u, d.data_id);  // not carried by the read
    EXPECT_EQ(432, d.pre_val);
    d.pre_res = 125;
    d.data_id = 0;
    ASSERT_EQ(0, iface_db_update_dsg_temp(3, &d));
    RawDb h(history_path());
    // Written by SQL because the 16-bit flat field cannot hold the number. The read keeps 70000 -
    // 65536 = 4464.
    h.exec("UPDATE qnr_dsg_event SET pre_pwr = 70000 WHERE id = 3");
    ASSERT_EQ(0, iface_db_read_dsg_temp(3, &d));
    EXPECT_EQ(125, d.pre_res);
    EXPECT_EQ(4464, d.pre_pwr);  // low 16 bits

    chg_set_mode c = zeroed<chg_set_mode>();
    ASSERT_EQ(0, iface_db_read_chg_temp(2, &c));
    EXPECT_EQ(2u, c.id);
    EXPECT_EQ(2350u, c.bat_high);
    // Row 2 must receive 2400 even though the record itself claims id 99.
    c.bat_high = 2400;
    c.id = 99;  // the number argument names the row
    ASSERT_EQ(0, iface_db_update_chg_temp(2, &c));
    EXPECT_EQ(2400, h.integer("SELECT bat_high FROM qnr_chg_event WHERE id = 2"));

    ups_set_mode u = zeroed<ups_set_mode>();
    ASSERT_EQ(0, iface_db_read_ups_temp(1, &u));
    // memcpy fills all 16 bytes of the name, leaving no room for a terminator; a string copy would
    // write one past the field.
    std::memcpy(u.bat_group_name, "ABCDEFGHIJKLMNOP", 16);  // no terminator
    u.load_current = 12;
    ASSERT_EQ(0, iface_db_update_ups_temp(1, &u));
    // The name is 15 bytes and its terminator everywhere: a full block is stored cut to 15.
    EXPECT_EQ("ABCDEFGHIJKLMNO", h.text("SELECT bat_group_name FROM qnr_ups_event WHERE id = 1"));
    // The marker bytes make sure that the terminator found below was written by the read and was
    // not there beforehand.
    ups_set_mode back = filled<ups_set_mode>(0x55);
    ASSERT_EQ(0, iface_db_read_ups_temp(1, &back));
    EXPECT_STREQ("ABCDEFGHIJKLMNO", back.bat_group_name);
    EXPECT_EQ(12u, back.load_current);
}

TEST_F(StationTest, ReadAdaptersRefuseMissingRowsAndNumbersOutOfRange) {
    // Takes away the rows that are valid by number, so that the calls below meet both kinds of
    // refusal: a row that is gone (charge template 4, cycle, backend) and a number outside the
    // table (0, 9, 17).
    RawDb(history_path()).exec("DELETE FROM qnr_chg_event WHERE id = 4; DELETE FROM qnr_cycle; DELETE FROM qnr_backend_event");
    chg_set_mode c = filled<chg_set_mode>(0x77);
    EXPECT_EQ(1, iface_db_read_chg_temp(4, &c));
    // A refused read returns 1 and leaves the record as it was, so callers must check the result
    // before using the fields.
    EXPECT_EQ(0x77777777u, c.id);
    OutputCapture out;
    EXPECT_EQ(1, iface_db_update_chg_temp(4, &c));
    dsg_set_mode d = filled<dsg_set_mode>(0x77);
    EXPECT_EQ(1, iface_db_read_dsg_temp(0, &d));
    EXPECT_EQ(1, iface_db_read_dsg_temp(9, &d));
    EXPECT_EQ(0x77777777u, d.id);
    cal_kb_data k = filled<cal_kb_data>(0x77);
    EXPECT_EQ(1, iface_db_read_calibrate_param(17, &k));
    EXPECT_EQ(1, iface_db_update_calibrate_param(0, &k));
    cycle_set_mode y = filled<cycle_set_mode>(0x77);
    EXPECT_EQ(1, iface_db_read_cycle(&y));
    EXPECT_EQ(0x7777, y.loop_count);
    // This record is not filled with a pattern; one field serves as the marker instead.
    set_backend_param b;
    b.dev_type = 77;
    EXPECT_EQ(1, iface_db_read_backend(&b));
    EXPECT_EQ(77, b.dev_type);
    EXPECT_EQ(1, iface_db_update_backend(&b));
    // Two of the updates above fail on a missing row through SaveDataEvent, charge template 4 and
    // the backend record, with four messages each: 2 x 4 = 8. The calibration update reports under
    // another name and is not counted here.
    EXPECT_EQ(8, OutputCapture::count(out.finish(), "SaveDataEvent odb::exception:object not persistent"));
}

// A calibration update has two effects, the stored row and the live table cal_parm, and the second
// does not depend on the first.
TEST_F(StationTest, CalibrationUpdateReachesTheLiveTableEvenWhenNotStored) {
    cal_kb_data k = zeroed<cal_kb_data>();
    ASSERT_EQ(0, iface_db_read_calibrate_param(3, &k));
    EXPECT_FLOAT_EQ(1.0f, k.k[0]);
    k.k[1] = 1.5f;
    k.b[2] = -0.25f;
    ASSERT_EQ(0, iface_db_update_calibrate_param(3, &k));
    cal_kb_data back = zeroed<cal_kb_data>();
    ASSERT_EQ(0, iface_db_read_calibrate_param(3, &back));
    EXPECT_FLOAT_EQ(1.5f, back.k[1]);
    EXPECT_FLOAT_EQ(-0.25f, back.b[2]);
    // The live table counts from 0 while calibration numbers start at 1, so number 3 is entry 2.
    EXPECT_FLOAT_EQ(1.5f, cal_parm[2].k[1]);

    // With the row gone the update returns 1 and prints its four messages, yet the live entry
    // still moves from 1.5 to 1.75. A failure result therefore does not mean that the calibration
    // in use is unchanged.
    RawDb(history_path()).exec("DELETE FROM qnr_cal_event WHERE id = 3");
    k.k[1] = 1.75f;
    OutputCapture out;
    EXPECT_EQ(1, iface_db_update_calibrate_param(3, &k));
    EXPECT_EQ(4, OutputCapture::count(out.finish(), "CalUpdateEvent odb::exception:"));
    EXPECT_FLOAT_EQ(1.75f, cal_parm[2].k[1]);
}

TEST_F(StationTest, CycleSettingsAndBackendRecord) {
    // The values are id, work mode, transition time and loop count. The id 7 is ignored: the
    // settings go to row 1, and the read below gives id 1 back.
    cycle_set_mode c = {7, 3, 15, 5};
    ASSERT_EQ(0, iface_db_update_cycle(&c));
    RawDb h(history_path());
    EXPECT_EQ(1, h.integer("SELECT count(*) FROM qnr_cycle WHERE id = 1 AND work_mode = 3 AND "
                           "work_transition_time = 15 AND loop_count = 5"));
    // Too large for the 8-bit column: 300 - 256 = 44 is what comes back.
    c.work_mode = 300;
    ASSERT_EQ(0, iface_db_update_cycle(&c));
    cycle_set_mode back = zeroed<cycle_set_mode>();
    ASSERT_EQ(0, iface_db_read_cycle(&back));
    EXPECT_EQ(1u, back.id);
    EXPECT_EQ(44, back.work_mode);  // stored in 8 bits

    set_backend_param b;
    ASSERT_EQ(0, iface_db_read_backend(&b));
    EXPECT_EQ(60, b.ch1_vol_max);
    // backend_word counts groups from 0, so index 1 reads the limits of group 2, while the named
    // field above belongs to group 1.
    EXPECT_EQ(130, backend_word(b, 1, BACKEND_VOL_MAX));
    b.dev_type = 2;
    // Set through the named field and read through backend_word below, which shows that both reach
    // the same word.
    b.ch6_dis_ctl = 9;
    EXPECT_EQ(9, backend_word(b, 5, BACKEND_DIS_CTL));  // group type 5 is limit group 6
    EXPECT_EQ(0, backend_word(b, 6, BACKEND_DIS_CTL));  // no group 7
    ASSERT_EQ(0, iface_db_update_backend(&b));
    EXPECT_EQ(2, h.integer("SELECT dev_type FROM qnr_backend_event WHERE id = 1"));
    EXPECT_EQ(9, h.integer("SELECT ch6_dis_ctl FROM qnr_backend_event WHERE id = 1"));
}

// --- Test-record management --------------------------------------------------------------------

TEST_F(StationTest, TestRecordRoundTripWithItsFourSnapshots) {
    manage_data m = zeroed<manage_data>();
    m.data_id = 2000;
    m.work_id = 1;
    m.dev_type = 0;
    // Template numbers in a test record count from 0, so the snapshots must equal rows 3 of the
    // template tables read further down.
    m.temp_id = 2;  // template 3
    m.data_type = 1;
    m.current = 100;
    m.capacity = 12.5f;
    m.bat_num = 24;
    m.begin_time = 1700000000;
    m.over_time = 1700003600;
    m.test_time = 3600;
    m.stop_reason = 6;
    ASSERT_EQ(0, manage_db_add_data(&m));

    boost::shared_ptr<qnr_data_management> r = db().ManageGetWorkId(1);
    ASSERT_TRUE(r);
    // Capacity is stored as a whole number of thousandths: 12.5 x 1000 = 12500.
    EXPECT_EQ(12500u, r->capacity);
    dsg_set_mode d = zeroed<dsg_set_mode>();
    chg_set_mode c = zeroed<chg_set_mode>();
    ups_set_mode u = zeroed<ups_set_mode>();
    // All three template kinds are copied into the record, although its data_type names just one.
    // Each snapshot is the flat record byte for byte, which is why the compared records start out
    // zeroed.
    ASSERT_EQ(0, iface_db_read_dsg_temp(3, &d));
    ASSERT_EQ(0, iface_db_read_chg_temp(3, &c));
    ASSERT_EQ(0, iface_db_read_ups_temp(3, &u));
    EXPECT_EQ(0, std::memcmp(r->dsg_tmp, &d, sizeof(d)));
    EXPECT_EQ(0, std::memcmp(r->chg_tmp, &c, sizeof(c)));
    EXPECT_EQ(0, std::memcmp(r->ups_tmp, &u, sizeof(u)));
    // A snapshot column is 128 bytes long whatever the size of the record in it; the rest must be
    // zero.
    for (size_t i = sizeof(d); i < 128; ++i) ASSERT_EQ(0, r->dsg_tmp[i]);
    for (size_t i = sizeof(u); i < 128; ++i) ASSERT_EQ(0, r->ups_tmp[i]);
    // Settings snapshot: save interval 10, 60 / 120 protection, 1 x 24 cells, group 1 limits.
    const unsigned char* s = r->sys_tmp;
    // The settings snapshot has a fixed byte layout, so it is checked by offset: 16-bit values are
    // put together from the low byte first, and the float at offset 8 is copied out to avoid a
    // misaligned access.
    EXPECT_EQ(10, s[0] | (s[1] << 8));
    EXPECT_EQ(60, s[4] | (s[5] << 8));
    float vp;
    std::memcpy(&vp, s + 8, 4);
    EXPECT_FLOAT_EQ(60.0f, vp);
    EXPECT_EQ(24, s[18]);
    // Offsets 20 to 43 hold six 32-bit limits. Looking at the low byte is enough here because the
    // expected values are below 256.
    EXPECT_EQ(40, s[20]);  // rated_dsg_voltage_min
    EXPECT_EQ(60, s[24]);  // rated_dsg_voltage_max
    EXPECT_EQ(50, s[36]);  // rated_dsg_current
    EXPECT_EQ(20, s[40]);  // rated_chg_current
    for (size_t i = 44; i < 128; ++i) ASSERT_EQ(0, s[i]);

    // The marker 0x6666 in dsg_pre_val shows below which fields a read by work id does not fill
    // in.
    manage_data back = filled<manage_data>(0x66);
    ASSERT_EQ(0, manage_db_read_work_id(1, &back));
    EXPECT_EQ(r->id, back.id);
    EXPECT_FLOAT_EQ(12.5f, back.capacity);
    EXPECT_EQ(1700000000, back.begin_time);
    EXPECT_EQ(1700003600, back.over_time);
    EXPECT_EQ(3600u, back.test_time);
    EXPECT_EQ(6, back.stop_reason);
    EXPECT_EQ(0x6666, back.dsg_pre_val);  // list-only fields are left alone

    // Update over the same id: the work id and times come from the flat record.
    back.capacity = 0.0004f;
    back.stop_reason = 9;
    ASSERT_EQ(0, manage_db_update_data(&back));
    manage_data last = zeroed<manage_data>();
    // Unlike the adapters that return 0 for success, this call returns the low 8 bits of the
    // record's id, and 0 when there is no record.
    EXPECT_EQ(static_cast<uint8_t>(r->id), manage_db_get_last_data(&last));
    // Less than one thousandth is lost in storage: 0.0004 x 1000 = 0.4 is kept as 0.
    EXPECT_EQ(0.0f, last.capacity);
    EXPECT_EQ(9, last.stop_reason);
    EXPECT_EQ(0u, db().ManageGetWorkId(1)->capacity);
}

TEST_F(StationTest, TestRecordTimesAreSecondsSince1970) {
    struct Case {
        int64_t flat;
        const char* stored;
        int64_t read;
    };
    // The cases are zero, the largest signed 32-bit second and a value beyond 32 bits, of which
    // only the low 32 bits are kept: 2^32 + 5 is stored as 5 seconds after the start of 1970. The
    // texts are in UTC.
    const Case cases[] = {{0, "1970-01-01 00:00:00", 0},
                          {2147483647, "2038-01-19 03:14:07", 2147483647},
                          {(int64_t(1) << 32) + 5, "1970-01-01 00:00:05", 5}};
    RawDb h(history_path());
    for (const Case& c : cases) {
        manage_data m = zeroed<manage_data>();
        m.work_id = 42;
        m.begin_time = c.flat;
        m.over_time = c.flat;
        ASSERT_EQ(0, manage_db_add_data(&m));
        // The three records share work id 42, so the newest row is picked by its id. Checking the
        // stored text apart from the value read back catches a time zone shift that writing and
        // reading would cancel out.
        EXPECT_EQ(c.stored, h.text("SELECT begin_time FROM qnr_data_management ORDER BY id DESC LIMIT 1"));
        manage_data back = zeroed<manage_data>();
        ASSERT_NE(0, manage_db_get_last_data(&back));
        EXPECT_EQ(c.read, back.begin_time);
    }
}

TEST_F(StationTest, OnlineModelsTakeBothSnapshotGroupsFromTheOnlineTemplate) {
    RawDb h(history_path());
    // Device type 5 is an online model, so the limits come from the battery group of the online
    // template. The record's temp_id is 0, which makes that template row 1, the row changed next.
    h.exec("UPDATE qnr_backend_event SET dev_type = 5 WHERE id = 1");
    h.exec("UPDATE qnr_ups_event SET bat_group_type = 1 WHERE id = 1");
    manage_data m = zeroed<manage_data>();
    ASSERT_EQ(0, manage_db_add_data(&m));
    boost::shared_ptr<qnr_data_management> r = db().ManageGetLastEvent();
    ASSERT_TRUE(r);
    uint32_t w[6];
    std::memcpy(w, r->sys_tmp + 20, sizeof(w));
    // Group type 1 counts from 0 and so means limit group 2, with 90 to 130. The pair appears
    // twice, since both voltage ranges of the snapshot follow the online template, and is followed
    // by the two currents.
    EXPECT_EQ((std::vector<uint32_t>{90, 130, 90, 130, 50, 20}), std::vector<uint32_t>(w, w + 6));
}

TEST_F(StationTest, RecordsOfATemplateCarryTheirListFields) {
    // Starts with three entries to show that the call empties the list before filling it.
    std::vector<manage_data> list(3, zeroed<manage_data>());
    EXPECT_EQ(0, manage_db_read_tempid_datatype(0, 0, list));
    EXPECT_TRUE(list.empty());
    manage_data none = filled<manage_data>(0x22);
    OutputCapture err(2);
    // With no record the result is 0, the caller's record stays as it was and one message is
    // printed; looking for an unknown work id returns 1 instead.
    EXPECT_EQ(0, manage_db_get_last_data(&none));
    EXPECT_EQ(1, OutputCapture::count(err.finish(), "ManageGetLastEvent: no record found"));
    EXPECT_EQ(0x22, none.stop_reason);
    EXPECT_EQ(1, manage_db_read_work_id(3, &none));

    manage_data m = zeroed<manage_data>();
    m.temp_id = 0;
    m.data_type = 0;
    ASSERT_EQ(0, manage_db_add_data(&m));
    // The second record differs only in data_type, so the query for template 0 and type 0 must
    // find one of the two.
    m.data_type = 1;
    ASSERT_EQ(0, manage_db_add_data(&m));
    // A group name of 16 characters without terminator in the stored snapshot.
    RawDb h(history_path());
    // Replaces 16 bytes inside the stored snapshot without changing its length. SQL counts from 1,
    // so bytes 101 to 116, offsets 100 to 115, are exchanged and the tail continues at 117.
    h.exec("UPDATE qnr_data_management SET ups_tmp = substr(ups_tmp, 1, 100) || CAST('0123456789ABCDEF' AS BLOB) "
           "|| substr(ups_tmp, 117) WHERE id = 1");
    ASSERT_EQ(1u, manage_db_read_tempid_datatype(0, 0, list));
    EXPECT_EQ(432, list[0].dsg_pre_val);
    EXPECT_EQ(100, list[0].dsg_pre_cur);
    EXPECT_EQ(1000, list[0].dsg_pre_size);
    EXPECT_EQ(564, list[0].chg_cha_val);
    EXPECT_EQ(1000, list[0].chg_cha_size);
    EXPECT_EQ(432, list[0].ups_pre_val);
    // The changed name appears, so the list fields come from the record's own snapshots and not
    // from the current templates. The comparison is limited to 16 bytes because the name has no
    // terminator.
    EXPECT_EQ(0, std::memcmp("0123456789ABCDEF", list[0].ups_bat_group_name, 16));
}

TEST_F(StationTest, TestRecordWritesReportTheirOutcome) {
    // Without the table both writes must fail, which the adapters report as 1 after four messages
    // each.
    RawDb(history_path()).exec("DROP TABLE qnr_data_management");
    manage_data m = zeroed<manage_data>();
    OutputCapture out;
    EXPECT_EQ(1, manage_db_add_data(&m));
    EXPECT_EQ(1, manage_db_update_data(&m));
    const unsigned char b[4] = {};
    RawDb(history_path()).exec("DROP TABLE qnr_device_history_vector");
    // The history save gives 0 when its table is gone, where the record adapters above give 1; the
    // two results must not be read the same way.
    EXPECT_EQ(0, db().HistoryVectorSaveData(0, 1, b, 4));
    const std::string text = out.finish();
    EXPECT_EQ(4, OutputCapture::count(text, "ManageAddEvent odb::exception:"));
    EXPECT_EQ(4, OutputCapture::count(text, "ManageUpdateEvent odb::exception:"));
}

TEST(Resampling, InterpolatesAlongTheLocalSlope) {
    const double in[] = {0, 6, 30};
    double out[5] = {};
    discretize_with_volatility(in, 3, out, 5);
    // Five outputs over three inputs lie at positions 0, 0.5, 1, 1.5 and 2. At 1.5 the value
    // starts from 6 and follows the mean slope around it, (30 - 0) / 2 = 15, giving 6 + 0.5 x 15 =
    // 13.5; a straight line to 30 would give 18.
    EXPECT_EQ((std::vector<double>{0, 3, 6, 13.5, 30}), std::vector<double>(out, out + 5));
    double same[3] = {};
    // With equal counts the input comes out unchanged.
    discretize_with_volatility(in, 3, same, 3);
    EXPECT_EQ((std::vector<double>{0, 6, 30}), std::vector<double>(same, same + 3));
    double one[1] = {-1};
    // A single output takes the first input; there is no step between outputs to work with in this
    // case.
    discretize_with_volatility(in, 3, one, 1);
    EXPECT_EQ(0, one[0]);
    // A null input or a count of 0 must be turned away before the input is read; the output keeps
    // its 0.
    discretize_with_volatility(nullptr, 3, one, 1);
    discretize_with_volatility(in, 0, one, 1);
    EXPECT_EQ(0, one[0]);
}

// --- Module protocol records ---------------------------------------------------------------------

TEST_F(StationTest, AddedModuleRowCarriesTheHostColumnsAndItsOwnIdAsDataId) {
    // The values are id, port, type, address and three parameters. The id is 0 because the row
    // does not exist yet.
    protocol_param p = {0, 2, 1, 5, 0, 0, 0};
    protocol_add_info(&p);
    RawDb m(main_path());
    // The device name is put together as port#address@model, here 2#5@qnrkd, and serves to find
    // the new row.
    const std::string row = "SELECT %s FROM device WHERE device_name = '2#5@qnrkd'";
    auto col = [&](const char* c) {
        std::string sql = row;
        sql.replace(sql.find("%s"), 2, c);
        return m.text(sql);
    };
    EXPECT_EQ("qnrkd", col("model"));
    // The device id is the text 110000 followed by the type: type 1 gives 1100001, and type 12 in
    // the next test gives 11000012.
    EXPECT_EQ("1100001", col("device_id"));
    EXPECT_EQ("2", col("dev_type"));
    EXPECT_EQ("QNR", col("device_vendor"));
    EXPECT_EQ("2", col("is_uploadB"));
    EXPECT_EQ("2", col("port"));
    // The line break at the end is part of the stored text.
    EXPECT_EQ("{\"addr\":5,\"param1\":0,\"param2\":0,\"param3\":0,\"timeout\":1}\n", col("extra_para"));
    EXPECT_EQ(col("id"), col("data_id"));
    // Rules out that the two ids above agree merely because both are 0.
    EXPECT_NE("0", col("id"));
    for (const char* c : {"threshold_setting", "added_by", "rid", "batch_no", "name", "auth_password",
                          "bind_door_user", "SO_OutputCapacity", "SO_OutputUnit", "SDoorAuthData", "door_config"})
        EXPECT_EQ("", col(c)) << c;
}

TEST_F(StationTest, ModuleRowsAreListedInPagesOfEight) {
    protocol_param a = {0, 1, 12, 9, 70, 1, 2};
    protocol_add_info(&a);
    // Type 0 has an empty model, so the device name ends right after the @ sign.
    protocol_param b = {0, 3, 0, 0, 0, 0, 0};
    protocol_add_info(&b);
    RawDb m(main_path());
    EXPECT_EQ("11000012", m.text("SELECT device_id FROM device WHERE model = 'qnrnc12'"));
    EXPECT_EQ("3#0@", m.text("SELECT device_name FROM device WHERE model = ''"));
    // A row the adapter would not write itself: an unknown model, the address as text and no
    // parameters. It must still be listed, with the address read as 7 and the absent parameters as
    // 0.
    m.exec("INSERT INTO device (dev_type, port, model, extra_para, threshold_setting, added_by, device_id, rid, "
           "device_vendor, batch_no, data_id, device_name, name, is_uploadB, auth_password, bind_door_user, "
           "SO_OutputCapacity, SO_OutputUnit, SDoorAuthData, door_config) VALUES ('1', 4, 'other', "
           "'{\"addr\":\"7\"}', 'host', '', '', '', '', '', 0, '', '', 1, '', '', '', '', '', '')");
    // 70000 does not fit the 16-bit param1 and is listed as 70000 - 65536 = 4464.
    m.exec("UPDATE device SET extra_para = '{\"addr\":9,\"param1\":70000,\"param2\":1,\"param3\":2}' WHERE id = 1");

    protocol_param page[8];
    std::memset(page, 0, sizeof(page));
    page[3].addr = 0x99;
    ASSERT_EQ(3, protocol_get_info(0, page));
    EXPECT_EQ(12, page[0].type);
    EXPECT_EQ(9, page[0].addr);
    EXPECT_EQ(4464, page[0].param1);
    EXPECT_EQ(0, page[1].type);
    EXPECT_EQ(3u, page[1].port);
    EXPECT_EQ(0, page[2].type);  // unknown key: the caller's type
    EXPECT_EQ(7, page[2].addr);
    EXPECT_EQ(0, page[2].param1);
    EXPECT_EQ(0x99, page[3].addr);  // rows not read stay as the caller left them
    // The first argument is a row offset, not a page number: from offset 2 one of the three rows
    // is left.
    EXPECT_EQ(1, protocol_get_info(2, page));

    // An edit replaces every host column of the row.
    protocol_param e = {page[0].id, 2, 7, 11, 40, 0, 3};
    // Takes the place of the id set above and points the edit at the foreign row, whose
    // threshold_setting of host and data_id of 0 must both be replaced.
    e.id = static_cast<uint32_t>(m.integer("SELECT id FROM device WHERE model = 'other'"));
    protocol_update_info(&e);
    EXPECT_EQ("qnrchargerdsg", m.text("SELECT model FROM device WHERE id = " + std::to_string(e.id)));
    EXPECT_EQ("", m.text("SELECT threshold_setting FROM device WHERE id = " + std::to_string(e.id)));
    EXPECT_EQ(e.id, static_cast<uint32_t>(m.integer("SELECT data_id FROM device WHERE id = " + std::to_string(e.id))));
    EXPECT_EQ(1, db().ProtocolGetDsgNum(E_DSG_MODULE_LEVEL_HIGH));

    // A protocol type outside the key table is refused.
    protocol_param bad = {0, 1, 15, 1, 0, 0, 0};
    // The call's result is not looked at here; the refusal shows in the row count, which stays at
    // 3.
    protocol_add_info(&bad);
    EXPECT_EQ(3, db().ProtocolGetAllNum());
}

// Every discharge field of both template kinds reaches its own column and comes back from it. The
// fields follow id and data_id: 16-bit words in the discharge record, 32-bit in the online one.
TEST_F(StationTest, DischargeFieldsOfBothTemplatesKeepTheirColumns) {
    // The order must follow the fields of both records, since entry i is checked against word i
    // after the ids.
    const char* const cols[17] = {"bat_group_id", "bat_group_type", "bat_size", "dis_mode", "pre_val", "pre_cur",
                                  "pre_pwr",      "pre_res",        "pre_time", "pre_size", "bat_check", "bat_type",
                                  "bat_num",      "bat_pd",         "bat_low",  "bat_to_cn", "hour_rate"};
    dsg_set_mode d = zeroed<dsg_set_mode>();
    ups_set_mode u = zeroed<ups_set_mode>();
    // Skips id and data_id, 4 bytes each.
    unsigned char* dsg_words = reinterpret_cast<unsigned char*>(&d) + 8;
    unsigned char* ups_words = reinterpret_cast<unsigned char*>(&u) + 8;
    for (int i = 0; i < 17; ++i) {
        // Different numbers per field and per record kind make a swapped column visible:
        // hour_rate, the last entry, gets 116 in the discharge row and 216 in the online row.
        const uint16_t dv = static_cast<uint16_t>(100 + i);
        const uint32_t uv = static_cast<uint32_t>(200 + i);
        std::memcpy(dsg_words + 2 * i, &dv, 2);
        std::memcpy(ups_words + 4 * i, &uv, 4);
    }
    ASSERT_EQ(0, iface_db_update_dsg_temp(4, &d));
    ASSERT_EQ(0, iface_db_update_ups_temp(4, &u));
    RawDb h(history_path());
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(100 + i, h.integer(std::string("SELECT ") + cols[i] + " FROM qnr_dsg_event WHERE id = 4")) << cols[i];
        EXPECT_EQ(200 + i, h.integer(std::string("SELECT ") + cols[i] + " FROM qnr_ups_event WHERE id = 4")) << cols[i];
    }
    dsg_set_mode d2 = zeroed<dsg_set_mode>();
    ups_set_mode u2 = zeroed<ups_set_mode>();
    ASSERT_EQ(0, iface_db_read_dsg_temp(4, &d2));
    ASSERT_EQ(0, iface_db_read_ups_temp(4, &u2));
    // Compares just the 17 words, because the id in front is 0 in the written record and 4 in the
    // one read back.
    EXPECT_EQ(0, std::memcmp(dsg_words, reinterpret_cast<unsigned char*>(&d2) + 8, 17 * 2));
    EXPECT_EQ(0, std::memcmp(ups_words, reinterpret_cast<unsigned char*>(&u2) + 8, 17 * 4));
}

// Each of the thirty limit words reaches its own column ("ch<group>_<slot>") and comes back.
TEST_F(StationTest, BackendLimitWordsKeepTheirColumns) {
    // The order must match the slot numbers that backend_word takes.
    const char* const slots[5] = {"vol_max", "vol_min", "max_chg", "max_dis", "dis_ctl"};
    set_backend_param b;
    b.dev_type = 3;
    // Each word gets its own number, so a mix-up of groups or slots shows: group index 3, slot 2
    // is 1032 and belongs in ch4_max_chg.
    for (int g = 0; g < 6; ++g)
        for (int s = 0; s < 5; ++s) backend_word_set(b, g, s, static_cast<uint16_t>(1000 + 10 * g + s));
    ASSERT_EQ(0, iface_db_update_backend(&b));
    RawDb h(history_path());
    for (int g = 0; g < 6; ++g)
        for (int s = 0; s < 5; ++s) {
            const std::string col = "ch" + std::to_string(g + 1) + "_" + slots[s];
            EXPECT_EQ(1000 + 10 * g + s, h.integer("SELECT " + col + " FROM qnr_backend_event WHERE id = 1")) << col;
        }
    set_backend_param back;
    ASSERT_EQ(0, iface_db_read_backend(&back));
    EXPECT_EQ(3, back.dev_type);
    for (int g = 0; g < 6; ++g)
        for (int s = 0; s < 5; ++s) EXPECT_EQ(1000 + 10 * g + s, backend_word(back, g, s)) << g << "," << s;
    // Outside the groups and slots nothing is written and 0 is read.
    backend_word_set(back, 6, 0, 7);
    // If group and slot were folded into one index without a range check, slot 5 of group 0 would
    // land on slot 0 of group 1; the loop below would find the 7 there.
    backend_word_set(back, 0, 5, 7);
    backend_word_set(back, -1, 0, 7);
    for (int g = 0; g < 6; ++g)
        for (int s = 0; s < 5; ++s) EXPECT_EQ(1000 + 10 * g + s, backend_word(back, g, s)) << g << "," << s;
    EXPECT_EQ(0, backend_word(back, -1, 0));
    EXPECT_EQ(0, backend_word(back, 0, -1));
    EXPECT_EQ(0, backend_word(back, 6, 0));
    EXPECT_EQ(0, backend_word(back, 0, 5));
}

// The fields a test record holds as they are reach their own columns and come back from them.
TEST_F(StationTest, TestRecordPlainFieldsKeepTheirColumns) {
    manage_data m = zeroed<manage_data>();
    m.data_id = 11;
    m.work_id = 12;
    m.dev_type = 13;
    // Breaks the run of numbers because temp_id also selects the templates that are copied into
    // the record's snapshots.
    m.temp_id = 4;
    m.data_type = 15;
    m.current = 16;
    m.bat_num = 17;
    m.test_time = 18;
    m.stop_reason = 19;
    ASSERT_EQ(0, manage_db_add_data(&m));
    RawDb h(history_path());
    // Joining the columns into one text checks their values and their order at once; the numbers
    // differ, so two exchanged columns cannot pass.
    EXPECT_EQ("11|12|13|4|15|16|17|18|19",
              h.text("SELECT data_id || '|' || work_id || '|' || dev_type || '|' || temp_id || '|' || data_type || "
                     "'|' || current || '|' || bat_num || '|' || test_time || '|' || stop_reason "
                     "FROM qnr_data_management ORDER BY id DESC LIMIT 1"));
    manage_data back = zeroed<manage_data>();
    ASSERT_EQ(0, manage_db_read_work_id(12, &back));
    // The id comes from the database and not from the flat record, where it was 0.
    EXPECT_EQ(static_cast<uint64_t>(h.integer("SELECT MAX(id) FROM qnr_data_management")), back.id);
    EXPECT_EQ(11u, back.data_id);
    EXPECT_EQ(12u, back.work_id);
    EXPECT_EQ(13, back.dev_type);
    EXPECT_EQ(4, back.temp_id);
    EXPECT_EQ(15, back.data_type);
    EXPECT_EQ(16u, back.current);
    EXPECT_EQ(17u, back.bat_num);
    EXPECT_EQ(18u, back.test_time);
    EXPECT_EQ(19, back.stop_reason);
}
