// The stored forms of the mapping: NULL and NaN, the date-time text, fixed and variable blobs,
// texts beyond their declared length and the auto-increment ids.
#include <cmath>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "DbFixture.h"

using boost::posix_time::ptime;

TEST_F(StationTest, NullRealLoadsAsNaNAndNaNIsStoredAsNull) {
    {
        // The raw connection lives in its own block, so it is gone before the facade reads the two
        // rows it changed.
        RawDb h(history_path());
        h.exec("UPDATE qnr_setting SET vol_protect = NULL WHERE id = 1");
        h.exec("UPDATE qnr_cal_event SET no2_k = NULL WHERE id = 4");
    }
    boost::shared_ptr<qnr_setting> s = db().SystemGetEvent(1);
    ASSERT_TRUE(s);
    EXPECT_TRUE(std::isnan(s->vol_protect));
    // cur_protect was not touched by the raw update and still holds its seeded 120, so the NaN
    // above comes from the NULL and not from a row that failed to load.
    EXPECT_FLOAT_EQ(120.0f, s->cur_protect);

    boost::shared_ptr<qnr_cal_event> c = db().CalGetEvent(4);
    ASSERT_TRUE(c);
    EXPECT_TRUE(std::isnan(c->no2_k));
    // no3_b becomes NaN here, while no2_k is still the NaN that was loaded from NULL. The update
    // writes both, so the two queries below cover a freshly set NaN and the full way from NULL to
    // NaN and back to NULL.
    c->no3_b = std::nanf("");
    EXPECT_EQ(0, db().CalUpdateEvent(*c));
    RawDb h(history_path());
    EXPECT_EQ("<null>", h.text("SELECT no3_b FROM qnr_cal_event WHERE id = 4"));
    EXPECT_EQ("<null>", h.text("SELECT no2_k FROM qnr_cal_event WHERE id = 4"));
}

TEST_F(StationTest, DateTimeTextFormAndNullAndSpecialValues) {
    qnr_data_management r;
    r.begin_time = ptime(boost::gregorian::date(2024, 3, 5), boost::posix_time::time_duration(14, 7, 9));
    // The two times differ by 123 microseconds because the text form depends on the fraction:
    // whole seconds are stored without one, other values get six digits, here .000123.
    r.over_time = r.begin_time + boost::posix_time::microseconds(123);
    ASSERT_EQ(0, db().ManageAddEvent(r));
    RawDb h(history_path());
    // Adding the record wrote the new row's id into r.id, which is what lets the raw queries
    // address it.
    const std::string where = " FROM qnr_data_management WHERE id = " + std::to_string(r.id);
    EXPECT_EQ("2024-03-05 14:07:09", h.text("SELECT begin_time" + where));
    EXPECT_EQ("2024-03-05 14:07:09.000123", h.text("SELECT over_time" + where));
    boost::shared_ptr<qnr_data_management> back = db().ManageGetEvent(static_cast<int>(r.id));
    ASSERT_TRUE(back);
    // Equality with the original values shows that both text lengths are read back without losing
    // the microseconds.
    EXPECT_EQ(r.begin_time, back->begin_time);
    EXPECT_EQ(r.over_time, back->over_time);

    h.exec("UPDATE qnr_data_management SET begin_time = NULL WHERE id = " + std::to_string(r.id));
    back = db().ManageGetEvent(static_cast<int>(r.id));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->begin_time.is_not_a_date_time());

    // The settings row's time stamp: NULL loads as not-a-date-time; +infinity cannot be stored.
    boost::shared_ptr<qnr_setting> s = db().SystemGetEvent(1);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->EventTime.is_not_a_date_time());
    s->EventTime = ptime(boost::posix_time::pos_infin);
    // bat_num is changed along with the time so that a partial write would show: the time cannot
    // be stored, the whole update fails on each of its four attempts, and the row must still hold
    // the old count of 1.
    s->bat_num = 99;
    OutputCapture out;
    EXPECT_EQ(1, db().SystemUpdateEvent(*s));
    EXPECT_EQ(4, OutputCapture::count(out.finish(), "SaveDataEvent odb::exception:"));
    EXPECT_EQ(1, h.integer("SELECT bat_num FROM qnr_setting WHERE id = 1"));
}

