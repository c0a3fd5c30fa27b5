// The schema of the station files, the schema function of the mapping and the one upgrade.
#include <map>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <odb/schema-catalog.hxx>
#include <odb/sqlite/database.hxx>
#include <odb/transaction.hxx>

#include "DbFixture.h"

namespace {

// Maps each table, index, view or trigger to the statement SQLite keeps for it, so two files can
// be compared by text. Names starting with sqlite_ are left out: AUTOINCREMENT adds such a table
// by itself, and automatic indexes have no statement, which would give a null text.
std::map<std::string, std::string> table_sql(const std::string& path) {
    std::map<std::string, std::string> out;
    sqlite3* db = nullptr;
    // Opening read-only makes sure that the comparison neither creates nor changes the file it
    // looks at.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, sql FROM sqlite_master WHERE type IN ('table','index','view','trigger') "
                           "AND name NOT LIKE 'sqlite_%'", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))] =
            reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Creates every table of the mapping's schema catalog in a new file.
void create_with_catalog(const std::string& path) {
    odb::sqlite::database db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // ODB runs its statements inside a transaction, and SQLite includes table creation in it:
    // without the commit the tables would vanish when t is destroyed.
    odb::transaction t(db.begin());
    odb::schema_catalog::create_schema(db);
    t.commit();
}

}  // namespace

TEST(StationSchema, TablesAreThoseOfTheMappingCatalogSplitOverTheTwoFiles) {
    TempDir dir;
    ASSERT_TRUE(ensure_station_databases(dir.path()));
    create_with_catalog(dir.file("catalog.db"));
    const auto catalog = table_sql(dir.file("catalog.db"));
    ASSERT_EQ(14u, catalog.size());

    const auto main = table_sql(dir.file("KRVDevice.db"));
    const auto history = table_sql(dir.file("KRVDevice_history.db"));
    // Three tables here and twelve in the history file make 15, one more than the catalog's 14,
    // because config exists in both files.
    EXPECT_EQ((std::vector<std::string>{"device", "alert", "config"}), station_main_tables());
    EXPECT_EQ(3u, main.size());
    EXPECT_EQ(12u, history.size());
    // The comparison is by the exact statement text, so a changed column type, order or even
    // spacing fails. A table unknown to the catalog makes at() throw.
    for (const auto& t : main) EXPECT_EQ(catalog.at(t.first), t.second) << t.first;
    for (const auto& t : history) EXPECT_EQ(catalog.at(t.first), t.second) << t.first;
    EXPECT_EQ(0u, history.count("device"));
    EXPECT_EQ(0u, history.count("alert"));
    // No indexes, no unique keys: every table's only key is its id.
    for (const auto& t : catalog) {
        EXPECT_EQ(std::string::npos, t.second.find("UNIQUE")) << t.first;
        // A result of 0 means that the statement begins with this text, so id is the first column
        // of every table and its numbers are never reused.
        EXPECT_EQ(0u, t.second.find("CREATE TABLE \"" + t.first + "\" (\n  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT"))
            << t.first;
    }
}

TEST(StationSchema, CatalogDropsAndCreatesAndASecondCreationFailsAtTheFirstTable) {
    TempDir dir;
    create_with_catalog(dir.file("c.db"));
    // The file is opened without the create flag: it must already exist from the call above.
    odb::sqlite::database db(dir.file("c.db"), SQLITE_OPEN_READWRITE);
    {
        odb::transaction t(db.begin());
        // Fourteen tables are there already, so this succeeds only because they are dropped first.
        // Counting them afterwards shows that each one was made again.
        odb::schema_catalog::create_schema(db, "", true);  // drop, then create
        t.commit();
    }
    EXPECT_EQ(14u, table_sql(dir.file("c.db")).size());
    // This transaction is never committed, so it is rolled back when t goes out of scope.
    odb::transaction t(db.begin());
    try {
        odb::schema_catalog::create_schema(db, "", false);
        ADD_FAILURE() << "creating existing tables succeeded";
    } catch (const odb::database_exception& e) {
        // qnr_setting is the first table in creation order, so finding its name in the message
        // shows that creation stopped there rather than at a later table.
        EXPECT_NE(std::string::npos, std::string(e.what()).find("qnr_setting")) << e.what();
    }
}

TEST(StationSchema, ExistingFilesAreLeftAlone) {
    TempDir dir;
    ASSERT_TRUE(ensure_station_databases(dir.path()));
    {
        RawDb raw(dir.file("KRVDevice.db"));
        // The marker row would be lost if the second call created the file anew.
        raw.exec("INSERT INTO config (key, value) VALUES ('mine', 'kept')");
    }
    ASSERT_TRUE(ensure_station_databases(dir.path()));
    RawDb raw(dir.file("KRVDevice.db"));
    EXPECT_EQ("kept", raw.text("SELECT value FROM config WHERE key = 'mine'"));
}

TEST(StationSchema, SeedsTheRowsTheControllerReads) {
    TempDir dir;
    ASSERT_TRUE(ensure_station_databases(dir.path()));
    RawDb h(dir.file("KRVDevice_history.db"));
    EXPECT_EQ(1, h.integer("SELECT count(*) FROM qnr_setting WHERE id = 1"));
    EXPECT_EQ(1, h.integer("SELECT count(*) FROM qnr_backend_event WHERE id = 1"));
    // Tests elsewhere build on these ids: with 16 rows here the next calibration row gets 17, and
    // with eight rows in each table below, id 9 is the first that is missing.
    EXPECT_EQ(16, h.integer("SELECT count(*) FROM qnr_cal_event WHERE id BETWEEN 1 AND 16 AND no1_k = 1 AND no1_b = 0"));
    for (const char* t : {"qnr_dsg_event", "qnr_chg_event", "qnr_ups_event"})
        EXPECT_EQ(8, h.integer(std::string("SELECT count(*) FROM ") + t + " WHERE id BETWEEN 1 AND 8")) << t;
    EXPECT_EQ(1, h.integer("SELECT count(*) FROM qnr_cycle WHERE id = 1"));
    // A 48 V string of 24 cells, 100 Ah, discharged at 0.1 C.
    EXPECT_EQ(24, h.integer("SELECT bat_num FROM qnr_dsg_event WHERE id = 1"));
    EXPECT_EQ(100, h.integer("SELECT pre_cur FROM qnr_dsg_event WHERE id = 1"));
    EXPECT_EQ(60, h.integer("SELECT ch1_vol_max FROM qnr_backend_event WHERE id = 1"));
}

