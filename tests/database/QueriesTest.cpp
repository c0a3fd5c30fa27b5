// Test-record and curve-history queries, module counts and limits, alerts and the key/value table.
#include <json/json.h>

#include "DbFixture.h"
#include "controller/iface_db.h"

namespace {

// Stores n rows for one work id, each holding a single float that grows by 1 per row, so a row's
// value tells its place in the curve. A failed ASSERT here leaves only this helper, not the
// calling test.
void add_curve_rows(Sqlite_db& db, unsigned work_id, int n, float first) {
    for (int i = 0; i < n; ++i) {
        const float v = first + static_cast<float>(i);
        unsigned char bytes[4];
        std::memcpy(bytes, &v, 4);
        ASSERT_EQ(1, db.HistoryVectorSaveData(0, work_id, bytes, 4));
    }
}

// The counterpart of add_curve_rows: it copies the float back out in the machine's own byte order
// and needs a row with at least four bytes.
float first_float(const boost::shared_ptr<qnr_device_history_vector>& r) {
    float v = 0;
    std::memcpy(&v, r->original_data.data(), 4);
    return v;
}

void add_module(Sqlite_db& db, const std::string& model, const std::string& extra) {
    qnr_device d;
    d.model = model;
    d.extra_para = extra;
    // The add returns the new row's id, and 0 when it failed.
    ASSERT_NE(0u, db.ProtocolAddEvent(d));
}

std::string params(int addr, int p1, int p2, int p3) {
    return "{\"addr\":" + std::to_string(addr) + ",\"param1\":" + std::to_string(p1) + ",\"param2\":" +
           std::to_string(p2) + ",\"param3\":" + std::to_string(p3) + ",\"timeout\":1}\n";
}

}  // namespace

TEST_F(StationTest, NewestRecordIsTheHighestIdAndEmptyTableGivesNone) {
    // The 2 selects standard error, where this message goes.
    OutputCapture err(2);
    EXPECT_FALSE(db().ManageGetLastEvent());
    EXPECT_EQ(1, OutputCapture::count(err.finish(), "ManageGetLastEvent: no record found, return nullptr"));
    RawDb h(history_path());
    // The ids are inserted out of order so that the newest record, 7, is not the one inserted
    // last. The INSERT names no columns, so its values must follow the table's column order and
    // change with it. Each work id is ten times the row id.
    for (int id : {3, 7, 5})
        h.exec("INSERT INTO qnr_data_management VALUES (" + std::to_string(id) +
               ",2000,0,0,0,zeroblob(128),zeroblob(128),zeroblob(128),zeroblob(128)," + std::to_string(id * 10) +
               ",0,0,0,0,NULL,NULL,0)");
    boost::shared_ptr<qnr_data_management> last = db().ManageGetLastEvent();
    ASSERT_TRUE(last);
    EXPECT_EQ(7u, last->id);
    EXPECT_EQ(70u, last->work_id);
    ASSERT_TRUE(db().ManageGetWorkId(50));
    EXPECT_EQ(5u, db().ManageGetWorkId(50)->id);
    EXPECT_FALSE(db().ManageGetWorkId(51));
}

TEST_F(StationTest, TemplateRecordsAreSelectedByTheLowBytesOfBothArguments) {
    // The rows get the ids 1 to 4 in this order. Rows 1 and 4 match template 1 with type 2; row 2
    // differs in the type only and row 3 in the template only.
    const int rows[][2] = {{1, 2}, {1, 0}, {2, 2}, {1, 2}};
    for (const auto& r : rows) {
        qnr_data_management m;
        m.temp_id = static_cast<uint8_t>(r[0]);
        m.data_type = static_cast<uint8_t>(r[1]);
        ASSERT_EQ(0, db().ManageAddEvent(m));
    }
    // 257 is 0x101, and its low byte is 1, so this finds the rows of template 1.
    auto found = db().ManageGetTempIdAndDataTyoe(257, 2);
    ASSERT_EQ(2u, found.size());
    EXPECT_EQ(1u, found[0]->id);
    EXPECT_EQ(4u, found[1]->id);
    EXPECT_TRUE(db().ManageRemoveTempIdAndDataTyoe(1, 2));
    EXPECT_TRUE(db().ManageGetTempIdAndDataTyoe(1, 2).empty());
    // Rows 2 and 3 outlived the removal above, so this call has a row to delete and row 3 shows
    // that it deletes no other.
    EXPECT_TRUE(db().ManageRemoveID(2));
    EXPECT_FALSE(db().ManageGetEvent(2));
    EXPECT_TRUE(db().ManageGetEvent(3));
}