TEST_F(StationTest, TextsBeyondTheirDeclaredLengthAreKeptWhole) {
    boost::shared_ptr<qnr_setting> s = db().SystemGetEvent(1);
    ASSERT_TRUE(s);
    // SQLite does not enforce a declared text length, so a cut could only come from the mapping on
    // the way in or out. Reading the value back through the facade covers both ways.
    s->wifi_ssid = std::string(25, 'S');
    ASSERT_EQ(0, db().SystemUpdateEvent(*s));
    EXPECT_EQ(std::string(25, 'S'), db().SystemGetEvent(1)->wifi_ssid);

    boost::shared_ptr<qnr_ups_event> u = db().UPSGetEvent(2);
    ASSERT_TRUE(u);
    u->bat_group_name = "a group name longer than sixteen bytes";
    ASSERT_EQ(0, db().UPSUpdateEvent(*u));
    EXPECT_EQ("a group name longer than sixteen bytes", db().UPSGetEvent(2)->bat_group_name);
}

TEST_F(StationTest, FixedBlobsTakeWhatIsStoredAndKeepTheRest) {
    qnr_data_management r;
    for (int i = 0; i < 128; ++i) r.dsg_tmp[i] = static_cast<unsigned char>(i);
    ASSERT_EQ(0, db().ManageAddEvent(r));
    RawDb h(history_path());
    const std::string where = " FROM qnr_data_management WHERE id = " + std::to_string(r.id);
    // Both columns hold the full 128 bytes, although sys_tmp was never filled: a fixed blob is
    // written at its field's size, not at the size of what the caller put in.
    EXPECT_EQ(128u, h.blob("SELECT dsg_tmp" + where).size());
    EXPECT_EQ(128u, h.blob("SELECT sys_tmp" + where).size());

    // The raw update leaves three bytes where 128 were stored. Byte 3 held the value 3 before, so
    // the zeros expected from index 3 onwards also show that nothing of the earlier content comes
    // back.
    h.exec("UPDATE qnr_data_management SET dsg_tmp = x'AABBCC' WHERE id = " + std::to_string(r.id));
    boost::shared_ptr<qnr_data_management> back = db().ManageGetEvent(static_cast<int>(r.id));
    ASSERT_TRUE(back);
    EXPECT_EQ(0xAA, back->dsg_tmp[0]);
    EXPECT_EQ(0xBB, back->dsg_tmp[1]);
    EXPECT_EQ(0xCC, back->dsg_tmp[2]);
    for (int i = 3; i < 128; ++i) ASSERT_EQ(0, back->dsg_tmp[i]) << i;  // a new object starts zeroed
}

TEST_F(StationTest, ByteVectorsKeepExactlyTheirBytes) {
    // The zero bytes in the middle and the 255 at the end would expose any handling of the data as
    // text. The save returns 1 on success, whereas the add and update calls of the records return
    // 0.
    const unsigned char point[] = {1, 0, 2, 0, 0, 255};
    ASSERT_EQ(1, db().HistoryVectorSaveData(3, 7, point, sizeof(point)));
    // A null pointer is accepted together with length 0 and still makes a row, with an empty blob.
    ASSERT_EQ(1, db().HistoryVectorSaveData(3, 7, nullptr, 0));
    auto rows = db().HistoryVectorGetWorkIdList(7, 0, 10);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(std::vector<unsigned char>(point, point + sizeof(point)), rows[0]->original_data);
    EXPECT_TRUE(rows[1]->original_data.empty());
    EXPECT_EQ(3u, rows[0]->data_id);
    EXPECT_FALSE(rows[0]->added_datetime.is_special());
    // The save sets the time itself and in whole seconds, so the stored text has no fraction.
    EXPECT_EQ(0, rows[0]->added_datetime.time_of_day().fractional_seconds());
}

