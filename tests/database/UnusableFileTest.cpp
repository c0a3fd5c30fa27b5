// A station file that is corrupt or empty at start: one clear diagnostic line when the facade opens
// it, then its operations fail with their failure results and no line each.
#include <fstream>

#include "DbFixture.h"

namespace {

void overwrite(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace

TEST(UnusableFile, CorruptOrEmptyFilesGiveOneDiagnosticLine) {
    struct Case {
        const char* name;
        const char* file;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"corrupt history file", "KRVDevice_history.db", std::string(4096, 'x'), "file is not a database"},
        {"empty history file", "KRVDevice_history.db", "", "the file holds no tables"},
        {"corrupt main file", "KRVDevice.db", "SQLite format 3" + std::string(600, '\x7f'), "file is not a database"},
        {"empty main file", "KRVDevice.db", "", "the file holds no tables"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(ensure_station_databases(dir.path()));
        overwrite(dir.file(c.file), c.bytes);
        Sqlite_db db;
        OutputCapture out(1), err(2);
        db.Init(dir.path());
        // Operations on both files, a few of each family.
        const bool history_unusable = std::string(c.file) == "KRVDevice_history.db";
        EXPECT_EQ(history_unusable, !db.SystemGetEvent(1));
        EXPECT_FALSE(db.ManageGetWorkId(1));
        db.ConfigGetKey("eth0_ip");
        db.DsgConfigGetKey("chl_dsg_vol");
        db.ProtocolGetList(0, 10);
        db.HistoryVectorSaveData(0, 1, nullptr, 0);
        qnr_device dev;
        db.ProtocolAddEvent(dev);
        const std::string o = out.finish(), e = err.finish();
        const std::string all = o + e;
        EXPECT_EQ(1, OutputCapture::count(all, "not a usable database")) << all;
        EXPECT_EQ(1, OutputCapture::count(o, std::string("Init ") + c.file + ": not a usable database (" + c.reason))
            << o;
        // Nothing else of the unusable file is said: at most the lines of the other, usable file.
        EXPECT_EQ(0, OutputCapture::count(all, "not open")) << all;
        EXPECT_EQ(0, OutputCapture::count(all, "no such table")) << all;
        EXPECT_GE(1, OutputCapture::count(all, "file is not a database")) << all;
    }
}

TEST(UnusableFile, AFileMadeUsableAgainIsOpenedOnTheNextStart) {
    TempDir dir;
    ASSERT_TRUE(ensure_station_databases(dir.path()));
    const std::string path = dir.file("KRVDevice_history.db");
    std::string good;
    {
        std::ifstream in(path, std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    overwrite(path, "");
    Sqlite_db db;
    db.Init(dir.path());
    EXPECT_FALSE(db.SystemGetEvent(1));
    overwrite(path, good);
    db.Init(dir.path());
    EXPECT_TRUE(db.SystemGetEvent(1));
}