TEST_F(StationTest, CurvePagesOfOneWorkId) {
    // Rows of work id 5 interleaved with another test's rows.
    for (int i = 0; i < 8; ++i) {
        // Interleaving gives work id 5 the odd row ids 1 to 15. An offset must therefore count the
        // rows of that work id: offset 3 starts at the fourth one, which has id 7 and value 4.
        add_curve_rows(db(), 5, 1, static_cast<float>(i + 1));
        add_curve_rows(db(), 6, 1, 100.0f);
    }
    struct Case {
        int offset, count;
        std::vector<float> expect;
    };
    // Offset 6 leaves two rows for a page of three, and offset 9 lies beyond the last row and
    // gives an empty page instead of an error.
    const Case cases[] = {{3, 3, {4, 5, 6}}, {6, 3, {7, 8}}, {9, 3, {}}, {0, 8, {1, 2, 3, 4, 5, 6, 7, 8}}};
    for (const Case& c : cases) {
        auto page = db().HistoryVectorGetWorkIdList(5, c.offset, c.count);
        std::vector<float> got;
        for (const auto& r : page) got.push_back(first_float(r));
        EXPECT_EQ(c.expect, got) << "offset " << c.offset;
    }
    EXPECT_EQ(8, db().HistoryVectorGetWordIdCount(5));
    EXPECT_EQ(0, db().HistoryVectorGetWordIdCount(4));

    // Paging by the last id read gives the same pages.
    std::vector<float> all;
    // Row ids start at 1 and the query returns only ids above the given one, so 0 means from the
    // beginning.
    uint32_t last = 0;
    for (;;) {
        auto page = db().HistoryVectorGetWorkIdListAfter(5, last, 3);
        for (const auto& r : page) all.push_back(first_float(r));
        // A short page ends the loop; here the pages hold 3, 3 and 2 rows. The test stands before
        // back() because the last page is empty whenever the row count is a multiple of three, and
        // back() needs an element.
        if (page.size() < 3) break;
        last = page.back()->id;
    }
    EXPECT_EQ((std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}), all);

    EXPECT_TRUE(db().HistoryVectorRemoveWorkId(5));
    EXPECT_EQ(0, db().HistoryVectorGetWordIdCount(5));
    EXPECT_EQ(8, db().HistoryVectorGetWordIdCount(6));
    EXPECT_TRUE(db().ClearDB_QnrDeviceVectorHistory());
    EXPECT_EQ(0, db().HistoryVectorGetWordIdCount(6));
}

TEST_F(StationTest, FixedBlobHistoryRowsAreCutToTheirField) {
    // 3000 bytes exceed the 2048 of the field, so the save still succeeds but keeps only the first
    // 2048. Index 2047 below is the last byte that can survive.
    std::vector<unsigned char> big(3000, 0x5A);
    ASSERT_EQ(1, db().HistorySaveData_db(1, 9, big.data(), static_cast<unsigned>(big.size())));
    const unsigned char small[] = {1, 2, 3};
    ASSERT_EQ(1, db().HistorySaveData_db(1, 9, small, 3));
    auto rows = db().HistoryGetWorkIdList(9, 0, 10);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(0x5A, rows[0]->original_data[2047]);
    EXPECT_EQ(3, rows[1]->original_data[2]);
    // The three-byte row is filled up with zeros, so the length given to the save cannot be
    // recovered from what is read back.
    EXPECT_EQ(0, rows[1]->original_data[3]);
    EXPECT_EQ(2048, RawDb(history_path()).integer("SELECT length(original_data) FROM qnr_device_history LIMIT 1"));
    EXPECT_EQ(2, db().HistoryGetWordIdCount(9));
    EXPECT_TRUE(db().ClearDB_QnrDeviceHistory());
    EXPECT_EQ(0, db().HistoryGetWordIdCount(9));
}