TEST_F(StationTest, IdsComeFromTheDatabaseAndAreNeverReused) {
    qnr_cal_event c;
    // The id given by the caller is ignored: the seeded rows take 1 to 16, so the new row gets 17
    // and c.id is overwritten with it.
    c.id = 7;
    db().CalAddEvent(c);
    EXPECT_EQ(17u, c.id);
    RawDb h(history_path());
    // Row 17 is the highest one, the case where a plain SQLite row id would be handed out again.
    // AUTOINCREMENT remembers the highest id ever used, so the next row gets 18.
    h.exec("DELETE FROM qnr_cal_event WHERE id = 17");
    qnr_cal_event d;
    db().CalAddEvent(d);
    EXPECT_EQ(18u, d.id);
}

TEST_F(StationTest, UpdateOfAMissingRowFailsFourTimes) {
    {
        RawDb h(history_path());
        h.exec("DELETE FROM qnr_backend_event");
    }
    qnr_backend_event b;
    b.id = 1;
    OutputCapture out;
    EXPECT_EQ(1, db().BackendUpdateEvent(b));
    // A missing row is reported by an exception and goes through the same retries as a lock error,
    // hence four lines for an update that cannot succeed.
    const std::string text = out.finish();
    EXPECT_EQ(4, OutputCapture::count(text, "SaveDataEvent odb::exception:"));
    EXPECT_NE(std::string::npos, text.find("object not persistent"));

    qnr_dsg_event d;
    // The seeded rows of this table end at 8, so id 42 does not exist either.
    d.id = 42;
    OutputCapture out2;
    EXPECT_EQ(1, db().DSGUpdateEvent(d));
    EXPECT_EQ(4, OutputCapture::count(out2.finish(), "SaveDataEvent odb::exception:"));
}

TEST_F(StationTest, ReadsOfMissingRows) {
    OutputCapture out;
    EXPECT_FALSE(db().DSGGetEvent(9));
    EXPECT_FALSE(db().CHGGetEvent(9));
    EXPECT_TRUE(db().DSGGetEvent(8));
    const std::string text = out.finish();
    // The whole output is compared, which also proves that the successful read of row 8, the last
    // seeded one, prints nothing.
    EXPECT_EQ("DSGGetEvent: 未找到ID为 9 的记录\n", text);  // the charge read stays silent
}

TEST_F(StationTest, AnEmptyQueryReturnsEveryRowAndRemovesOnAnEmptyTableSucceed) {
    EXPECT_TRUE(db().SystemRemoveEvent());
    // The second call meets an empty table: removing no rows counts as success, not as a failure.
    EXPECT_TRUE(db().SystemRemoveEvent());
    EXPECT_FALSE(db().SystemGetEvent(1));
    EXPECT_TRUE(db().ClearDB_QnrDataManagement());
}

TEST_F(StationTest, MultiChannelTemplateIsFoundByChannelAndTemplate) {
    for (int ch = 1; ch <= 2; ++ch)
        for (int t = 1; t <= 3; ++t) {
            qnr_multi_chg m;
            m.channel_id = static_cast<uint32_t>(ch);
            m.template_no = static_cast<uint32_t>(t);
            // The value encodes both keys, so channel 2 with template 3 must give 23. A lookup
            // that matched only one of the keys could return 21 or 13 instead.
            m.chg_cur = static_cast<uint32_t>(ch * 10 + t);
            db().MultiChgAddEvent(m);
        }
    boost::shared_ptr<qnr_multi_chg> m = db().MultiChgGetEvent(2, 3);
    ASSERT_TRUE(m);
    EXPECT_EQ(23u, m->chg_cur);
    EXPECT_TRUE(m->update_time.is_not_a_date_time());
    // The update stamps the time into the caller's object as well: update_time was empty after the
    // add and is a real time after this call.
    EXPECT_EQ(0, db().MultiChgUpdateEvent(*m));
    EXPECT_FALSE(m->update_time.is_special());
    EXPECT_FALSE(db().MultiChgGetEvent(3, 1));
}