TEST(SchemaUpgrade, OldOnlineTemplateTableGainsBothColumnsOnce) {
    TempDir dir;
    ASSERT_TRUE(ensure_station_databases(dir.path()));
    {
        RawDb h(dir.file("KRVDevice_history.db"));
        // The table is rebuilt in its older form, without load_current and bat_group_name, because
        // a newly created file already has both columns and would need no upgrade.
        h.exec("DROP TABLE qnr_ups_event");
        std::string cols;
        for (const char* c : {"data_id", "bat_group_id", "bat_group_type", "bat_size", "dis_mode", "pre_val",
                              "pre_cur", "pre_pwr", "pre_res", "pre_time", "pre_size", "bat_check", "bat_type",
                              "bat_num", "bat_pd", "bat_low", "bat_to_cn", "hour_rate", "pow_out_flag",
                              "online_thr", "short_circuit_volt", "charge_curr", "work_mode"})
            cols += std::string(",\n  \"") + c + "\" INTEGER NOT NULL";
        h.exec("CREATE TABLE \"qnr_ups_event\" (\n  \"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT" + cols + ")");
        // The 24 values are the id followed by the 23 columns in the order of the list above;
        // pre_val is the seventh value, 432.
        h.exec("INSERT INTO qnr_ups_event VALUES (1,0,1,0,100,0,432,100,50,48,600,1000,1,0,24,200,1800,1,10,1,45,5,100,0)");
    }
    OutputCapture first;
    // Init performs the upgrade and prints one line for each column it adds, so the capture has to
    // start before it.
    SqliteDbHolder::Instance().Init(dir.path());
    const std::string out1 = first.finish();
    EXPECT_EQ(1, OutputCapture::count(out1, "[Schema升级] qnr_ups_event 表追加 load_current 字段成功"));
    EXPECT_EQ(1, OutputCapture::count(out1, "[Schema升级] qnr_ups_event 表追加 bat_group_name 字段成功"));

    boost::shared_ptr<qnr_ups_event> row = SqliteDbHolder::Instance().UPSGetEvent(1);
    ASSERT_TRUE(row);
    // The row that was there before gets 1 and an empty text in the new columns, while pre_val
    // still holds 432: columns are added in place and the old data stays.
    EXPECT_EQ(1u, row->load_current);
    EXPECT_EQ("", row->bat_group_name);
    EXPECT_EQ(432u, row->pre_val);

    OutputCapture second;
    // Running Init again on the same files finds both columns present and prints nothing, so it
    // can be repeated on every start.
    SqliteDbHolder::Instance().Init(dir.path());
    EXPECT_EQ("", second.finish());
}

TEST(SchemaUpgrade, MissingFilesAreNeverCreatedAndEveryOperationFailsQuietly) {
    TempDir dir;
    OutputCapture out;
    Sqlite_db& db = SqliteDbHolder::Instance();
    db.Init(dir.path());
    // Each call reports failure in its own way: an empty pointer or list, 1 from an update, 0 from
    // a history save or a count, an empty text or false. A caller therefore cannot tell a missing
    // file from an empty table by the count alone.
    EXPECT_FALSE(db.SystemGetEvent(1));
    EXPECT_EQ(1, db.DSGUpdateEvent(*boost::make_shared<qnr_dsg_event>()));
    EXPECT_EQ(0, db.HistoryVectorSaveData(0, 1, nullptr, 0));
    EXPECT_TRUE(db.ProtocolGetList(0, 8).empty());
    EXPECT_EQ(0, db.ProtocolGetAllNum());
    EXPECT_EQ("", db.ConfigGetKey("wifi_ssid"));
    EXPECT_FALSE(db.DsgConfigSetKey("beep_state", "1"));
    EXPECT_FALSE(db.ClearDB_Alert());
    const std::string text = out.finish();
    // The upgrade reports the missing file once, at Init, and the operations after it do not
    // repeat that line.
    EXPECT_EQ(1, OutputCapture::count(text, "[Schema升级] 失败: "));
    // Opening an absent SQLite file with the create flag would leave a new file behind, so these
    // checks come after all the operations.
    EXPECT_FALSE(boost::filesystem::exists(dir.file("KRVDevice.db")));
    EXPECT_FALSE(boost::filesystem::exists(dir.file("KRVDevice_history.db")));
}

// Comparing vectors also fixes the order, not only the set of names. Config is listed here
// although the main file has one too.
TEST(StationSchema, HistoryFileHoldsEveryTableButTheDeviceAndAlertTablesInCreationOrder) {
    EXPECT_EQ((std::vector<std::string>{"qnr_setting", "qnr_backend_event", "qnr_dsg_event", "qnr_cal_event",
                                        "qnr_chg_event", "qnr_ups_event", "qnr_device_history",
                                        "qnr_device_history_vector", "qnr_data_management", "qnr_cycle", "config",
                                        "qnr_multi_chg"}),
              station_history_tables());
}