TEST_F(StationTest, ModuleCountsByLevelAndKind) {
    // The addresses probe the edges of the levels: 3 and 10 count as low, 11 and 20 as high, while
    // 0 and 21 belong to neither.
    add_module(db(), "qnrchargerdsg", params(3, 30, 0, 1));
    add_module(db(), "qnrcharger3", params(10, 40, 0, 1));
    add_module(db(), "qnrcharger3", params(11, 50, 0, 1));
    add_module(db(), "qnrcharger3", params(20, 60, 0, 1));
    add_module(db(), "qnrcharger3", params(21, 70, 0, 1));
    add_module(db(), "qnrcharger3", params(0, 80, 0, 1));
    add_module(db(), "qnrkd", params(4, 90, 0, 1));           // not a module row
    add_module(db(), "qnrcharger3", "not json");              // counts for nothing
    add_module(db(), "qnrchargeryfy", params(2, 25, 1, 0));   // charger, address 2
    // The address and current are texts here, and still count as 1 and 35 like plain numbers.
    add_module(db(), "qnrchargeryfy", "{\"addr\":\"1\",\"param1\":\"35\",\"param2\":1}");
    EXPECT_EQ(2, db().ProtocolGetDsgNum(E_DSG_MODULE_LEVEL_LOW));
    EXPECT_EQ(2, db().ProtocolGetDsgNum(E_DSG_MODULE_LEVEL_HIGH));
    // The limit is not the largest param1 of the level: addresses 3 and 10 hold 30 and 40, and 30
    // is expected. In the high level, addresses 11 and 20 hold 50 and 60, and 50 is expected.
    EXPECT_EQ(30, db().ProtocolGetDsgProtocolMaxCur(E_DSG_MODULE_LEVEL_LOW));
    EXPECT_EQ(50, db().ProtocolGetDsgProtocolMaxCur(E_DSG_MODULE_LEVEL_HIGH));
    EXPECT_EQ(2, db().ProtocolGetChgNum());
    EXPECT_EQ(35, db().ProtocolGetChgProtocolMaxCur());
    // The plain count takes all ten rows, with no regard to model or parameters. The count by
    // model below gives six, since it includes the row with unreadable parameters and those at
    // addresses 0 and 21.
    EXPECT_EQ(10, db().ProtocolGetAllNum());
    EXPECT_EQ(6, db().ProtocolGetProtoNum("qnrcharger3"));
    EXPECT_EQ(1u, db().ProtocolGetProtoData("qnrkd").size());
}

TEST_F(StationTest, UpperLimitVoltageFollowsTheUnitTypeOfTheFirstModuleOfTheLevel) {
    set_backend_param b;
    // The settings are read first and then written back with only the voltage words changed, so
    // the other values stay as they were.
    ASSERT_EQ(0, iface_db_read_backend(&b));
    struct Case {
        const char* modules;  // param3 of one low-voltage module, or none
        int param3;
        uint16_t vol_max[6];
        uint16_t expect;
    };
    // With a module, type 2 expects the second value and the unknown type 9 falls back to the
    // first. Without one, the expected value is the last before the first zero: 600 in {580, 600,
    // 0, 700, 0, 0}, where 700 stands behind the gap, 16 when no value is zero, and 0 when the
    // first one already is.
    const Case cases[] = {
        {"one", 2, {580, 600, 0, 700, 0, 0}, 600},
        {"one", 9, {580, 600, 0, 700, 0, 0}, 580},
        {"none", 0, {580, 600, 0, 700, 0, 0}, 600},
        {"none", 0, {11, 12, 13, 14, 15, 16}, 16},
        {"none", 0, {0, 12, 13, 14, 15, 16}, 0},
    };
    for (const Case& c : cases) {
        RawDb m(main_path());
        // The modules of the previous case must go, or one of them would remain the first of its
        // level and decide the result.
        m.exec("DELETE FROM device");
        if (std::string(c.modules) == "one") add_module(db(), "qnrcharger3", params(5, 30, 0, c.param3));
        add_module(db(), "qnrcharger3", params(15, 30, 0, 4));  // a high-voltage unit does not count
        for (int g = 0; g < 6; ++g) backend_word_set(b, g, BACKEND_VOL_MAX, c.vol_max[g]);
        ASSERT_EQ(0, iface_db_update_backend(&b));
        EXPECT_EQ(c.expect, db().ProtocolGetDsgProtocolUpperLimitVoltage(E_DSG_MODULE_LEVEL_LOW))
            << c.modules << " " << c.param3 << " " << c.vol_max[0];
    }
}

TEST_F(StationTest, AlertsNewestFirstInPages) {
    {
        RawDb m(main_path());
        // The rows get the ids 1 to 20, and only row 1 has no time of its own. That makes it
        // recognisable as the oldest one below.
        for (int i = 1; i <= 20; ++i)
            m.exec("INSERT INTO alert (data_id, level, signal_name, signal_id, subject, signal_index, status, "
                   "end_status, added_datetime, restore_datetime, upload_added_datetime, upload_restore_datetime) "
                   "VALUES (1, 2, 'a', 's', 'text', 1, 0, 0, " +
                   std::string(i == 1 ? "NULL" : "'2024-03-05 14:07:09'") + ", NULL, NULL, NULL)");
    }
    EXPECT_EQ(20, db().AlertGetAllNum());
    // Offset 9 skips the ids 20 down to 12, so the page runs from 11 down to 3.
    auto page = db().AlertGetList(9, 9);
    ASSERT_EQ(9u, page.size());
    EXPECT_EQ(11u, page.front()->id);
    EXPECT_EQ(3u, page.back()->id);
    auto oldest = db().AlertGetList(19, 9);
    ASSERT_EQ(1u, oldest.size());
    EXPECT_TRUE(oldest[0]->added_datetime.null());
    EXPECT_FALSE(page[0]->added_datetime.null());
    EXPECT_TRUE(page[0]->restore_datetime.null());
    EXPECT_EQ(1u, db().AlertGetLineId(0));
    EXPECT_EQ(0u, db().AlertGetLineId(20));
    EXPECT_TRUE(db().AlertRemoveEvent(1));
    EXPECT_EQ(19, db().AlertGetAllNum());
    EXPECT_TRUE(db().AlertDeleteAll());
    EXPECT_EQ(0, db().AlertGetAllNum());
    // The table is already empty here, and clearing it again still reports success.
    EXPECT_TRUE(db().ClearDB_Alert());
}

TEST_F(StationTest, KeyReadCreatesAnAbsentKeyAndKeyWriteUpdatesIt) {
    RawDb m(main_path());
    EXPECT_EQ("", db().ConfigGetKey("cache_type"));
    // The read itself inserted the missing key with an empty value. The count after the later
    // write is still 1, so neither the second read nor the write added another row.
    EXPECT_EQ(1, m.integer("SELECT count(*) FROM config WHERE key = 'cache_type' AND value = ''"));
    EXPECT_EQ("", db().ConfigGetKey("cache_type"));
    EXPECT_TRUE(db().ConfigSetKey("cache_type", "2"));
    EXPECT_EQ(1, m.integer("SELECT count(*) FROM config WHERE key = 'cache_type'"));
    EXPECT_EQ("2", db().ConfigGetKey("cache_type"));

    // The history file has its own table.
    RawDb h(history_path());
    // This key is seeded in the history file, so it reads "1" without having been written here.
    EXPECT_EQ("1", db().DsgConfigGetKey(BEEP_STATE_KEY));
    EXPECT_EQ("", db().DsgConfigGetKey(CHANNEL_NAMES[7]));
    EXPECT_EQ(1, h.integer("SELECT count(*) FROM config WHERE key = 'chl_neg_cur'"));
    EXPECT_TRUE(db().DsgConfigSetKey("chl_neg_cur", "12"));
    EXPECT_EQ("12", db().DsgConfigGetKey("chl_neg_cur"));
    // The same key must not turn up in the main file: both files have a config table, and each
    // pair of calls works on its own.
    EXPECT_EQ(0, m.integer("SELECT count(*) FROM config WHERE key = 'chl_neg_cur'"));

    // A key given by a caller is a bound value, never SQL.
    EXPECT_TRUE(db().ConfigSetKey("x' OR '1'='1", "v"));
    // Pasted into a statement, the quotes would end the text and '1'='1' would match every row, so
    // the write would have changed cache_type too. It still reads "2".
    EXPECT_EQ("2", db().ConfigGetKey("cache_type"));
    EXPECT_EQ("v", db().ConfigGetKey("x' OR '1'='1"));

    // With two rows of one key only the first is read and written.
    m.exec("INSERT INTO config (key, value) VALUES ('cache_type', 'second')");
    EXPECT_TRUE(db().ConfigSetKey("cache_type", "3"));
    EXPECT_EQ("3", db().ConfigGetKey("cache_type"));
    // Ordering by descending id picks the row inserted last, which neither the write nor the read
    // above has touched.
    EXPECT_EQ("second", m.text("SELECT value FROM config WHERE key = 'cache_type' ORDER BY id DESC LIMIT 1"));
}

TEST_F(StationTest, ARecordGoesWithItsCurveRowsInOneStep) {
    // Records 1 and 2 get the work ids 1 and 2 and three curve rows each, so the second set can
    // show that a removal reaches no further than its own work id.
    for (uint32_t w : {1u, 2u}) {
        qnr_data_management m;
        m.work_id = w;
        ASSERT_EQ(0, db().ManageAddEvent(m));
        add_curve_rows(db(), w, 3, 1.0f);
    }
    // The generation number lets a holder of a record list notice changes, so it has to stay put
    // when nothing was removed.
    const uint32_t before = db().ManageGeneration();
    EXPECT_EQ(0, db().ManageRemoveWithHistory(1, 2)) << "row 1 does not hold work id 2";
    EXPECT_TRUE(db().ManageGetEvent(1));
    EXPECT_EQ(before, db().ManageGeneration());

    // A failure on the way leaves the record and its rows as they were.
    RawDb h(history_path());
    // The trigger makes any delete of a curve row fail, which stops the operation partway. It must
    // return -1, unlike the 0 for no matching record, and undo whatever it had already deleted.
    h.exec("CREATE TRIGGER keep_rows BEFORE DELETE ON qnr_device_history_vector BEGIN SELECT RAISE(ABORT, 'kept'); END");
    OutputCapture out(1);
    EXPECT_EQ(-1, db().ManageRemoveWithHistory(1, 1));
    out.finish();
    EXPECT_TRUE(db().ManageGetEvent(1));
    EXPECT_EQ(3, db().HistoryVectorGetWordIdCount(1));
    // Without the trigger the same call succeeds, so the failure above was due to the trigger
    // alone.
    h.exec("DROP TRIGGER keep_rows");

    EXPECT_EQ(1, db().ManageRemoveWithHistory(1, 1));
    EXPECT_FALSE(db().ManageGetEvent(1));
    EXPECT_EQ(0, db().HistoryVectorGetWordIdCount(1));
    EXPECT_EQ(3, db().HistoryVectorGetWordIdCount(2));
    EXPECT_NE(before, db().ManageGeneration()) << "a list of the records can tell they changed";
    EXPECT_EQ(0, db().ManageRemoveWithHistory(1, 1)) << "gone already";
}
